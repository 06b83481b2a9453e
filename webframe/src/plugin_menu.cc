// Core plugin "menu": menus and menu items as resources, and popup menus.
//
// A menu is a tree of plain data (MenuEntry, with its rules in
// menu_logic.h) that pages build and change through commands; GTK widgets
// are made from it only when a menu is popped up, and dropped when the popup
// closes. An item may stand in several menus.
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
#include <cstring>
#include <map>
#include <utility>

#include "core_plugins.h"
#include "menu_logic.h"
#include "plugin_support.h"
#include "resources.h"
#include "webframe/app.h"
#include "webframe/window.h"
#include "x11_time.h"

namespace webframe {
namespace {

// Keeps menus as shared MenuEntry trees that commands find by rid and kind, and turns a tree into
// GTK widgets when `popup` is called. A command that makes entries collects them in a Created
// list, places them, and registers them last, so a failure on the way gives out no rid. `popup`
// copies the data into widgets, and each active widget carries an Activation that leads back to
// its entry and window. Later changes to an entry therefore show at the next popup, not in an open
// one.
nlohmann::json handle_json(const EntryPointer& entry) {
    // A page that reads an item back may use it, even if it had closed it.
    resource_table().keep(entry);
    return nlohmann::json::array({entry->rid, entry->kind()});
}

// The GTK key and modifiers of an accelerator that parse_accelerator read;
// a key name that GTK does not know fails with the reader's text.
struct GtkAccelerator {
    guint key = 0;
    GdkModifierType modifiers = GdkModifierType(0);
};

// Serves both as a check, when a page sets an accelerator, and as the conversion when a menu is
// built. Errors of parse_accelerator are passed on unchanged.
Result<GtkAccelerator> gtk_accelerator(std::string_view text) {
    Accelerator accelerator = TRY(parse_accelerator(text));
    GtkAccelerator gtk;
    // Each modifier bit of the parsed accelerator is turned into its GDK mask; Alt is GDK's MOD1.
    // Bits add up, so Control with Shift gives both masks.
    for (auto [modifier, mask] :
         {std::pair{kControlModifier, GDK_CONTROL_MASK}, std::pair{kSuperModifier, GDK_SUPER_MASK},
          std::pair{kAltModifier, GDK_MOD1_MASK}, std::pair{kShiftModifier, GDK_SHIFT_MASK}}) {
        if (accelerator.modifiers & modifier) gtk.modifiers = GdkModifierType(gtk.modifiers | mask);
    }
    const AcceleratorKey& key = accelerator.key;
    if (key.form == AcceleratorKey::Form::Character) {
        // No check is needed here: GDK gives a character without a key symbol of its own a value
        // derived from its code point.
        gtk.key = gdk_unicode_to_keyval(static_cast<guint32>(key.character));
        return gtk;
    }
    gtk.key = gdk_keyval_from_name(key.name.c_str());
    // GDK answers an unknown name with VoidSymbol, which as an accelerator would match no key.
    if (gtk.key == GDK_KEY_VoidSymbol || gtk.key == 0) return make_error(unknown_key_text(text, key.name));
    return gtk;
}

// The entries made by one command, added to the resource table only when
// the whole command has succeeded.
using Created = std::vector<EntryPointer>;

void register_created(const Created& created) {
    for (const auto& entry : created) {
        // The entry has to be added first, since the made-up id contains its rid: an entry with
        // rid 7 and no id becomes "menu-item-7". An id chosen by the page is kept as it is.
        resource_table().add(entry);
        if (entry->id.empty()) entry->id = "menu-item-" + std::to_string(entry->rid);
    }
}

// GTK's side of a popup.
struct Activation {
    // Not owned: the application must outlive the widgets.
    Application* app;
    // A label and not a window, so the window is looked up at the time of the click and may be
    // gone by then.
    std::string window_label;
    // Weak, so that an open popup does not keep an entry alive; on_activate does nothing once it
    // has gone.
    std::weak_ptr<MenuEntry> entry;
};

// Returns a new reference that the caller must release, or null if GdkPixbuf could not allocate.
// Icons larger than 16 pixels on a side are scaled down with their proportions kept, and smaller
// ones are left as they are.
GdkPixbuf* pixbuf_from_image(const Image& image) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width), static_cast<int>(image.height));
    if (!pixbuf) return nullptr;
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    std::size_t row_bytes = std::size_t(image.width) * 4;
    for (std::uint32_t row = 0; row < image.height; ++row) {
        // The rows of the Image are packed, while those of the pixbuf may be padded, hence the two
        // different row offsets.
        std::memcpy(pixels + std::size_t(row) * stride, image.rgba.data() + row * row_bytes, row_bytes);
    }
    constexpr int kIconSize = 16;
    if (image.width <= kIconSize && image.height <= kIconSize) return pixbuf;
    // The longer side becomes 16: 64 x 32 has a scale of 0.25 and gives 16 x 8.
    double scale = double(kIconSize) / std::max(image.width, image.height);
    // Adding 0.5 rounds to the nearest pixel, and the lower bound keeps thin images valid: 1000 x
    // 10 scales to a height of 0.16, which would round to 0.
    int width = std::max(1, static_cast<int>(image.width * scale + 0.5));
    int height = std::max(1, static_cast<int>(image.height * scale + 0.5));
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, width, height, GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    return scaled;
}

