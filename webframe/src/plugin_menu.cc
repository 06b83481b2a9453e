// Core plugin "menu": menus and menu items as resources, and popup menus.
//
// A menu is a tree of plain data (MenuEntry) that pages build and change
// through commands; GTK widgets are made from it only when a menu is popped
// up, and dropped when the popup closes. An item may stand in several menus.
// Items name one another by [rid, kind]: a command's `kind` must be the
// resource's own.
//
// An activated item sends the event "menu-event", with the item's id as its
// payload, to the window the menu was popped up on. A check item flips its
// checked state first. Predefined items (copy, paste, quit, ...) do their
// work instead and send nothing.
//
// The application menu and a window's menu are kept, not shown: a menu bar
// would have to share the window with its web view, which is the window's
// only child. Pages that set them get them back through their own handles.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "core_plugins.h"
#include "plugin_support.h"
#include "resources.h"
#include "webframe/app.h"
#include "webframe/window.h"
#include "x11_time.h"

namespace webframe {
namespace {

// How deep menus may nest (a menu counts as one level, each submenu as
// another), and how many items one popup may show. Both keep a page from
// making work without end out of a few calls.
constexpr int kMaxLevels = 32;
constexpr int kMaxShownItems = 4096;

enum class ItemKind { Menu, MenuItem, Submenu, Check, Icon, Predefined };

constexpr std::array<std::string_view, 6> kKindNames = {"Menu", "MenuItem", "Submenu", "Check", "Icon", "Predefined"};

std::optional<ItemKind> kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (kKindNames[i] == name) return static_cast<ItemKind>(i);
    }
    return std::nullopt;
}

std::string unknown_kind_text(std::string_view name) {
    return "unknown menu item kind `" + std::string(name) +
           "`, expected one of Menu, MenuItem, Submenu, Check, Icon, Predefined";
}

enum class Predefined {
    Separator,
    Copy,
    Cut,
    Paste,
    SelectAll,
    Undo,
    Redo,
    Minimize,
    Maximize,
    Fullscreen,
    Hide,
    HideOthers,
    ShowAll,
    CloseWindow,
    Quit,
    About,
    Services,
    BringAllToFront,
};

struct PredefinedInfo {
    std::string_view name;
    std::string_view text;
    std::string_view accelerator;
    bool shown;  // false for items that only macOS has
};

constexpr std::array<PredefinedInfo, 18> kPredefined = {{
    {"Separator", "", "", true},
    {"Copy", "Copy", "Ctrl+C", true},
    {"Cut", "Cut", "Ctrl+X", true},
    {"Paste", "Paste", "Ctrl+V", true},
    {"SelectAll", "Select All", "Ctrl+A", true},
    {"Undo", "Undo", "Ctrl+Z", true},
    {"Redo", "Redo", "Ctrl+Shift+Z", true},
    {"Minimize", "Minimize", "", true},
    {"Maximize", "Maximize", "", true},
    {"Fullscreen", "Toggle Full Screen", "F11", true},
    {"Hide", "Hide", "", true},
    {"HideOthers", "Hide Others", "", false},
    {"ShowAll", "Show All", "", false},
    {"CloseWindow", "Close Window", "Ctrl+W", true},
    {"Quit", "Quit", "Ctrl+Q", true},
    {"About", "About", "", true},
    {"Services", "Services", "", false},
    {"BringAllToFront", "Bring All to Front", "", false},
}};

const PredefinedInfo& info(Predefined item) { return kPredefined[static_cast<std::size_t>(item)]; }

struct AboutInfo {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> comments;
    std::optional<std::string> copyright;
    std::optional<std::string> website;
    std::vector<std::string> authors;
};

class MenuEntry : public Resource {
public:
    explicit MenuEntry(ItemKind kind) : item_kind(kind) {}
    std::string_view kind() const override { return kKindNames[static_cast<std::size_t>(item_kind)]; }

    const ItemKind item_kind;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::string accelerator;  // as the page wrote it; empty for none
    std::shared_ptr<Image> icon;
    Predefined predefined = Predefined::Separator;
    AboutInfo about;
    std::vector<std::shared_ptr<MenuEntry>> items;  // Menu and Submenu only
    std::vector<std::weak_ptr<MenuEntry>> parents;  // one for each place the entry has in a menu
};

using EntryPointer = std::shared_ptr<MenuEntry>;

bool has_items(ItemKind kind) { return kind == ItemKind::Menu || kind == ItemKind::Submenu; }
bool has_text(ItemKind kind) { return kind != ItemKind::Menu; }
bool has_enabled(ItemKind kind) { return kind != ItemKind::Menu && kind != ItemKind::Predefined; }
bool has_checked(ItemKind kind) { return kind == ItemKind::Check; }
bool has_accelerator(ItemKind kind) {
    return kind == ItemKind::MenuItem || kind == ItemKind::Check || kind == ItemKind::Icon;
}
bool has_icon(ItemKind kind) { return kind == ItemKind::Icon; }

nlohmann::json handle_json(const EntryPointer& entry) {
    // A page that reads an item back may use it, even if it had closed it.
    resource_table().keep(entry);
    return nlohmann::json::array({entry->rid, entry->kind()});
}

