#include <gtest/gtest.h>

#include "checks/panel.h"

namespace {

using kelvo::Feature;

struct GateCase {
    Feature feature;
    const char* panel_path;
    const char* refusal;
};

const GateCase kGates[] = {
    {Feature::FileManager, "app/file-manager", "file commands are only available in the File Manager app"},
    {Feature::Terminal, "app/terminal", "terminal commands are only available in the Terminal app"},
    {Feature::SystemMonitor, "app/system-monitor",
     "system monitor commands are only available in the System Monitor app"},
    {Feature::SecuritySuite, "app/security-suite",
     "security suite commands are only available in the Security Suite app"},
    {Feature::RemoteDesktop, "app/remote-desktop", "not the remote-desktop app"},
};

TEST(FeatureGate, EachFeatureOnlyInItsPanelsBuild) {
    for (const auto& gate : kGates) {
        std::string own = std::string("https://app.kelvo.io/") + gate.panel_path + "?standalone=1&sv=1.0.0.15";
        EXPECT_TRUE(kelvo::check_feature_panel(gate.feature, own).ok()) << own;
        // A plain substring test: anywhere in the address, with more after it.
        std::string anywhere = std::string("https://other.test/x/") + gate.panel_path + "-beta";
        EXPECT_TRUE(kelvo::check_feature_panel(gate.feature, anywhere).ok()) << anywhere;
        for (const auto& other : kGates) {
            if (other.feature == gate.feature) continue;
            auto refused = kelvo::check_feature_panel(gate.feature, std::string("https://app.kelvo.io/") + other.panel_path);
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.error(), gate.refusal);
        }
        // The unit tests are the mirvals build.
        auto here = kelvo::check_feature_panel(gate.feature);
        ASSERT_FALSE(here.ok());
        EXPECT_EQ(here.error(), gate.refusal);
    }
}

TEST(FeatureGate, CaseAndPathMatter) {
    for (const char* address : {"https://app.kelvo.io/app/Terminal", "https://app.kelvo.io/terminal"}) {
        EXPECT_FALSE(kelvo::check_feature_panel(Feature::Terminal, address).ok()) << address;
    }
}

}  // namespace
