/*
 * Builds the permission manifests of the core plugins from one table of command names. The first
 * manifest, "core", holds no permissions of its own, only a default set that points to each
 * plugin's default set. One manifest per plugin follows, with an allow and a deny permission for
 * each command and a default set naming the allow permissions of the commands granted by default.
 * A new command needs only a table entry, but a new plugin must also be named in kCoreDefaultOrder
 * to be part of the "core" default set.
 */
#include "webframe/core_manifests.h"

#include <string>
#include <string_view>
#include <utility>

namespace webframe {

namespace {

// One core plugin's commands: those its default set grants, and those a
// program has to grant explicitly because they change windows, the
// application or the system.
struct PluginCommands {
    std::string_view plugin;
    std::vector<std::string_view> granted_by_default;
    // These get their allow and deny permissions too, but no place in the default set. A command
    // named in both lists would still be granted by default.
    std::vector<std::string_view> granted_explicitly;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The views in it point to string literals.
const std::vector<PluginCommands>& plugin_commands() {
    static const std::vector<PluginCommands> plugins = {
        {"app",
         {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener",
          "supports_multiple_windows", "framework_version"},
         {"app_show", "app_hide", "set_app_theme", "default_window_icon", "set_dock_visibility"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"},
         {}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
         {}},
        {"resources", {"close"}, {}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         {}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
         {"create_webview", "create_webview_window", "webview_close", "webview_show", "webview_hide",
          "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_zoom",
          "set_webview_background_color", "reparent", "clear_all_browsing_data"}},
        {"window",
         {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
          "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
          "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
          "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
          "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
          "scale_factor",       "scene_identifier",   "theme",           "title"},
         {"create",
          "close",
          "destroy",
          "show",
          "hide",
          "center",
          "maximize",
          "unmaximize",
          "minimize",
          "unminimize",
          "toggle_maximize",
          "set_title",
          "set_size",
          "set_min_size",
          "set_max_size",
          "set_position",
          "set_focus",
          "set_fullscreen",
          "set_resizable",
          "set_decorations",
          "set_always_on_top",
          "set_enabled",
          "set_icon",
          "set_skip_taskbar",
          "set_theme",
          "set_cursor_icon",
          "set_cursor_position",
          "set_cursor_visible",
          "set_cursor_grab",
          "start_dragging",
          "start_resize_dragging",
          "request_user_attention",
          "set_closable",
          "set_minimizable",
          "set_maximizable"}},
    };
    return plugins;
}

// The order in which the "core" default set names the plugins' sets.
constexpr std::string_view kCoreDefaultOrder[] = {"path",  "event",     "window", "webview", "app",
                                                  "image", "resources", "menu",   "tray"};

// Permission names use dashes where commands use underscores: "set_dock_visibility" becomes
// "set-dock-visibility". The commands in the table hold no dashes, so two different ones cannot
// end up with the same name.
std::string dashed(std::string_view command) {
    std::string text(command);
    for (char& c : text) {
        if (c == '_') c = '-';
    }
    return text;
}

// For plugin "app" and command "app_show" the key is "plugin:app|app_show", underscores kept, and
// the permissions are "allow-app-show" and "deny-app-show". The names leave out the plugin, so
// they are unique only within one manifest: menu, tray and window each have their own
// "allow-set-icon".
void add_command(Manifest& manifest, std::string_view plugin, std::string_view command) {
    std::string key = "plugin:" + std::string(plugin) + "|" + std::string(command);
    std::string allow = "allow-" + dashed(command);
    std::string deny = "deny-" + dashed(command);
    // The two permissions differ in which list holds the key: the first list for allow, the second
    // for deny. Adding the same command again just overwrites both entries.
    manifest.permissions[allow] = Permission{allow, {key}, {}};
    manifest.permissions[deny] = Permission{deny, {}, {key}};
}

}  // namespace

std::vector<Manifest> core_manifests() {
    std::vector<Manifest> manifests;

    Manifest core;
    core.key = "core";
    for (std::string_view plugin : kCoreDefaultOrder) {
        // Gives entries such as "core:path:default": the key of the plugin's manifest, as built
        // below, followed by ":default".
        core.default_set.push_back("core:" + std::string(plugin) + ":default");
    }
    manifests.push_back(std::move(core));

    // These manifests come in the table's order, starting with "app", not in that of
    // kCoreDefaultOrder.
    for (const PluginCommands& plugin : plugin_commands()) {
        Manifest manifest;
        manifest.key = "core:" + std::string(plugin.plugin);
        for (std::string_view command : plugin.granted_by_default) {
            add_command(manifest, plugin.plugin, command);
            // Must be spelled exactly as add_command spells the allow permission, or the default
            // set would name one that the manifest does not hold. For "resources" the set is just
            // "allow-close".
            manifest.default_set.push_back("allow-" + dashed(command));
        }
        // Only the permissions are added here. "webview" thus ends up with 32 permissions for its
        // 16 commands, but 4 entries in its default set.
        for (std::string_view command : plugin.granted_explicitly) add_command(manifest, plugin.plugin, command);
        manifests.push_back(std::move(manifest));
    }
    return manifests;
}

}  // namespace webframe