// Accelerators: modifiers and one key joined by "+" ("CmdOrCtrl+Shift+S").
struct Accelerator {
    guint key = 0;
    GdkModifierType modifiers = GdkModifierType(0);
};

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::optional<GdkModifierType> modifier_from_name(std::string_view token) {
    static const std::unordered_map<std::string, GdkModifierType> modifiers = {
        {"cmdorctrl", GDK_CONTROL_MASK},
        {"commandorcontrol", GDK_CONTROL_MASK},
        {"cmdorcontrol", GDK_CONTROL_MASK},
        {"commandorctrl", GDK_CONTROL_MASK},
        {"ctrl", GDK_CONTROL_MASK},
        {"control", GDK_CONTROL_MASK},
        {"cmd", GDK_SUPER_MASK},
        {"command", GDK_SUPER_MASK},
        {"super", GDK_SUPER_MASK},
        {"meta", GDK_SUPER_MASK},
        {"alt", GDK_MOD1_MASK},
        {"option", GDK_MOD1_MASK},
        {"shift", GDK_SHIFT_MASK},
    };
    auto it = modifiers.find(lowered(token));
    if (it == modifiers.end()) return std::nullopt;
    return it->second;
}

guint key_from_name(std::string_view token) {
    static const std::unordered_map<std::string, guint> named = {
        {"space", GDK_KEY_space},         {"tab", GDK_KEY_Tab},        {"enter", GDK_KEY_Return},
        {"return", GDK_KEY_Return},       {"escape", GDK_KEY_Escape},  {"esc", GDK_KEY_Escape},
        {"backspace", GDK_KEY_BackSpace}, {"delete", GDK_KEY_Delete},  {"insert", GDK_KEY_Insert},
        {"home", GDK_KEY_Home},           {"end", GDK_KEY_End},        {"pageup", GDK_KEY_Page_Up},
        {"pagedown", GDK_KEY_Page_Down},  {"up", GDK_KEY_Up},          {"arrowup", GDK_KEY_Up},
        {"down", GDK_KEY_Down},           {"arrowdown", GDK_KEY_Down}, {"left", GDK_KEY_Left},
        {"arrowleft", GDK_KEY_Left},      {"right", GDK_KEY_Right},    {"arrowright", GDK_KEY_Right},
        {"plus", GDK_KEY_plus},           {"minus", GDK_KEY_minus},
    };
    if (token.size() == 1) {
        unsigned char c = static_cast<unsigned char>(token.front());
        if (c < 0x20 || c > 0x7e) return 0;
        return gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(c)));
    }
    std::string name = lowered(token);
    if (auto it = named.find(name); it != named.end()) return it->second;
    if (name.size() >= 2 && name.size() <= 3 && name.front() == 'f') {
        int number = std::atoi(name.c_str() + 1);
        if (number >= 1 && number <= 24 && std::to_string(number) == name.substr(1)) return GDK_KEY_F1 + number - 1;
    }
    // "KeyA", "Digit1": the names of physical keys in web pages' events.
    if (name.size() == 4 && name.starts_with("key") && std::isalpha(static_cast<unsigned char>(name[3]))) {
        return gdk_unicode_to_keyval(static_cast<guint32>(name[3]));
    }
    if (name.size() == 6 && name.starts_with("digit") && std::isdigit(static_cast<unsigned char>(name[5]))) {
        return gdk_unicode_to_keyval(static_cast<guint32>(name[5]));
    }
    guint key = gdk_keyval_from_name(std::string(token).c_str());
    return key == GDK_KEY_VoidSymbol ? 0 : key;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
    auto invalid = [text](const std::string& why) {
        return make_error("invalid accelerator `" + std::string(text) + "`: " + why);
    };
    std::string_view rest = text;
    std::string_view key_token;
    if (rest == "+" || rest.ends_with("++")) {
        key_token = "+";
        rest.remove_suffix(std::min<std::size_t>(rest.size(), 2));
    } else {
        std::size_t plus = rest.rfind('+');
        key_token = plus == std::string_view::npos ? rest : rest.substr(plus + 1);
        rest = plus == std::string_view::npos ? std::string_view() : rest.substr(0, plus);
    }
    if (key_token.empty()) return invalid("it names no key");
    Accelerator accelerator;
    while (!rest.empty()) {
        std::size_t plus = rest.find('+');
        std::string_view token = rest.substr(0, plus);
        rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
        if (token.empty()) return invalid("two \"+\" in a row");
        auto modifier = modifier_from_name(token);
        if (!modifier) return invalid("unknown modifier `" + std::string(token) + "`");
        accelerator.modifiers = GdkModifierType(accelerator.modifiers | *modifier);
    }
    if (modifier_from_name(key_token)) return invalid("it names no key");
    accelerator.key = key_from_name(key_token);
    if (accelerator.key == 0) return invalid("unknown key `" + std::string(key_token) + "`");
    return accelerator;
}

std::string predefined_variants() {
    std::string names;
    for (const auto& item : kPredefined) {
        if (!names.empty()) names += ", ";
        names += item.name;
    }
    return names;
}

// A predefined item: its name ("Copy"), or {"About": null or metadata}.
Status read_predefined(MenuEntry& entry, const nlohmann::json& value, const std::string& key) {
    std::string name;
    const nlohmann::json* metadata = nullptr;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1) {
        name = value.begin().key();
        metadata = &value.begin().value();
    } else {
        return make_error(invalid_args_text(
            "item", key, "invalid type: " + describe_json_value(value) + ", expected the name of a predefined item"));
    }
    std::optional<Predefined> found;
    for (std::size_t i = 0; i < kPredefined.size(); ++i) {
        if (kPredefined[i].name == name) found = static_cast<Predefined>(i);
    }
    if (!found) {
        return make_error(
            invalid_args_text("item", key, "unknown variant `" + name + "`, expected one of " + predefined_variants()));
    }
    entry.predefined = *found;
    if (!metadata || metadata->is_null()) return {};
    if (*found != Predefined::About || !metadata->is_object()) {
        return make_error(invalid_args_text(
            "item", key, "invalid type: " + describe_json_value(*metadata) + " for the predefined item " + name));
    }
    struct Field {
        const char* name;
        std::optional<std::string>* target;
    };
    for (Field field : {Field{"name", &entry.about.name}, Field{"version", &entry.about.version},
                        Field{"comments", &entry.about.comments}, Field{"copyright", &entry.about.copyright},
                        Field{"website", &entry.about.website}}) {
        auto text = read_optional_arg<std::string>(*metadata, key, field.name);
        if (!text) return error_of(text);
        *field.target = *text;
    }
    auto authors = read_optional_arg<std::vector<std::string>>(*metadata, key, "authors");
    if (!authors) return error_of(authors);
    entry.about.authors = authors->value_or(std::vector<std::string>());
    return {};
}

