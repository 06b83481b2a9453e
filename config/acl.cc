#include "config/acl.h"

#include <string>

#include "config/build_settings.h"
#include "webframe/core_manifests.h"

namespace kelvo {

namespace {

constexpr std::string_view kAppManifest = "__app-acl__";

constexpr std::string_view kGrantedCommands[] = {
    "fm_copy", "fm_list", "fm_mkdir", "fm_move", "fm_new_file", "fm_open", "fm_preview", "fm_props", "fm_rename",
    "fm_roots", "fm_search", "fm_trash",
    "quba_devtools", "quba_private_window", "quba_set_options",
    "kelvo_app_ready", "kelvo_gate_open", "kelvo_gate_show", "kelvo_open_app_window", "kelvo_open_window",
    "kelvo_window_ctl",
    "tts_available", "tts_speak", "tts_stop",
    "kelvo_pellan_begin", "kelvo_pellan_cancel", "kelvo_pellan_chunk", "kelvo_pellan_install",
    "kelvo_pellan_installed", "kelvo_pellan_launch",
    "kelvo_rd_info", "kelvo_rd_new_password", "kelvo_rd_set_password", "kelvo_rd_start",
    "kelvo_signin_forget", "kelvo_signin_forget_here", "kelvo_signin_mint", "kelvo_signin_share",
    "kelvo_signin_state",
    "kelvo_update_begin", "kelvo_update_chunk", "kelvo_update_install",
    "pty_kill", "pty_resize", "pty_shells", "pty_spawn", "pty_write",
    "sysmon_app_windows", "sysmon_gpus", "sysmon_kill", "sysmon_priority", "sysmon_processes", "sysmon_run",
    "sysmon_services", "sysmon_snapshot", "sysmon_startup",
};

std::string dashed(std::string_view command) {
    std::string text(command);
    for (char& c : text) {
        if (c == '_') c = '-';
    }
    return text;
}

}  // namespace

std::span<const std::string_view> granted_commands() { return kGrantedCommands; }

webframe::Manifest app_manifest() {
    webframe::Manifest manifest;
    manifest.key = std::string(kAppManifest);
    for (std::string_view command : kGrantedCommands) {
        std::string allow = "allow-" + dashed(command);
        std::string deny = "deny-" + dashed(command);
        manifest.permissions[allow] = webframe::Permission{allow, {std::string(command)}, {}};
        manifest.permissions[deny] = webframe::Permission{deny, {}, {std::string(command)}};
    }
    return manifest;
}

webframe::Capability main_capability() {
    const BuildSettings& settings = build_settings();
    webframe::Capability capability;
    capability.identifier = "main";
    capability.windows = {"main", "kelvo-battle-*", "private-*"};
    capability.local = true;
    capability.remote_origins = {
        "https://" + std::string(settings.panel_host),
        "https://" + std::string(settings.globe_host),
        "https://*." + std::string(settings.maker_domain),
    };
    for (std::string_view command : kGrantedCommands) {
        capability.permissions.push_back(std::string(kAppManifest) + ":allow-" + dashed(command));
    }
    capability.permissions.push_back("core:default");
    return capability;
}

webframe::Result<webframe::AccessTable> build_access_table() {
    std::vector<webframe::Manifest> manifests = webframe::core_manifests();
    manifests.push_back(app_manifest());
    return webframe::AccessTable::build(std::move(manifests), {main_capability()});
}

}  // namespace kelvo
