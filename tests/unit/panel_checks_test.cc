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

// Who may call a feature's commands in the feature's own build: the main
// window on an https page of the panel host, at any path or port; no other
// window, host or scheme, although the access table grants them all.
TEST(FeatureGate, OnlyThePanelsOwnPageInItsBuild) {
    struct Caller {
        const char* label;
        const char* address;
        bool served;
    } callers[] = {
        {"main", "https://app.kelvo.io/app/feature?standalone=1", true},
        {"main", "https://app.kelvo.io/any/other/path?q#f", true},
        {"main", "https://app.kelvo.io:8443/", true},
        {"main", "https://APP.kelvo.io/x", true},
        {"main", "https://globe.kelvo.io/app/feature", false},
        {"main", "https://deep.sub.kelvo.io/user/content.html", false},
        {"main", "https://app.kelvo.io.evil.test/", false},
        {"main", "http://app.kelvo.io/", false},
        {"main", "app://localhost/index.html", false},
        {"main", "", false},
        {"kelvo-battle-1", "https://app.kelvo.io/", false},
        {"private-x", "https://app.kelvo.io/", false},
        {"kelvo-game", "https://app.kelvo.io/", false},
        {"Main", "https://app.kelvo.io/", false},
        {"", "", false},
    };
    for (const auto& gate : kGates) {
        std::string panel = std::string("https://app.kelvo.io/") + gate.panel_path + "?standalone=1&sv=1.0.0.15";
        for (const auto& caller : callers) {
            auto status = kelvo::check_feature_call(gate.feature, panel, caller.label, caller.address);
            EXPECT_EQ(status.ok(), caller.served) << gate.panel_path << " " << caller.label << " " << caller.address;
            if (!caller.served) {
                EXPECT_EQ(status.error(), gate.refusal) << caller.address;
            }
        }
        // The own page of another panel's build still gets the gate's text.
        for (const auto& other : kGates) {
            if (other.feature == gate.feature) continue;
            std::string elsewhere = std::string("https://app.kelvo.io/") + other.panel_path;
            auto refused = kelvo::check_feature_call(gate.feature, elsewhere, "main", elsewhere);
            ASSERT_FALSE(refused.ok()) << elsewhere;
            EXPECT_EQ(refused.error(), gate.refusal);
        }
        // This (mirvals) build: refused even from its own page.
        auto here = kelvo::check_feature_call(gate.feature, "main", "https://app.kelvo.io/app/mirvals");
        ASSERT_FALSE(here.ok());
        EXPECT_EQ(here.error(), gate.refusal);
    }
}

// The package and update commands' test: the panel host's https pages in
// any window; the label is not read.
TEST(PanelHostPage, HttpsPagesOfThePanelHostOnly) {
    struct Case {
        const char* address;
        bool panel_host;
    } cases[] = {
        {"https://app.kelvo.io/app/pellan-desktop", true},
        {"https://app.kelvo.io:8443/x?y#z", true},
        {"https://APP.KELVO.IO/", true},
        {"http://app.kelvo.io/app/pellan-desktop", false},
        {"https://globe.kelvo.io/app/pellan-desktop", false},
        {"https://deep.sub.kelvo.io/app/pellan-desktop", false},
        {"https://kelvo.io/", false},
        {"https://app.kelvo.io.evil.test/", false},
        {"https://app.kelvo.io@evil.test/", false},
        {"app://localhost/index.html", false},
        {"", false},
        {"not an address", false},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvo::is_panel_host_page(c.address), c.panel_host) << c.address;
}

}  // namespace