// Levels of menus at and below `entry` (1 for an item without items).
int height(const MenuEntry& entry, std::unordered_map<const MenuEntry*, int>& memo) {
    if (auto it = memo.find(&entry); it != memo.end()) return it->second;
    int deepest = 0;
    for (const auto& item : entry.items) deepest = std::max(deepest, height(*item, memo));
    return memo[&entry] = deepest + 1;
}

// Levels of menus above `entry`.
int depth_above(const MenuEntry& entry, std::unordered_map<const MenuEntry*, int>& memo) {
    if (auto it = memo.find(&entry); it != memo.end()) return it->second;
    int deepest = 0;
    for (const auto& weak : entry.parents) {
        if (auto parent = weak.lock()) deepest = std::max(deepest, depth_above(*parent, memo) + 1);
    }
    return memo[&entry] = deepest;
}

bool contains(const MenuEntry& menu, const MenuEntry* wanted, std::unordered_set<const MenuEntry*>& seen) {
    for (const auto& item : menu.items) {
        if (item.get() == wanted) return true;
        if (!seen.insert(item.get()).second) continue;
        if (contains(*item, wanted, seen)) return true;
    }
    return false;
}

// Depth first, the menu's own items before their items.
EntryPointer find_by_id(const MenuEntry& menu, const std::string& id, std::unordered_set<const MenuEntry*>& seen) {
    for (const auto& item : menu.items) {
        if (item->id == id) return item;
    }
    for (const auto& item : menu.items) {
        if (item->items.empty() || !seen.insert(item.get()).second) continue;
        if (auto found = find_by_id(*item, id, seen)) return found;
    }
    return nullptr;
}

int count_shown(const MenuEntry& menu, int budget) {
    int count = 0;
    for (const auto& item : menu.items) {
        if (++count > budget) return count;
        count += count_shown(*item, budget - count);
    }
    return count;
}

// The entries made by one command, added to the resource table only when
// the whole command has succeeded.
using Created = std::vector<EntryPointer>;

void register_created(const Created& created) {
    for (const auto& entry : created) {
        resource_table().add(entry);
        if (entry->id.empty()) entry->id = "menu-item-" + std::to_string(entry->rid);
    }
}

// GTK's side of a popup.
struct Activation {
    Application* app;
    std::string window_label;
    std::weak_ptr<MenuEntry> entry;
};

GdkPixbuf* pixbuf_from_image(const Image& image) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width), static_cast<int>(image.height));
    if (!pixbuf) return nullptr;
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    std::size_t row_bytes = std::size_t(image.width) * 4;
    for (std::uint32_t row = 0; row < image.height; ++row) {
        std::memcpy(pixels + std::size_t(row) * stride, image.rgba.data() + row * row_bytes, row_bytes);
    }
    constexpr int kIconSize = 16;
    if (image.width <= kIconSize && image.height <= kIconSize) return pixbuf;
    double scale = double(kIconSize) / std::max(image.width, image.height);
    int width = std::max(1, static_cast<int>(image.width * scale + 0.5));
    int height = std::max(1, static_cast<int>(image.height * scale + 0.5));
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, width, height, GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    return scaled;
}