// Shows the dialog and returns at once; it is not waited for. Name and version fall back to the
// configuration, and the other fields are left out when not given.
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
        // GTK wants an array of C strings ending in null. The pointers borrow from
        // `about.authors`, which is enough because GTK copies the list during the call.
        std::vector<const gchar*> authors;
        for (const auto& author : about.authors) authors.push_back(author.c_str());
        authors.push_back(nullptr);
        gtk_about_dialog_set_authors(about_dialog, authors.data());
    }
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    // Any response, closing the dialog included, destroys it; nothing else here holds on to it.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

// The order of the checks follows what each item needs: Quit needs no window, About can do without
// one, and the rest need both the native window and the web view. If either is missing they do
// nothing.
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
    // A window that is not realized has no GdkWindow. Its state then counts as empty, so
    // Fullscreen would turn full screen on.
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
            // Maximize and Fullscreen are switches: chosen a second time, they restore the window.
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
        // Asks for closing as the window manager's close button does, so a handler of the window's
        // delete event can still refuse it.
        case Predefined::CloseWindow: gtk_window_close(native); break;
        default: break;
    }
}

// Runs for a chosen item. `data` is the Activation that build_gtk_item allocated, owned by the
// signal connection and not by this function.
void on_activate(GtkMenuItem* item, gpointer data) {
    auto* activation = static_cast<Activation*>(data);
    auto entry = activation->entry.lock();
    if (!entry) return;
    if (entry->item_kind == ItemKind::Predefined) {
        run_predefined(*activation->app, activation->window_label, *entry);
        return;
    }
    if (entry->item_kind == ItemKind::Check) {
        // GTK flips the widget before connected handlers run, so this reads the new state and
        // stores it in the entry, where is_checked and the next popup find it.
        entry->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
    }
    // The payload is JSON text, so the id is sent in quotes: save becomes "save".
    activation->app->emit_to(activation->window_label, "menu-event", nlohmann::json(entry->id).dump());
}

// Only draws the key beside the text; no shortcut is registered with the window. A text that
// cannot be read leaves the label without a key instead of failing the popup.
void show_accelerator(GtkWidget* label, std::string_view text) {
    if (text.empty() || !GTK_IS_ACCEL_LABEL(label)) return;
    auto accelerator = gtk_accelerator(text);
    if (!accelerator) return;
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accelerator->key, accelerator->modifiers);
}

// Declared ahead because items and menus build each other: a submenu item needs a whole menu.
GtkWidget* build_gtk_menu(Application& app, const std::string& label, const MenuEntry& menu);

