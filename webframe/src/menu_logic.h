// The rules of the core plugin "menu" (private), without GTK: the item
// tree, its kinds and predefined items, the nesting limits, and accelerator
// texts. The plugin (plugin_menu.cc) serves the commands over these and
// makes GTK widgets from the tree only when a menu pops up.
//
// A menu is a tree of plain data that may share items: an item may stand in
// several menus, and each entry records the menus it stands in. The tree
// never holds a cycle, nests at most kMaxMenuLevels levels, and changes all
// or nothing (place()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resources.h"
#include "webframe/result.h"

namespace webframe {

// How deep menus may nest (a menu counts as one level, each submenu as
// another), and how many items one popup may show. Both keep a page from
// making work without end out of a few calls.
inline constexpr int kMaxMenuLevels = 32;
inline constexpr int kMaxShownItems = 4096;

enum class ItemKind { Menu, MenuItem, Submenu, Check, Icon, Predefined };

// The kind as pages name it ("MenuItem").
std::string_view kind_name(ItemKind kind);
std::optional<ItemKind> kind_from_name(std::string_view name);
// "unknown menu item kind `{name}`, expected one of Menu, MenuItem, ..."
std::string unknown_kind_text(std::string_view name);

// What each kind holds.
bool has_items(ItemKind kind);
bool has_text(ItemKind kind);
bool has_enabled(ItemKind kind);
bool has_checked(ItemKind kind);
bool has_accelerator(ItemKind kind);
bool has_icon(ItemKind kind);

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
    std::string_view name;         // as pages name it ("SelectAll")
    std::string_view text;         // its label ("Select All")
    std::string_view accelerator;  // shown beside it ("Ctrl+A"); empty for none
    bool shown;                    // false for items that only macOS has
};

const PredefinedInfo& predefined_info(Predefined item);

// What the predefined About item shows; the application's own name and
// version stand in for those not given.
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
    std::string_view kind() const override { return kind_name(item_kind); }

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

// Reads a predefined item into `entry`: its name ("Copy"), or {"About": null
// or {name, version, comments, copyright, website, authors}}. Errors name the
// argument "item" of the command `command`.
Status read_predefined(MenuEntry& entry, const nlohmann::json& value, std::string_view command);

// The label of a predefined item; "About {name}" for About, with the
// application's name where the item names none.
std::string predefined_text(const MenuEntry& entry, std::string_view product_name);

// The kind of a new item whose options name none: Predefined with "item",
// Submenu with "items", Check with "checked", Icon with "icon", else MenuItem.
ItemKind inferred_kind(const nlohmann::json& options);

// Puts `items` into `menu` at `position` (at most its size), all or none:
// refused when an item is a Menu, would stand inside itself, or would nest
// deeper than kMaxMenuLevels.
Status place(const EntryPointer& menu, const std::vector<EntryPointer>& items, std::size_t position);
// Takes the item at `position` (below the menu's size) out of `menu`.
EntryPointer take_at(const EntryPointer& menu, std::size_t position);

// The first item with `id` at or below `menu`: depth first, a menu's own
// items before their items.
EntryPointer find_by_id(const MenuEntry& menu, const std::string& id);

// How many items a popup of `menu` would show, counted up to just past
// `budget`.
int count_shown(const MenuEntry& menu, int budget);

// The usual application menu: File, Edit, View, Window and Help of
// predefined items. Every entry made is added to `created`, the menu first.
EntryPointer make_default_menu(std::string_view product_name, std::vector<EntryPointer>& created);

// Where a popup opens, in logical pixels of the window.
struct PopupPoint {
    int x = 0;
    int y = 0;
};

// Reads the argument `at` of `command`: absent (nothing) or {x, y} in
// logical pixels, {"Logical": {x, y}}, or {"Physical": {x, y}} divided by the
// window's `scale`. Coordinates beyond the range of int are held at its ends.
Result<std::optional<PopupPoint>> read_popup_point(const std::optional<nlohmann::json>& at, std::string_view command,
                                                   int scale);

// Accelerators: modifiers and one key joined by "+" ("CmdOrCtrl+Shift+S",
// "Alt++"). Names are read without regard to case.
enum Modifier : unsigned {
    kControlModifier = 1U << 0,  // CmdOrCtrl, CommandOrControl, Ctrl, Control, ...
    kSuperModifier = 1U << 1,    // Cmd, Command, Super, Meta
    kAltModifier = 1U << 2,      // Alt, Option
    kShiftModifier = 1U << 3,
};

struct AcceleratorKey {
    // A printable character (" " to "~"; letters lower-cased), for the key
    // that types it, or a key by the name the X key symbols give it ("Return",
    // "Page_Up", "F5", or the page's own text for names this reader does not
    // know, which the window system may still know).
    enum class Form { Character, Name };
    Form form = Form::Character;
    char32_t character = 0;
    std::string name;
};

struct Accelerator {
    unsigned modifiers = 0;  // Modifier bits
    AcceleratorKey key;
};

// The accelerator `text` names, or "invalid accelerator `{text}`: {why}".
Result<Accelerator> parse_accelerator(std::string_view text);
// "invalid accelerator `{text}`: unknown key `{key}`", for a key name that
// the window system does not know either.
std::string unknown_key_text(std::string_view text, std::string_view key);

}  // namespace webframe