void show_about(Application& app, GtkWindow* parent, const AboutInfo& about) {
    const AppConfig& config = app.context().config;
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* about_dialog = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(about_dialog, about.name.value_or(config.product_name).c_str());
    gtk_about_dialog_set_version(about_dialog, about.version.value_or(config.version).c_str());
    if (about.comments) gtk_about_dialog_set_comments(about_dialog, about.comments->c_str());
    if (about.copyright) gtk_about_dialog_set_copyright(about_dialog, about.copyright->c_str());
    if (about.website) gtk_about_dialog_set_website(about_dialog, about.website->c_str());
    if (!about.authors.empty()) {
        std::vector<const gchar*> authors;
        for (const auto& author : about.authors) authors.push_back(author.c_str());
        authors.push_back(nullptr);
        gtk_about_dialog_set_authors(about_dialog, authors.data());
    }
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void run_predefined(Application& app, const std::string& label, const MenuEntry& entry) {
    if (entry.predefined == Predefined::Quit) {
        app.exit(0);
        return;
    }
    auto window = app.find_window(label);
    GtkWindow* native = window ? window->native_window() : nullptr;
    WebKitWebView* webview = window ? window->native_webview() : nullptr;
    if (entry.predefined == Predefined::About) {
        show_about(app, native, entry.about);
        return;
    }
    if (!native || !webview) return;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(native));
    GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
    switch (entry.predefined) {
        case Predefined::Copy: webkit_web_view_execute_editing_command(webview, WEBKIT_EDITING_COMMAND_COPY); break;
        case Predefined::Cut: webkit_web_view_execute_editing_command(webview, WEBKIT_EDITING_COMMAND_CUT); break;
        case Predefined::Paste: webkit_web_view_execute_editing_command(webview, WEBKIT_EDITING_COMMAND_PASTE); break;
        case Predefined::SelectAll:
            webkit_web_view_execute_editing_command(webview, WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case Predefined::Undo: webkit_web_view_execute_editing_command(webview, WEBKIT_EDITING_COMMAND_UNDO); break;
        case Predefined::Redo: webkit_web_view_execute_editing_command(webview, WEBKIT_EDITING_COMMAND_REDO); break;
        case Predefined::Minimize: gtk_window_iconify(native); break;
        case Predefined::Maximize:
            if (gtk_window_is_maximized(native)) {
                gtk_window_unmaximize(native);
            } else {
                gtk_window_maximize(native);
            }
            break;
        case Predefined::Fullscreen:
            if (state & GDK_WINDOW_STATE_FULLSCREEN) {
                gtk_window_unfullscreen(native);
            } else {
                gtk_window_fullscreen(native);
            }
            break;
        case Predefined::Hide: gtk_widget_hide(GTK_WIDGET(native)); break;
        case Predefined::CloseWindow: gtk_window_close(native); break;
        default: break;
    }
}

void on_activate(GtkMenuItem* item, gpointer data) {
    auto* activation = static_cast<Activation*>(data);
    auto entry = activation->entry.lock();
    if (!entry) return;
    if (entry->item_kind == ItemKind::Predefined) {
        run_predefined(*activation->app, activation->window_label, *entry);
        return;
    }
    if (entry->item_kind == ItemKind::Check) {
        entry->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
    }
    activation->app->emit_to(activation->window_label, "menu-event", nlohmann::json(entry->id).dump());
}

void show_accelerator(GtkWidget* label, std::string_view text) {
    if (text.empty() || !GTK_IS_ACCEL_LABEL(label)) return;
    auto accelerator = parse_accelerator(text);
    if (!accelerator) return;
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accelerator->key, accelerator->modifiers);
}

GtkWidget* build_gtk_menu(Application& app, const std::string& label, const MenuEntry& menu);

GtkWidget* build_gtk_item(Application& app, const std::string& label, const EntryPointer& entry) {
    GtkWidget* item = nullptr;
    std::string_view accelerator = entry->accelerator;
    switch (entry->item_kind) {
        case ItemKind::Menu: return nullptr;
        case ItemKind::MenuItem: item = gtk_menu_item_new_with_label(entry->text.c_str()); break;
        case ItemKind::Check:
            item = gtk_check_menu_item_new_with_label(entry->text.c_str());
            // Before the handler is connected: setting the state activates the item.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry->checked);
            break;
        case ItemKind::Icon: {
            item = gtk_menu_item_new();
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            GtkWidget* image = gtk_image_new();
            if (entry->icon) {
                if (GdkPixbuf* pixbuf = pixbuf_from_image(*entry->icon)) {
                    gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbuf);
                    g_object_unref(pixbuf);
                }
            }
            gtk_widget_set_size_request(image, 16, 16);
            GtkWidget* text = gtk_accel_label_new(entry->text.c_str());
            gtk_label_set_xalign(GTK_LABEL(text), 0);
            gtk_widget_set_hexpand(text, TRUE);
            show_accelerator(text, accelerator);
            gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
            gtk_container_add(GTK_CONTAINER(item), box);
            gtk_widget_show_all(box);
            accelerator = {};
            break;
        }
        case ItemKind::Submenu:
            item = gtk_menu_item_new_with_label(entry->text.c_str());
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_gtk_menu(app, label, *entry));
            break;
        case ItemKind::Predefined:
            if (!info(entry->predefined).shown) return nullptr;
            if (entry->predefined == Predefined::Separator) {
                item = gtk_separator_menu_item_new();
                gtk_widget_show(item);
                return item;
            }
            item = gtk_menu_item_new_with_label(entry->text.c_str());
            accelerator = info(entry->predefined).accelerator;
            break;
    }
    show_accelerator(gtk_bin_get_child(GTK_BIN(item)), accelerator);
    gtk_widget_set_sensitive(item, entry->enabled);
    if (entry->item_kind != ItemKind::Submenu) {
        g_signal_connect_data(
            item, "activate", G_CALLBACK(on_activate), new Activation{&app, label, entry},
            +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
    }
    gtk_widget_show(item);
    return item;
}

GtkWidget* build_gtk_menu(Application& app, const std::string& label, const MenuEntry& menu) {
    GtkWidget* gtk_menu = gtk_menu_new();
    for (const auto& entry : menu.items) {
        if (GtkWidget* item = build_gtk_item(app, label, entry)) gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), item);
    }
    return gtk_menu;
}

class MenuPlugin : public CorePlugin {
public:
    explicit MenuPlugin(Application& app) : app_(app) {}
    std::string_view name() const override { return "menu"; }

