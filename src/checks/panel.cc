#include "checks/panel.h"

#include "config/build_settings.h"

namespace kelvo {
namespace {

struct FeatureGate {
    std::string_view panel_path;
    const char* refusal;
};

FeatureGate gate_of(Feature feature) {
    switch (feature) {
        case Feature::FileManager:
            return {"app/file-manager", "file commands are only available in the File Manager app"};
        case Feature::Terminal:
            return {"app/terminal", "terminal commands are only available in the Terminal app"};
        case Feature::SystemMonitor:
            return {"app/system-monitor", "system monitor commands are only available in the System Monitor app"};
        case Feature::SecuritySuite:
            return {"app/security-suite", "security suite commands are only available in the Security Suite app"};
        case Feature::RemoteDesktop:
            return {"app/remote-desktop", "not the remote-desktop app"};
    }
    return {"", ""};
}

}  // namespace

const std::optional<common::Url>& panel_address() {
    static const std::optional<common::Url> parsed = common::parse_url(DEFAULT_PANEL_URL);
    return parsed;
}

bool same_host(const common::Url& a, const common::Url& b) { return a.host && b.host && *a.host == *b.host; }

bool is_own_panel_page(std::string_view window_label, std::string_view page_address) {
    if (window_label != "main") return false;
    const auto& panel = panel_address();
    auto page = common::parse_url(page_address);
    if (!panel || !page || page->scheme != "https") return false;
    return same_host(*panel, *page);
}

common::Status check_feature_panel(Feature feature, std::string_view panel_url) {
    FeatureGate gate = gate_of(feature);
    if (!gate.panel_path.empty() && panel_url.find(gate.panel_path) != std::string_view::npos) return {};
    return common::make_error(gate.refusal);
}

common::Status check_feature_panel(Feature feature) { return check_feature_panel(feature, DEFAULT_PANEL_URL); }

}  // namespace kelvo
