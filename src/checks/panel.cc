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

bool https_page_of_host(const std::optional<common::Url>& panel, std::string_view page_address) {
    auto page = common::parse_url(page_address);
    if (!panel || !page || page->scheme != "https") return false;
    return same_host(*panel, *page);
}

bool own_page_of(const std::optional<common::Url>& panel, std::string_view window_label,
                 std::string_view page_address) {
    return window_label == "main" && https_page_of_host(panel, page_address);
}

}  // namespace

const std::optional<common::Url>& panel_address() {
    static const std::optional<common::Url> parsed = common::parse_url(DEFAULT_PANEL_URL);
    return parsed;
}

bool same_host(const common::Url& a, const common::Url& b) { return a.host && b.host && *a.host == *b.host; }

bool is_panel_host_page(std::string_view page_address) { return https_page_of_host(panel_address(), page_address); }

bool is_own_panel_page(std::string_view window_label, std::string_view page_address) {
    return own_page_of(panel_address(), window_label, page_address);
}

common::Status check_feature_panel(Feature feature, std::string_view panel_url) {
    FeatureGate gate = gate_of(feature);
    if (!gate.panel_path.empty() && panel_url.find(gate.panel_path) != std::string_view::npos) return {};
    return common::make_error(gate.refusal);
}

common::Status check_feature_panel(Feature feature) { return check_feature_panel(feature, DEFAULT_PANEL_URL); }

common::Status check_feature_call(Feature feature, std::string_view window_label, std::string_view page_address) {
    if (!is_own_panel_page(window_label, page_address)) return common::make_error(gate_of(feature).refusal);
    return check_feature_panel(feature);
}

common::Status check_feature_call(Feature feature, std::string_view panel_url, std::string_view window_label,
                                  std::string_view page_address) {
    if (!own_page_of(common::parse_url(panel_url), window_label, page_address)) {
        return common::make_error(gate_of(feature).refusal);
    }
    return check_feature_panel(feature, panel_url);
}

}  // namespace kelvo