    bool handle(std::string_view command, Invoke&& call) override {
        static const CommandTable<MenuPlugin> commands = {
            {"new", &MenuPlugin::create},
            {"create_default", &MenuPlugin::create_default},
            {"append", &MenuPlugin::append},
            {"prepend", &MenuPlugin::prepend},
            {"insert", &MenuPlugin::insert},
            {"remove", &MenuPlugin::remove},
            {"remove_at", &MenuPlugin::remove_at},
            {"items", &MenuPlugin::items},
            {"get", &MenuPlugin::get},
            {"text", &MenuPlugin::text},
            {"set_text", &MenuPlugin::set_text},
            {"is_enabled", &MenuPlugin::is_enabled},
            {"set_enabled", &MenuPlugin::set_enabled},
            {"is_checked", &MenuPlugin::is_checked},
            {"set_checked", &MenuPlugin::set_checked},
            {"set_accelerator", &MenuPlugin::set_accelerator},
            {"set_icon", &MenuPlugin::set_icon},
            {"popup", &MenuPlugin::popup},
            {"set_as_app_menu", &MenuPlugin::set_as_app_menu},
            {"set_as_window_menu", &MenuPlugin::set_as_window_menu},
            {"set_as_help_menu_for_nsapp", &MenuPlugin::macos_only},
            {"set_as_windows_menu_for_nsapp", &MenuPlugin::macos_only},
        };
        return dispatch(*this, commands, command, call);
    }

private:
    // ---- reading entries

    // The entry [rid, kind] names; `kind` must be the entry's own.
    static Result<EntryPointer> lookup(std::uint32_t rid, std::string_view kind_name) {
        auto kind = kind_from_name(kind_name);
        if (!kind) return make_error(unknown_kind_text(kind_name));
        auto entry = resource_table().get<MenuEntry>(rid, kind_name);
        if (!entry) return entry;
        if ((*entry)->item_kind != *kind) {
            return make_error(ResourceTable::wrong_kind_text(rid, (*entry)->kind(), kind_name));
        }
        return entry;
    }

    // The command's own entry, from its arguments `rid` and `kind`, which must
    // be of a kind that `allowed` accepts.
    static Result<EntryPointer> target(const Request& request, bool (*allowed)(ItemKind), std::string_view what) {
        auto rid = request.arg<std::uint32_t>("rid");
        if (!rid) return error_of(rid);
        auto kind = request.arg<std::string>("kind");
        if (!kind) return error_of(kind);
        auto entry = lookup(*rid, *kind);
        if (!entry) return entry;
        if (!allowed((*entry)->item_kind)) {
            return make_error(with_article((*entry)->kind()) + " has no " + std::string(what));
        }
        return entry;
    }

    static Result<EntryPointer> read_pair(const nlohmann::json& pair, const std::string& key, std::string_view name) {
        bool well_formed = pair.is_array() && pair.size() == 2 && pair[0].is_number_unsigned() &&
                           pair[0].get<std::uint64_t>() <= UINT32_MAX && pair[1].is_string();
        if (!well_formed) {
            return make_error(invalid_args_text(
                name, key, "invalid value: " + describe_json_value(pair) + ", expected an item as [rid, kind]"));
        }
        return lookup(static_cast<std::uint32_t>(pair[0].get<std::uint64_t>()), pair[1].get<std::string>());
    }

    static ItemKind inferred_kind(const nlohmann::json& options) {
        if (options.contains("item")) return ItemKind::Predefined;
        if (options.contains("items")) return ItemKind::Submenu;
        if (options.contains("checked")) return ItemKind::Check;
        if (options.contains("icon")) return ItemKind::Icon;
        return ItemKind::MenuItem;
    }

    // Items given to a command: [rid, kind] of existing ones, or the options
    // of new ones; one [rid, kind] alone is one item.
    Result<std::vector<EntryPointer>> read_items(const nlohmann::json& value, const std::string& key,
                                                 std::string_view name, int level, Created& created) {
        if (!value.is_array()) {
            return make_error(invalid_args_text(
                name, key, "invalid type: " + describe_json_value(value) + ", expected a sequence of items"));
        }
        if (value.size() == 2 && value[0].is_number()) {
            auto single = read_pair(value, key, name);
            if (!single) return error_of(single);
            return std::vector<EntryPointer>{*single};
        }
        std::vector<EntryPointer> items;
        for (const auto& element : value) {
            if (element.is_array()) {
                auto existing = read_pair(element, key, name);
                if (!existing) return error_of(existing);
                items.push_back(*existing);
                continue;
            }
            if (!element.is_object()) {
                return make_error(
                    invalid_args_text(name, key,
                                      "invalid type: " + describe_json_value(element) +
                                          ", expected an item as [rid, kind] or the options of a new item"));
            }
            ItemKind kind = inferred_kind(element);
            if (element.contains("kind")) {
                auto named = read_arg<std::string>(element, key, "kind");
                if (!named) return error_of(named);
                auto explicit_kind = kind_from_name(*named);
                if (!explicit_kind) return make_error(unknown_kind_text(*named));
                kind = *explicit_kind;
            }
            auto made = build(kind, element, key, level, created);
            if (!made) return error_of(made);
            items.push_back(*made);
        }
        return items;
    }