// Makes the widget for one entry, or returns null for an entry that has no place in a menu here;
// build_gtk_menu skips those. Text, icon and states are copied into the widget. The common end
// sets accelerator, sensitivity and handler, so a case that returns early goes without them.
GtkWidget* build_gtk_item(Application& app, const std::string& label, const EntryPointer& entry) {
    GtkWidget* item = nullptr;
    std::string_view accelerator = entry->accelerator;
    switch (entry->item_kind) {
        // A top-level menu is never an item; nesting is done with a Submenu.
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
                    // The image widget takes its own reference, so the one from pixbuf_from_image
                    // is released right after.
                    gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbuf);
                    g_object_unref(pixbuf);
                }
            }
            // The space is reserved even without an icon, so the texts of icon items line up.
            gtk_widget_set_size_request(image, 16, 16);
            GtkWidget* text = gtk_accel_label_new(entry->text.c_str());
            gtk_label_set_xalign(GTK_LABEL(text), 0);
            gtk_widget_set_hexpand(text, TRUE);
            // The child of this item is the box, not the label, so the common code below could not
            // find the label. The accelerator is therefore set here and then cleared.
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
            if (!predefined_info(entry->predefined).shown) return nullptr;
            // A separator has no label, no action and no enabled state, so it is finished here.
            if (entry->predefined == Predefined::Separator) {
                item = gtk_separator_menu_item_new();
                gtk_widget_show(item);
                return item;
            }
            item = gtk_menu_item_new_with_label(entry->text.c_str());
            // Predefined items take their accelerator from the fixed table and not from the entry.
            accelerator = predefined_info(entry->predefined).accelerator;
            break;
    }
    // The child of an item made with a label is a GtkAccelLabel, which show_accelerator checks
    // before using it.
    show_accelerator(gtk_bin_get_child(GTK_BIN(item)), accelerator);
    gtk_widget_set_sensitive(item, entry->enabled);
    // A submenu item just opens its menu, so it gets no handler and sends no event.
    if (entry->item_kind != ItemKind::Submenu) {
        // The connection owns the Activation: the function given after it deletes it when the
        // handler goes away with the widget.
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

// Maps commands to methods that read their arguments, change MenuEntry data and return a Reply.
// Apart from the two kept menus below, the entries are reached through the resource table.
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
        // The kind is checked twice: the name must be a known one, and the entry found must really
        // be of it. All kinds share the C++ type MenuEntry, so the typed lookup alone would accept
        // a Submenu named as a Menu.
        auto kind = kind_from_name(kind_name);
        if (!kind) return make_error(unknown_kind_text(kind_name));
        auto entry = TRY(resource_table().get<MenuEntry>(rid, kind_name));
        if (entry->item_kind != *kind) return make_error(ResourceTable::wrong_kind_text(rid, entry->kind(), kind_name));
        return entry;
    }

    // The command's own entry, from its arguments `rid` and `kind`, which must
    // be of a kind that `allowed` accepts.
    static Result<EntryPointer> target(const Request& request, bool (*allowed)(ItemKind), std::string_view what) {
        // `allowed` is one of the has_... tests, so a command such as set_checked fails on an
        // entry without that property before it touches any field. `what` completes the error
        // text.
        auto rid = TRY(request.arg<std::uint32_t>("rid"));
        auto kind = TRY(request.arg<std::string>("kind"));
        auto entry = TRY(lookup(rid, kind));
        if (!allowed(entry->item_kind)) return make_error(with_article(entry->kind()) + " has no " + std::string(what));
        return entry;
    }

    static Result<EntryPointer> read_pair(const nlohmann::json& pair, const std::string& key, std::string_view name) {
        // Every part is tested before it is read, because the JSON library throws on a wrong type.
        // The upper bound keeps the cast from silently naming another rid: 4294967303 would become
        // 7.
        bool well_formed = pair.is_array() && pair.size() == 2 && pair[0].is_number_unsigned() &&
                           pair[0].get<std::uint64_t>() <= UINT32_MAX && pair[1].is_string();
        if (!well_formed) {
            return make_error(invalid_args_text(
                name, key, "invalid value: " + describe_json_value(pair) + ", expected an item as [rid, kind]"));
        }
        return lookup(static_cast<std::uint32_t>(pair[0].get<std::uint64_t>()), pair[1].get<std::string>());
    }

    // Items given to a command: [rid, kind] of existing ones, or the options
    // of new ones; one [rid, kind] alone is one item.
    Result<std::vector<EntryPointer>> read_items(const nlohmann::json& value, const std::string& key,
                                                 std::string_view name, int level, Created& created) {
        // Existing items are looked up, and new ones are built and also noted in `created`, so the
        // caller can register them later. The result keeps the order given; an empty array gives
        // no items.
        if (!value.is_array()) {
            return make_error(invalid_args_text(
                name, key, "invalid type: " + describe_json_value(value) + ", expected a sequence of items"));
        }
        // An element of a list is an array or an object, so a number in first place marks a lone
        // pair. [7, "Submenu"] is one item, while [[7, "Submenu"], [8, "Submenu"]] is two.
        if (value.size() == 2 && value[0].is_number())
            return std::vector<EntryPointer>{TRY(read_pair(value, key, name))};
        std::vector<EntryPointer> items;
        for (const auto& element : value) {
            if (element.is_array()) {
                items.push_back(TRY(read_pair(element, key, name)));
                continue;
            }
            if (!element.is_object()) {
                return make_error(
                    invalid_args_text(name, key,
                                      "invalid type: " + describe_json_value(element) +
                                          ", expected an item as [rid, kind] or the options of a new item"));
            }
            // The kind is inferred from the options unless they name one, which then wins.
            ItemKind kind = inferred_kind(element);
            if (element.contains("kind")) {
                auto named = TRY(read_arg<std::string>(element, key, "kind"));
                auto explicit_kind = kind_from_name(named);
                if (!explicit_kind) return make_error(unknown_kind_text(named));
                kind = *explicit_kind;
            }
            items.push_back(TRY(build(kind, element, key, level, created)));
        }
        return items;
    }

    // A new entry of `kind` from its options; its items sit one level lower.
    Result<EntryPointer> build(ItemKind kind, const nlohmann::json& options, const std::string& key, int level,
                               Created& created) {
        // build and read_items call each other for nested items, and this test bounds that
        // recursion. A command starts at level 1, so an entry at level kMaxMenuLevels is accepted
        // and its new children are refused.
        if (level > kMaxMenuLevels) {
            return make_error("menus nest more than " + std::to_string(kMaxMenuLevels) + " levels deep");
        }
        auto entry = std::make_shared<MenuEntry>(kind);
        // An empty id marks an entry that register_created has to name.
        entry->id = TRY(read_optional_arg<std::string>(options, key, "id")).value_or("");
        if (kind == ItemKind::Predefined) {
            auto item = TRY(read_arg<nlohmann::json>(options, key, "item"));
            TRY(read_predefined(*entry, item, key));
            // Set before the `text` option is read, so a text given by the page replaces the
            // standard one.
            entry->text = predefined_text(*entry, app_.context().config.product_name);
        }
        if (has_text(kind)) {
            if (auto text = TRY(read_optional_arg<std::string>(options, key, "text"))) entry->text = *text;
        }
        // Where the kind has these states, a new entry is enabled and unchecked unless the options
        // say otherwise.
        if (has_enabled(kind)) entry->enabled = TRY(read_optional_arg<bool>(options, key, "enabled")).value_or(true);
        if (has_checked(kind)) entry->checked = TRY(read_optional_arg<bool>(options, key, "checked")).value_or(false);
        if (has_accelerator(kind)) {
            auto accelerator = TRY(read_optional_arg<std::string>(options, key, "accelerator"));
            if (accelerator && !accelerator->empty()) {
                // Converted just to report a bad accelerator to the page now. The text is what is
                // stored, and show_accelerator converts it again at each popup.
                TRY(gtk_accelerator(*accelerator));
                entry->accelerator = *accelerator;
            }
        }
        if (has_icon(kind)) {
            if (auto icon = TRY(read_optional_arg<nlohmann::json>(options, key, "icon"))) {
                entry->icon = TRY(image_from_argument(*icon, key, "icon"));
            }
        }
        if (has_items(kind)) {
            // The children are built before they are placed, so a bad child ends the command
            // before this entry receives any.
            if (auto items = TRY(read_optional_arg<nlohmann::json>(options, key, "items"))) {
                auto children = TRY(read_items(*items, key, "items", level + 1, created));
                TRY(place(entry, children, 0));
            }
        }
        // Reached only when all options were good. Children have been noted before their parent.
        created.push_back(entry);
        return entry;
    }

    // ---- changing menus

    Reply add_items(const Request& request, std::optional<std::size_t> position) {
        auto menu = TRY(target(request, has_items, "items"));
        std::size_t at = position.value_or(menu->items.size());
        auto value = TRY(request.arg<nlohmann::json>("items"));
        Created created;
        auto items = TRY(read_items(value, request.key, "items", 1, created));
        // Placing comes before registering: if place refuses the items, the new ones are dropped
        // with `created` and never get a rid.
        TRY(place(menu, items, at));
        register_created(created);
        return nullptr;
    }

    // ---- commands

    Reply create(const Request& request) {
        auto kind_name = TRY(request.arg<std::string>("kind"));
        auto kind = kind_from_name(kind_name);
        if (!kind) return make_error(unknown_kind_text(kind_name));
        // Missing options count as an empty object, so every option takes its default.
        nlohmann::json given = TRY(request.optional_arg<nlohmann::json>("options")).value_or(nlohmann::json::object());
        if (!given.is_object()) {
            return make_error(invalid_args_text("options", request.key,
                                                "invalid type: " + describe_json_value(given) + ", expected a map"));
        }
        Created created;
        auto entry = TRY(build(*kind, given, request.key, 1, created));
        register_created(created);
        // The reply is made after registration, since rid and a generated id exist only from then
        // on.
        return nlohmann::json::array({entry->rid, entry->id});
    }

    Reply create_default(const Request&) {
        Created created;
        auto menu = make_default_menu(app_.context().config.product_name, created);
        // Gives the default menu its rid, so it has to come before the reply.
        register_created(created);
        return nlohmann::json::array({menu->rid, menu->id});
    }

    Reply append(const Request& request) { return add_items(request, std::nullopt); }
    Reply prepend(const Request& request) { return add_items(request, 0); }

    Reply insert(const Request& request) {
        auto menu = TRY(target(request, has_items, "items"));
        auto position = TRY(request.arg<std::uint32_t>("position"));
        std::size_t size = menu->items.size();
        // A position equal to the size is allowed and appends: with 3 items, 0 to 3 are good and 4
        // is refused.
        if (position > size) {
            return make_error("position " + std::to_string(position) + " is past the end of the menu, which has " +
                              std::to_string(size) + " items");
        }
        return add_items(request, position);
    }

    Reply remove(const Request& request) {
        auto menu = TRY(target(request, has_items, "items"));
        auto pair = TRY(request.arg<nlohmann::json>("item"));
        auto item = TRY(read_pair(pair, request.key, "item"));
        auto& items = menu->items;
        // Compares pointers, so it looks for this very entry and not for one with the same id or
        // text.
        auto found = std::find(items.begin(), items.end(), item);
        if (found == items.end()) return make_error("the item is not in this menu");
        take_at(menu, static_cast<std::size_t>(found - items.begin()));
        return nullptr;
    }

    Reply remove_at(const Request& request) {
        auto menu = TRY(target(request, has_items, "items"));
        auto position = TRY(request.arg<std::uint32_t>("position"));
        // Unlike `insert`, a position past the end is answered with null and is no error. The test
        // also keeps take_at within the list.
        if (position >= menu->items.size()) return nullptr;
        return handle_json(take_at(menu, position));
    }

    Reply items(const Request& request) {
        auto menu = TRY(target(request, has_items, "items"));
        nlohmann::json list = nlohmann::json::array();
        // Goes through handle_json, so every item listed can be used by the page afterwards.
        for (const auto& item : menu->items) list.push_back(handle_json(item));
        return list;
    }

    Reply get(const Request& request) {
        auto menu = TRY(target(request, has_items, "items"));
        auto id = TRY(request.arg<std::string>("id"));
        auto found = find_by_id(*menu, id);
        // An id that is not found is answered with null, not with an error.
        if (!found) return nullptr;
        return handle_json(found);
    }

    Reply text(const Request& request) { return nlohmann::json(TRY(target(request, has_text, "text"))->text); }

    Reply set_text(const Request& request) {
        auto entry = TRY(target(request, has_text, "text"));
        // The entry may be shared by several menus, so the new text shows in each of them when
        // next popped up.
        entry->text = TRY(request.arg<std::string>("text"));
        return nullptr;
    }

    Reply is_enabled(const Request& request) {
        return nlohmann::json(TRY(target(request, has_enabled, "enabled state"))->enabled);
    }

    Reply set_enabled(const Request& request) {
        auto entry = TRY(target(request, has_enabled, "enabled state"));
        entry->enabled = TRY(request.arg<bool>("enabled"));
        return nullptr;
    }

    Reply is_checked(const Request& request) {
        return nlohmann::json(TRY(target(request, has_checked, "checked state"))->checked);
    }

    Reply set_checked(const Request& request) {
        auto entry = TRY(target(request, has_checked, "checked state"));
        entry->checked = TRY(request.arg<bool>("checked"));
        return nullptr;
    }

    // null, or an empty text, takes the accelerator away.
    Reply set_accelerator(const Request& request) {
        auto entry = TRY(target(request, has_accelerator, "accelerator"));
        std::string text = TRY(request.optional_arg<std::string>("accelerator")).value_or("");
        // Checked before it is stored, so a bad accelerator leaves the old one in place.
        if (!text.empty()) TRY(gtk_accelerator(text));
        entry->accelerator = text;
        return nullptr;
    }

    // The icon: an image's rid or image bytes; null takes it away.
    Reply set_icon(const Request& request) {
        auto entry = TRY(target(request, has_icon, "icon"));
        auto icon = TRY(request.optional_arg<nlohmann::json>("icon"));
        if (!icon) {
            entry->icon = nullptr;
            return nullptr;
        }
        // The entry shares the Image with the resource table and keeps it alive by itself. If the
        // argument is refused, the old icon stays.
        entry->icon = TRY(image_from_argument(*icon, request.key, "icon"));
        return nullptr;
    }

    // Without the argument the window is the one the call came from. A label that is unknown and a
    // window whose native part is gone give different errors.
    Result<std::shared_ptr<Window>> named_window(const Request& request, std::string_view name) {
        auto label = TRY(request.optional_arg<std::string>(name));
        auto window = app_.find_window(label.value_or(request.call.window_label));
        if (!window) return make_error("window not found");
        if (!window->native_window()) return make_error(Window::kClosed);
        return window;
    }

    // Checks window, position and size of the menu first and builds widgets after that, so an
    // early error leaves nothing to clean up. The reply comes when the menu has opened; the choice
    // follows later as an event.
    Reply popup(const Request& request) {
        auto menu = TRY(target(request, has_items, "items"));
        auto window = TRY(named_window(request, "window"));
        GtkWidget* toplevel = GTK_WIDGET(window->native_window());
        GdkWindow* gdk_window = gtk_widget_get_window(toplevel);
        // GTK opens a popup relative to a window on screen, so a hidden or unrealized one is
        // refused.
        if (!gdk_window || !gtk_widget_get_mapped(toplevel)) return make_error("the window is not shown");
        auto at = TRY(request.optional_arg<nlohmann::json>("at"));
        auto point = TRY(read_popup_point(at, request.key, gtk_widget_get_scale_factor(toplevel)));
        // Counted on the plain data, before any widget is made for a menu that is too large.
        if (count_shown(*menu, kMaxShownItems) > kMaxShownItems) {
            return make_error("the menu has more than " + std::to_string(kMaxShownItems) + " items to show");
        }
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(toplevel));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        // A rectangle of one pixel stands for the point. A given point wins, then the pointer's
        // place relative to the window, and with neither it stays at the top left corner.
        GdkRectangle rect{0, 0, 1, 1};
        if (point) {
            rect.x = point->x;
            rect.y = point->y;
        } else if (pointer) {
            gdk_window_get_device_position(gdk_window, pointer, &rect.x, &rect.y, nullptr);
        }

        // The label goes into every Activation, so events reach the window the menu was opened on,
        // which may differ from the calling one.
        GtkWidget* gtk_menu = build_gtk_menu(app_, window->label(), *menu);
        gtk_menu_attach_to_widget(GTK_MENU(gtk_menu), toplevel, nullptr);
        // Destroyed once closed, after the activated item (if any) has run:
        // GTK closes a menu before it activates the item.
        g_signal_connect(gtk_menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                             // The idle source holds its own reference, so the menu's memory stays
                             // valid until the callback has run, even if the menu was destroyed in
                             // the meantime.
                             g_idle_add_full(
                                 G_PRIORITY_DEFAULT_IDLE,
                                 +[](gpointer data) -> gboolean {
                                     gtk_widget_destroy(GTK_WIDGET(data));
                                     // Removes the source after one run.
                                     return G_SOURCE_REMOVE;
                                 },
                                 g_object_ref(shell), g_object_unref);
                         }),
                         nullptr);
        // A command from a page comes with no input event of its own, and GTK
        // wants one to know which device opens the menu, and when.
        GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
        // gdk_event_free releases the event's window, so the event needs a reference of its own.
        trigger->button.window = GDK_WINDOW(g_object_ref(gdk_window));
        trigger->button.send_event = TRUE;
        trigger->button.time = focus_timestamp(GTK_WINDOW(toplevel));
        trigger->button.x = rect.x;
        trigger->button.y = rect.y;
        if (pointer) gdk_event_set_device(trigger, pointer);
        // Both anchors are the top left corner, so the menu opens to the right of and below the
        // point; GTK moves it where the screen leaves no room.
        gtk_menu_popup_at_rect(GTK_MENU(gtk_menu), gdk_window, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                               trigger);
        gdk_event_free(trigger);
        // The popup call returns no result, so visibility tells whether the menu opened. One that
        // did not is destroyed at once.
        if (!gtk_widget_get_visible(gtk_menu)) {
            gtk_widget_destroy(gtk_menu);
            return make_error("the menu could not be shown");
        }
        return nullptr;
    }

    static Result<EntryPointer> top_menu(const Request& request) {
        // The kind is fixed, so the page sends just a rid, and the rid of a Submenu is refused.
        return lookup(TRY(request.arg<std::uint32_t>("rid")), "Menu");
    }

    Reply set_as_app_menu(const Request& request) {
        app_menu_ = TRY(top_menu(request));
        return nullptr;
    }

    Reply set_as_window_menu(const Request& request) {
        auto menu = TRY(top_menu(request));
        auto window = TRY(named_window(request, "window"));
        // Entries of windows that no longer exist are dropped whenever a menu is set, which keeps
        // the map from growing with every label ever used.
        std::erase_if(window_menus_, [this](const auto& kept) { return !app_.find_window(kept.first); });
        // A second menu for the same window replaces the first.
        window_menus_[window->label()] = menu;
        return nullptr;
    }

    // The help and window menus of macOS's menu bar: nothing to do here.
    Reply macos_only(const Request& request) {
        // The rid is still checked, so a wrong one fails here too instead of passing unnoticed.
        TRY(lookup(TRY(request.arg<std::uint32_t>("rid")), "Submenu"));
        return nullptr;
    }

    Application& app_;
    // Null until a page sets it. The shared pointer keeps the menu alive even when the resource
    // table lets go of it.
    EntryPointer app_menu_;
    // The kept menu of each window, by window label.
    std::map<std::string, EntryPointer> window_menus_;
};

}  // namespace

std::unique_ptr<CorePlugin> make_menu_plugin(Application& app) { return std::make_unique<MenuPlugin>(app); }

}  // namespace webframe