    // A new entry of `kind` from its options; its items sit one level lower.
    Result<EntryPointer> build(ItemKind kind, const nlohmann::json& options, const std::string& key, int level,
                               Created& created) {
        if (level > kMaxLevels) {
            return make_error("menus nest more than " + std::to_string(kMaxLevels) + " levels deep");
        }
        auto entry = std::make_shared<MenuEntry>(kind);
        auto id = read_optional_arg<std::string>(options, key, "id");
        if (!id) return error_of(id);
        entry->id = id->value_or("");
        if (kind == ItemKind::Predefined) {
            auto item = read_arg<nlohmann::json>(options, key, "item");
            if (!item) return error_of(item);
            Status read = read_predefined(*entry, *item, key);
            if (!read) return error_of(read);
            entry->text = std::string(info(entry->predefined).text);
            if (entry->predefined == Predefined::About) {
                entry->text = "About " + entry->about.name.value_or(app_.context().config.product_name);
            }
        }
        if (has_text(kind)) {
            auto text = read_optional_arg<std::string>(options, key, "text");
            if (!text) return error_of(text);
            if (*text) entry->text = **text;
        }
        if (has_enabled(kind)) {
            auto enabled = read_optional_arg<bool>(options, key, "enabled");
            if (!enabled) return error_of(enabled);
            entry->enabled = enabled->value_or(true);
        }
        if (has_checked(kind)) {
            auto checked = read_optional_arg<bool>(options, key, "checked");
            if (!checked) return error_of(checked);
            entry->checked = checked->value_or(false);
        }
        if (has_accelerator(kind)) {
            auto accelerator = read_optional_arg<std::string>(options, key, "accelerator");
            if (!accelerator) return error_of(accelerator);
            if (*accelerator && !(*accelerator)->empty()) {
                auto parsed = parse_accelerator(**accelerator);
                if (!parsed) return error_of(parsed);
                entry->accelerator = **accelerator;
            }
        }
        if (has_icon(kind)) {
            auto icon = read_optional_arg<nlohmann::json>(options, key, "icon");
            if (!icon) return error_of(icon);
            if (*icon) {
                auto image = image_from_argument(**icon, key, "icon");
                if (!image) return error_of(image);
                entry->icon = *image;
            }
        }
        if (has_items(kind)) {
            auto items = read_optional_arg<nlohmann::json>(options, key, "items");
            if (!items) return error_of(items);
            if (*items) {
                auto children = read_items(**items, key, "items", level + 1, created);
                if (!children) return error_of(children);
                Status placed = place(entry, *children, 0);
                if (!placed) return error_of(placed);
            }
        }
        created.push_back(entry);
        return entry;
    }

    // ---- changing menus

    // Puts `items` into `menu` at `position`, all or none.
    static Status place(const EntryPointer& menu, const std::vector<EntryPointer>& items, std::size_t position) {
        std::unordered_map<const MenuEntry*, int> heights;
        std::unordered_map<const MenuEntry*, int> depths;
        int above = depth_above(*menu, depths);
        for (const auto& item : items) {
            if (item->item_kind == ItemKind::Menu) return make_error("a Menu cannot be an item of another menu");
            std::unordered_set<const MenuEntry*> seen;
            if (item == menu || contains(*item, menu.get(), seen)) {
                return make_error("a submenu cannot be put inside itself");
            }
            if (above + 1 + height(*item, heights) > kMaxLevels) {
                return make_error("menus nest more than " + std::to_string(kMaxLevels) + " levels deep");
            }
        }
        menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(position), items.begin(), items.end());
        for (const auto& item : items) item->parents.push_back(menu);
        return {};
    }

    static EntryPointer take_at(const EntryPointer& menu, std::size_t position) {
        EntryPointer item = menu->items[position];
        menu->items.erase(menu->items.begin() + static_cast<std::ptrdiff_t>(position));
        auto& parents = item->parents;
        std::erase_if(parents, [](const std::weak_ptr<MenuEntry>& parent) { return parent.expired(); });
        auto place = std::find_if(parents.begin(), parents.end(),
                                  [&menu](const std::weak_ptr<MenuEntry>& parent) { return parent.lock() == menu; });
        if (place != parents.end()) parents.erase(place);
        return item;
    }

    Reply add_items(const Request& request, std::optional<std::size_t> position) {
        auto menu = target(request, has_items, "items");
        if (!menu) return error_of(menu);
        std::size_t at = position.value_or((*menu)->items.size());
        auto value = request.arg<nlohmann::json>("items");
        if (!value) return error_of(value);
        Created created;
        auto items = read_items(*value, request.key, "items", 1, created);
        if (!items) return error_of(items);
        Status placed = place(*menu, *items, at);
        if (!placed) return error_of(placed);
        register_created(created);
        return nlohmann::json(nullptr);
    }

    // ---- commands

    Reply create(const Request& request) {
        auto kind_name = request.arg<std::string>("kind");
        if (!kind_name) return error_of(kind_name);
        auto kind = kind_from_name(*kind_name);
        if (!kind) return make_error(unknown_kind_text(*kind_name));
        auto options = request.optional_arg<nlohmann::json>("options");
        if (!options) return error_of(options);
        nlohmann::json given = options->value_or(nlohmann::json::object());
        if (!given.is_object()) {
            return make_error(invalid_args_text("options", request.key,
                                                "invalid type: " + describe_json_value(given) + ", expected a map"));
        }
        Created created;
        auto entry = build(*kind, given, request.key, 1, created);
        if (!entry) return error_of(entry);
        register_created(created);
        return nlohmann::json::array({(*entry)->rid, (*entry)->id});
    }

    // The usual application menu: File, Edit, View, Window and Help.
    Reply create_default(const Request&) {
        Created created;
        auto make = [&created](ItemKind kind, std::string text) {
            auto entry = std::make_shared<MenuEntry>(kind);
            entry->text = std::move(text);
            created.push_back(entry);
            return entry;
        };
        auto predefined = [&](Predefined item) {
            auto entry = make(ItemKind::Predefined, std::string(info(item).text));
            entry->predefined = item;
            if (item == Predefined::About) entry->text = "About " + app_.context().config.product_name;
            return entry;
        };
        auto submenu = [&](std::string text, std::initializer_list<Predefined> items) {
            auto entry = make(ItemKind::Submenu, std::move(text));
            for (Predefined item : items) {
                auto child = predefined(item);
                entry->items.push_back(child);
                child->parents.push_back(entry);
            }
            return entry;
        };
        auto menu = make(ItemKind::Menu, "");
        for (const auto& child : {
                 submenu("File", {Predefined::CloseWindow, Predefined::Separator, Predefined::Quit}),
                 submenu("Edit", {Predefined::Undo, Predefined::Redo, Predefined::Separator, Predefined::Cut,
                                  Predefined::Copy, Predefined::Paste, Predefined::Separator, Predefined::SelectAll}),
                 submenu("View", {Predefined::Fullscreen}),
                 submenu("Window",
                         {Predefined::Minimize, Predefined::Maximize, Predefined::Separator, Predefined::CloseWindow}),
                 submenu("Help", {Predefined::About}),
             }) {
            menu->items.push_back(child);
            child->parents.push_back(menu);
        }
        register_created(created);
        return nlohmann::json::array({menu->rid, menu->id});
    }

    Reply append(const Request& request) { return add_items(request, std::nullopt); }
    Reply prepend(const Request& request) { return add_items(request, 0); }

    Reply insert(const Request& request) {
        auto menu = target(request, has_items, "items");
        if (!menu) return error_of(menu);
        auto position = request.arg<std::uint32_t>("position");
        if (!position) return error_of(position);
        std::size_t size = (*menu)->items.size();
        if (*position > size) {
            return make_error("position " + std::to_string(*position) + " is past the end of the menu, which has " +
                              std::to_string(size) + " items");
        }
        return add_items(request, *position);
    }

    Reply remove(const Request& request) {
        auto menu = target(request, has_items, "items");
        if (!menu) return error_of(menu);
        auto pair = request.arg<nlohmann::json>("item");
        if (!pair) return error_of(pair);
        auto item = read_pair(*pair, request.key, "item");
        if (!item) return error_of(item);
        auto& items = (*menu)->items;
        auto found = std::find(items.begin(), items.end(), *item);
        if (found == items.end()) return make_error("the item is not in this menu");
        take_at(*menu, static_cast<std::size_t>(found - items.begin()));
        return nlohmann::json(nullptr);
    }

    Reply remove_at(const Request& request) {
        auto menu = target(request, has_items, "items");
        if (!menu) return error_of(menu);
        auto position = request.arg<std::uint32_t>("position");
        if (!position) return error_of(position);
        if (*position >= (*menu)->items.size()) return nlohmann::json(nullptr);
        return handle_json(take_at(*menu, *position));
    }

    Reply items(const Request& request) {
        auto menu = target(request, has_items, "items");
        if (!menu) return error_of(menu);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& item : (*menu)->items) list.push_back(handle_json(item));
        return list;
    }

    Reply get(const Request& request) {
        auto menu = target(request, has_items, "items");
        if (!menu) return error_of(menu);
        auto id = request.arg<std::string>("id");
        if (!id) return error_of(id);
        std::unordered_set<const MenuEntry*> seen;
        auto found = find_by_id(**menu, *id, seen);
        if (!found) return nlohmann::json(nullptr);
        return handle_json(found);
    }

    Reply text(const Request& request) {
        auto entry = target(request, has_text, "text");
        if (!entry) return error_of(entry);
        return nlohmann::json((*entry)->text);
    }

    Reply set_text(const Request& request) {
        auto entry = target(request, has_text, "text");
        if (!entry) return error_of(entry);
        auto text = request.arg<std::string>("text");
        if (!text) return error_of(text);
        (*entry)->text = *text;
        return nlohmann::json(nullptr);
    }

    Reply is_enabled(const Request& request) {
        auto entry = target(request, has_enabled, "enabled state");
        if (!entry) return error_of(entry);
        return nlohmann::json((*entry)->enabled);
    }

    Reply set_enabled(const Request& request) {
        auto entry = target(request, has_enabled, "enabled state");
        if (!entry) return error_of(entry);
        auto enabled = request.arg<bool>("enabled");
        if (!enabled) return error_of(enabled);
        (*entry)->enabled = *enabled;
        return nlohmann::json(nullptr);
    }

    Reply is_checked(const Request& request) {
        auto entry = target(request, has_checked, "checked state");
        if (!entry) return error_of(entry);
        return nlohmann::json((*entry)->checked);
    }

    Reply set_checked(const Request& request) {
        auto entry = target(request, has_checked, "checked state");
        if (!entry) return error_of(entry);
        auto checked = request.arg<bool>("checked");
        if (!checked) return error_of(checked);
        (*entry)->checked = *checked;
        return nlohmann::json(nullptr);
    }

    // null, or an empty text, takes the accelerator away.
    Reply set_accelerator(const Request& request) {
        auto entry = target(request, has_accelerator, "accelerator");
        if (!entry) return error_of(entry);
        auto accelerator = request.optional_arg<std::string>("accelerator");
        if (!accelerator) return error_of(accelerator);
        std::string text = accelerator->value_or("");
        if (!text.empty()) {
            auto parsed = parse_accelerator(text);
            if (!parsed) return error_of(parsed);
        }
        (*entry)->accelerator = text;
        return nlohmann::json(nullptr);
    }

    // The icon: an image's rid, image bytes or an image file's path; null
    // takes it away.
    Reply set_icon(const Request& request) {
        auto entry = target(request, has_icon, "icon");
        if (!entry) return error_of(entry);
        auto icon = request.optional_arg<nlohmann::json>("icon");
        if (!icon) return error_of(icon);
        if (!*icon) {
            (*entry)->icon = nullptr;
            return nlohmann::json(nullptr);
        }
        auto image = image_from_argument(**icon, request.key, "icon");
        if (!image) return error_of(image);
        (*entry)->icon = *image;
        return nlohmann::json(nullptr);
    }

    Result<std::shared_ptr<Window>> named_window(const Request& request, std::string_view name) {
        auto label = request.optional_arg<std::string>(name);
        if (!label) return error_of(label);
        auto window = app_.find_window(label->value_or(request.call.window_label));
        if (!window) return make_error("window not found");
        if (!window->native_window()) return make_error(Window::kClosed);
        return window;
    }

    // Where a popup opens, in logical pixels of the window: {x, y} (logical),
    // {"Logical": {x, y}} or {"Physical": {x, y}}.
    static Result<std::optional<GdkRectangle>> read_position(const Request& request, int scale) {
        auto at = request.optional_arg<nlohmann::json>("at");
        if (!at) return error_of(at);
        if (!*at) return std::optional<GdkRectangle>();
        const nlohmann::json* point = &**at;
        double divisor = 1;
        if (point->is_object() && point->size() == 1 && point->contains("Logical")) {
            point = &(*point)["Logical"];
        } else if (point->is_object() && point->size() == 1 && point->contains("Physical")) {
            point = &(*point)["Physical"];
            divisor = scale;
        }
        bool valid = point->is_object() && point->contains("x") && point->contains("y") && (*point)["x"].is_number() &&
                     (*point)["y"].is_number();
        if (!valid) {
            return make_error(invalid_args_text(
                "at", request.key, "invalid value: " + describe_json_value(**at) + ", expected a position {x, y}"));
        }
        GdkRectangle rect{static_cast<int>((*point)["x"].get<double>() / divisor),
                          static_cast<int>((*point)["y"].get<double>() / divisor), 1, 1};
        return std::optional<GdkRectangle>(rect);
    }

    Reply popup(const Request& request) {
        auto menu = target(request, has_items, "items");
        if (!menu) return error_of(menu);
        auto window = named_window(request, "window");
        if (!window) return error_of(window);
        GtkWidget* toplevel = GTK_WIDGET((*window)->native_window());
        GdkWindow* gdk_window = gtk_widget_get_window(toplevel);
        if (!gdk_window || !gtk_widget_get_mapped(toplevel)) return make_error("the window is not shown");
        auto at = read_position(request, gtk_widget_get_scale_factor(toplevel));
        if (!at) return error_of(at);
        if (count_shown(**menu, kMaxShownItems) > kMaxShownItems) {
            return make_error("the menu has more than " + std::to_string(kMaxShownItems) + " items to show");
        }
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(toplevel));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        GdkRectangle rect{0, 0, 1, 1};
        if (*at) {
            rect = **at;
        } else if (pointer) {
            gdk_window_get_device_position(gdk_window, pointer, &rect.x, &rect.y, nullptr);
        }

        GtkWidget* gtk_menu = build_gtk_menu(app_, (*window)->label(), **menu);
        gtk_menu_attach_to_widget(GTK_MENU(gtk_menu), toplevel, nullptr);
        // Destroyed once closed, after the activated item (if any) has run:
        // GTK closes a menu before it activates the item.
        g_signal_connect(gtk_menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                             g_idle_add_full(
                                 G_PRIORITY_DEFAULT_IDLE,
                                 +[](gpointer data) -> gboolean {
                                     gtk_widget_destroy(GTK_WIDGET(data));
                                     return G_SOURCE_REMOVE;
                                 },
                                 g_object_ref(shell), g_object_unref);
                         }),
                         nullptr);
        // A command from a page comes with no input event of its own, and GTK
        // wants one to know which device opens the menu, and when.
        GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
        trigger->button.window = GDK_WINDOW(g_object_ref(gdk_window));
        trigger->button.send_event = TRUE;
        trigger->button.time = focus_timestamp(GTK_WINDOW(toplevel));
        trigger->button.x = rect.x;
        trigger->button.y = rect.y;
        if (pointer) gdk_event_set_device(trigger, pointer);
        gtk_menu_popup_at_rect(GTK_MENU(gtk_menu), gdk_window, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                               trigger);
        gdk_event_free(trigger);
        if (!gtk_widget_get_visible(gtk_menu)) {
            gtk_widget_destroy(gtk_menu);
            return make_error("the menu could not be shown");
        }
        return nlohmann::json(nullptr);
    }

    Result<EntryPointer> top_menu(const Request& request) {
        auto rid = request.arg<std::uint32_t>("rid");
        if (!rid) return error_of(rid);
        return lookup(*rid, "Menu");
    }

    Reply set_as_app_menu(const Request& request) {
        auto menu = top_menu(request);
        if (!menu) return error_of(menu);
        app_menu_ = *menu;
        return nlohmann::json(nullptr);
    }

    Reply set_as_window_menu(const Request& request) {
        auto menu = top_menu(request);
        if (!menu) return error_of(menu);
        auto window = named_window(request, "window");
        if (!window) return error_of(window);
        std::erase_if(window_menus_, [this](const auto& kept) { return !app_.find_window(kept.first); });
        window_menus_[(*window)->label()] = *menu;
        return nlohmann::json(nullptr);
    }

    // The help and window menus of macOS's menu bar: nothing to do here.
    Reply macos_only(const Request& request) {
        auto rid = request.arg<std::uint32_t>("rid");
        if (!rid) return error_of(rid);
        auto submenu = lookup(*rid, "Submenu");
        if (!submenu) return error_of(submenu);
        return nlohmann::json(nullptr);
    }

    Application& app_;
    EntryPointer app_menu_;
    std::map<std::string, EntryPointer> window_menus_;
};

}  // namespace

std::unique_ptr<CorePlugin> make_menu_plugin(Application& app) { return std::make_unique<MenuPlugin>(app); }

}  // namespace webframe
