/*
 * Holds the menu tree and its rules apart from any widget: reading predefined items and popup
 * positions, adding and removing entries, searching, counting and parsing accelerators. An entry
 * can stand in several menus, so menus own their items through shared pointers while items point
 * back through weak ones, and both lists have to change together. place() checks depth and cycles
 * before it touches either list, and the recursive walks rely on there being no cycle to come to
 * an end. Helpers that could meet a shared entry by many paths carry a memo or a set of seen
 * entries for one call. Text from pages becomes enum values through tables indexed by those enums,
 * and failures come back as error texts.
 */
#include "menu_logic.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "webframe/args.h"

namespace webframe {
namespace {

// Indexed by the number of ItemKind in both directions, so the names must stand in the order of
// that enum.
constexpr std::array<std::string_view, 6> kKindNames = {"Menu", "MenuItem", "Submenu", "Check", "Icon", "Predefined"};

// Row n describes the Predefined value n: read_predefined() casts a row's index to the enum and
// predefined_info() indexes by it. A row added, moved or removed here needs the same change in the
// enum, or names would select other items.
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

// Built from the table, so the list in the error text follows any change to the rows.
std::string predefined_variants() {
    std::string names;
    for (const auto& item : kPredefined) {
        if (!names.empty()) names += ", ";
        names += item.name;
    }
    return names;
}

std::string nesting_text() { return "menus nest more than " + std::to_string(kMaxMenuLevels) + " levels deep"; }

// Levels of menus at and below `entry` (1 for an item without items).
int height(const MenuEntry& entry, std::unordered_map<const MenuEntry*, int>& memo) {
    // A submenu shared by several menus is measured once per memo. Without this, menus that each
    // hold the next one twice would double the work at every level.
    if (auto it = memo.find(&entry); it != memo.end()) return it->second;
    int deepest = 0;
    for (const auto& item : entry.items) deepest = std::max(deepest, height(*item, memo));
    // The memo is written after the recursion and looked up afresh, since the calls below may have
    // inserted and rehashed it. A submenu holding just one plain item gives 1 + 1 = 2.
    return memo[&entry] = deepest + 1;
}

// Levels of menus above `entry`.
int depth_above(const MenuEntry& entry, std::unordered_map<const MenuEntry*, int>& memo) {
    if (auto it = memo.find(&entry); it != memo.end()) return it->second;
    int deepest = 0;
    for (const auto& weak : entry.parents) {
        // A parent that no longer exists fails to lock and adds no depth. With several parents the
        // deepest counts: an entry standing both in a root menu (0 + 1) and in a submenu of a root
        // (1 + 1) has depth 2.
        if (auto parent = weak.lock()) deepest = std::max(deepest, depth_above(*parent, memo) + 1);
    }
    return memo[&entry] = deepest;
}

// Looks strictly below `menu`; place() compares the entry itself separately.
bool contains(const MenuEntry& menu, const MenuEntry* wanted, std::unordered_set<const MenuEntry*>& seen) {
    for (const auto& item : menu.items) {
        if (item.get() == wanted) return true;
        // An entry already seen was searched before without success, so its items are skipped. The
        // comparison with `wanted` comes first and needs no such mark.
        if (!seen.insert(item.get()).second) continue;
        if (contains(*item, wanted, seen)) return true;
    }
    return false;
}

// Two passes give a menu's own items precedence: an id on the last direct item wins over the same
// id inside the first submenu.
EntryPointer find_by_id(const MenuEntry& menu, const std::string& id, std::unordered_set<const MenuEntry*>& seen) {
    for (const auto& item : menu.items) {
        if (item->id == id) return item;
    }
    for (const auto& item : menu.items) {
        // Only entries with items are marked as seen, because the others have nothing below them
        // to search twice.
        if (item->items.empty() || !seen.insert(item.get()).second) continue;
        if (auto found = find_by_id(*item, id, seen)) return found;
    }
    return nullptr;
}

// ------------------------------------------------------------------ accelerators

std::string lowered(std::string_view text) {
    std::string result(text);
    // tolower() is undefined for negative values other than EOF, and a plain char may be negative
    // for bytes from 0x80 up, hence the cast to unsigned char.
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// Several spellings share one bit, so "Ctrl+Control" sets the same modifier twice without effect.
// Keys of the map must be lower case, since the token is lowered before the lookup.
std::optional<unsigned> modifier_from_name(std::string_view token) {
    static const std::unordered_map<std::string, unsigned> modifiers = {
        {"cmdorctrl", kControlModifier},
        {"commandorcontrol", kControlModifier},
        {"cmdorcontrol", kControlModifier},
        {"commandorctrl", kControlModifier},
        {"ctrl", kControlModifier},
        {"control", kControlModifier},
        {"cmd", kSuperModifier},
        {"command", kSuperModifier},
        {"super", kSuperModifier},
        {"meta", kSuperModifier},
        {"alt", kAltModifier},
        {"option", kAltModifier},
        {"shift", kShiftModifier},
    };
    auto it = modifiers.find(lowered(token));
    if (it == modifiers.end()) return std::nullopt;
    return it->second;
}

AcceleratorKey character_key(char c) {
    // Passing through unsigned char keeps a negative char from being sign-extended into a huge
    // char32_t.
    return AcceleratorKey{AcceleratorKey::Form::Character, static_cast<char32_t>(static_cast<unsigned char>(c)), {}};
}

AcceleratorKey named_key(std::string name) { return AcceleratorKey{AcceleratorKey::Form::Name, 0, std::move(name)}; }

// The key a token names, or nothing for a single character that no key types.
std::optional<AcceleratorKey> key_from_token(std::string_view token) {
    // Keys are lower case for the lookup, and the values keep the exact case of the X key symbol
    // names.
    static const std::unordered_map<std::string, std::string_view> named = {
        {"space", "space"},         {"tab", "Tab"},        {"enter", "Return"},
        {"return", "Return"},       {"escape", "Escape"},  {"esc", "Escape"},
        {"backspace", "BackSpace"}, {"delete", "Delete"},  {"insert", "Insert"},
        {"home", "Home"},           {"end", "End"},        {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"},  {"up", "Up"},          {"arrowup", "Up"},
        {"down", "Down"},           {"arrowdown", "Down"}, {"left", "Left"},
        {"arrowleft", "Left"},      {"right", "Right"},    {"arrowright", "Right"},
        {"plus", "plus"},           {"minus", "minus"},
    };
    // The size is in bytes. A lone printable ASCII character stands for itself, so " " becomes a
    // Character key while "Space" becomes a Name key, and "S" and "s" give the same key.
    if (token.size() == 1) {
        auto c = static_cast<unsigned char>(token.front());
        if (c < 0x20 || c > 0x7e) return std::nullopt;
        return character_key(static_cast<char>(std::tolower(c)));
    }
    std::string name = lowered(token);
    if (auto it = named.find(name); it != named.end()) return named_key(std::string(it->second));
    if (name.size() >= 2 && name.size() <= 3 && name.front() == 'f') {
        int number = std::atoi(name.c_str() + 1);
        // atoi() stops at the first character that is no digit and gives 0 if there is none, so
        // the number is written back and compared: "f05" gives 5, and "5" is not "05". "F12"
        // passes, while "F25" is out of range and goes on to the end as an unknown name.
        if (number >= 1 && number <= 24 && std::to_string(number) == name.substr(1)) {
            return named_key("F" + std::to_string(number));
        }
    }
    // "KeyA", "Digit1": the names of physical keys in web pages' events.
    if (name.size() == 4 && name.starts_with("key") && std::isalpha(static_cast<unsigned char>(name[3]))) {
        return character_key(name[3]);
    }
    if (name.size() == 6 && name.starts_with("digit") && std::isdigit(static_cast<unsigned char>(name[5]))) {
        return character_key(name[5]);
    }
    // Names not recognised above keep the case the page used, so the returned key says nothing
    // about whether such a key exists.
    return named_key(std::string(token));
}

std::string invalid_accelerator_text(std::string_view text, std::string_view why) {
    return "invalid accelerator `" + std::string(text) + "`: " + std::string(why);
}

}  // namespace

// Needs a valid ItemKind, as the index is not checked.
std::string_view kind_name(ItemKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// The match is exact, including case: "MenuItem" is found and "menuitem" is not.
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

bool has_items(ItemKind kind) { return kind == ItemKind::Menu || kind == ItemKind::Submenu; }
bool has_text(ItemKind kind) { return kind != ItemKind::Menu; }
bool has_enabled(ItemKind kind) { return kind != ItemKind::Menu && kind != ItemKind::Predefined; }
bool has_checked(ItemKind kind) { return kind == ItemKind::Check; }
// Predefined items are left out because their accelerator comes from the kPredefined table, not
// from the entry.
bool has_accelerator(ItemKind kind) {
    return kind == ItemKind::MenuItem || kind == ItemKind::Check || kind == ItemKind::Icon;
}
bool has_icon(ItemKind kind) { return kind == ItemKind::Icon; }

const PredefinedInfo& predefined_info(Predefined item) { return kPredefined[static_cast<std::size_t>(item)]; }

// Takes the name first, then looks at what came with it. `entry` is filled in step by step, so
// after an error it may already hold the new predefined value and some of the About fields.
Status read_predefined(MenuEntry& entry, const nlohmann::json& value, std::string_view command) {
    std::string name;
    const nlohmann::json* metadata = nullptr;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1) {
        name = value.begin().key();
        metadata = &value.begin().value();
    } else {
        return make_error(invalid_args_text(
            "item", command,
            "invalid type: " + describe_json_value(value) + ", expected the name of a predefined item"));
    }
    std::optional<Predefined> found;
    for (std::size_t i = 0; i < kPredefined.size(); ++i) {
        if (kPredefined[i].name == name) found = static_cast<Predefined>(i);
    }
    if (!found) {
        return make_error(invalid_args_text(
            "item", command, "unknown variant `" + name + "`, expected one of " + predefined_variants()));
    }
    entry.predefined = *found;
    // A bare name and a null value mean the same: {"Copy": null} reads like "Copy". {"Copy": {}}
    // is refused below, since About alone takes an object.
    if (!metadata || metadata->is_null()) return {};
    if (*found != Predefined::About || !metadata->is_object()) {
        return make_error(invalid_args_text(
            "item", command, "invalid type: " + describe_json_value(*metadata) + " for the predefined item " + name));
    }
    struct Field {
        const char* name;
        std::optional<std::string>* target;
    };
    // Each row pairs a JSON key with the field it fills, so another optional text needs one more
    // row here. A key that is absent leaves its target empty rather than keeping an older value.
    for (Field field : {Field{"name", &entry.about.name}, Field{"version", &entry.about.version},
                        Field{"comments", &entry.about.comments}, Field{"copyright", &entry.about.copyright},
                        Field{"website", &entry.about.website}}) {
        *field.target = TRY(read_optional_arg<std::string>(*metadata, command, field.name));
    }
    auto authors = TRY(read_optional_arg<std::vector<std::string>>(*metadata, command, "authors"));
    entry.about.authors = authors.value_or(std::vector<std::string>());
    return {};
}

std::string predefined_text(const MenuEntry& entry, std::string_view product_name) {
    if (entry.predefined == Predefined::About) {
        // Falls back to the product name only if no name was given; an empty name that was given
        // is used as it is.
        return "About " + entry.about.name.value_or(std::string(product_name));
    }
    return std::string(predefined_info(entry.predefined).text);
}

ItemKind inferred_kind(const nlohmann::json& options) {
    // The order decides when several keys are present: options with both "items" and "icon" make a
    // Submenu. Only the presence of a key counts here, not its value.
    if (options.contains("item")) return ItemKind::Predefined;
    if (options.contains("items")) return ItemKind::Submenu;
    if (options.contains("checked")) return ItemKind::Check;
    if (options.contains("icon")) return ItemKind::Icon;
    return ItemKind::MenuItem;
}

// Every item is checked before the first change, which makes the call all or nothing. Checking
// them one at a time is enough, because none of them contains `menu` and so inserting one cannot
// alter the height of another.
Status place(const EntryPointer& menu, const std::vector<EntryPointer>& items, std::size_t position) {
    // The memos stay valid through the loop because the tree does not change until it ends. They
    // must not outlive this call.
    std::unordered_map<const MenuEntry*, int> heights;
    std::unordered_map<const MenuEntry*, int> depths;
    int above = depth_above(*menu, depths);
    for (const auto& item : items) {
        if (item->item_kind == ItemKind::Menu) return make_error("a Menu cannot be an item of another menu");
        std::unordered_set<const MenuEntry*> seen;
        // Both tests are needed, since contains() does not compare its starting entry. A cycle let
        // through here would make height(), depth_above() and count_shown() recurse without end.
        if (item == menu || contains(*item, menu.get(), seen)) {
            return make_error("a submenu cannot be put inside itself");
        }
        // Levels above, the menu itself and the item's own levels add up. For a root menu that is
        // 0 + 1 + 31 = 32 at the limit, so an item of height 32 is refused there.
        if (above + 1 + height(*item, heights) > kMaxMenuLevels) return make_error(nesting_text());
    }
    menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(position), items.begin(), items.end());
    // One back link for each place, so an item listed twice in `items` gets two, matching its two
    // places in the menu.
    for (const auto& item : items) item->parents.push_back(menu);
    return {};
}

// Undoes one placement: one position in the menu and one back link go, and the entry itself is
// handed to the caller.
EntryPointer take_at(const EntryPointer& menu, std::size_t position) {
    // This copy keeps the entry alive when the menu held the last owning pointer to it.
    EntryPointer item = menu->items[position];
    menu->items.erase(menu->items.begin() + static_cast<std::ptrdiff_t>(position));
    auto& parents = item->parents;
    // Links to menus that have since been destroyed are cleared out here as well, so they don't
    // pile up.
    std::erase_if(parents, [](const std::weak_ptr<MenuEntry>& parent) { return parent.expired(); });
    auto place = std::find_if(parents.begin(), parents.end(),
                              [&menu](const std::weak_ptr<MenuEntry>& parent) { return parent.lock() == menu; });
    // Only one link is erased, because the item may stand in this menu at other positions too.
    if (place != parents.end()) parents.erase(place);
    return item;
}

EntryPointer find_by_id(const MenuEntry& menu, const std::string& id) {
    // A fresh set for each search, shared by all levels of the recursion.
    std::unordered_set<const MenuEntry*> seen;
    return find_by_id(menu, id, seen);
}

// A shared item counts once for every place it would appear, so no seen set is used. The budget
// bounds the work instead: submenus that hold each other twice could otherwise double the count at
// every level.
int count_shown(const MenuEntry& menu, int budget) {
    int count = 0;
    for (const auto& item : menu.items) {
        if (++count > budget) return count;
        // The submenu gets only what is left. With a budget of 3 and two submenus of two items
        // each, the first brings the count to 1 + 2 = 3 and the second makes it 4, which ends the
        // count.
        count += count_shown(*item, budget - count);
    }
    return count;
}

EntryPointer make_default_menu(std::string_view product_name, std::vector<EntryPointer>& created) {
    // Each entry is recorded as soon as it exists, so the order of `created` follows the order of
    // the make() calls.
    auto make = [&created](ItemKind kind, std::string text) {
        auto entry = std::make_shared<MenuEntry>(kind);
        entry->text = std::move(text);
        created.push_back(entry);
        return entry;
    };
    // Links both directions without the checks of place(): the entries are new, can form no cycle
    // and reach just three levels.
    auto adopt = [](const EntryPointer& menu, const EntryPointer& child) {
        menu->items.push_back(child);
        child->parents.push_back(menu);
    };
    auto submenu = [&](std::string text, std::initializer_list<Predefined> items) {
        auto entry = make(ItemKind::Submenu, std::move(text));
        for (Predefined item : items) {
            auto child = make(ItemKind::Predefined, "");
            child->predefined = item;
            // The label depends on the predefined value, so that has to be set first.
            child->text = predefined_text(*child, product_name);
            adopt(entry, child);
        }
        return entry;
    };
    // Made before the submenus so that it comes first in `created`.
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
        adopt(menu, child);
    }
    return menu;
}

Result<std::optional<PopupPoint>> read_popup_point(const std::optional<nlohmann::json>& at, std::string_view command,
                                                   int scale) {
    if (!at) return std::optional<PopupPoint>();
    // Points into `at` and moves inward past a wrapper, while `at` itself stays whole for the
    // error text.
    const nlohmann::json* point = &*at;
    double divisor = 1;
    // Both tests on the wrapper matter: an object with further keys is read as a plain position,
    // and contains() must hold before the key is read, since operator[] on a const object needs an
    // existing key.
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
            "at", command, "invalid value: " + describe_json_value(*at) + ", expected a position {x, y}"));
    }
    // Converting a double outside the range of int is undefined: hold it at the ends first.
    auto pixels = [divisor](const nlohmann::json& value) {
        // Fractions are cut towards zero: a physical 301 at scale 2 is 150.5 and gives 150, and -3
        // gives -1.
        double logical = std::trunc(value.get<double>() / divisor);
        return static_cast<int>(
            std::clamp(logical, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
    };
    return std::optional<PopupPoint>(PopupPoint{pixels((*point)["x"]), pixels((*point)["y"])});
}

// Splits off the key at the last "+", then reads the rest as modifiers from left to right.
// "CmdOrCtrl+Shift+S" gives the key "s" and the bits 1 | 8 = 9.
Result<Accelerator> parse_accelerator(std::string_view text) {
    std::string_view rest = text;
    std::string_view key_token;
    // The plus sign is both separator and key, so a "+" at the end needs its own case: "Alt++"
    // leaves "Alt" as the modifiers. min() covers the text "+", which has one character to remove
    // rather than two.
    if (rest == "+" || rest.ends_with("++")) {
        key_token = "+";
        rest.remove_suffix(std::min<std::size_t>(rest.size(), 2));
    } else {
        std::size_t plus = rest.rfind('+');
        key_token = plus == std::string_view::npos ? rest : rest.substr(plus + 1);
        rest = plus == std::string_view::npos ? std::string_view() : rest.substr(0, plus);
    }
    // Reached by an empty text and by one that ends in a single "+", such as "Ctrl+".
    if (key_token.empty()) return make_error(invalid_accelerator_text(text, "it names no key"));
    Accelerator accelerator;
    while (!rest.empty()) {
        std::size_t plus = rest.find('+');
        // Without another "+" the length is npos, and substr() then takes everything that is left.
        std::string_view token = rest.substr(0, plus);
        rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
        if (token.empty()) return make_error(invalid_accelerator_text(text, "two \"+\" in a row"));
        auto modifier = modifier_from_name(token);
        if (!modifier)
            return make_error(invalid_accelerator_text(text, "unknown modifier `" + std::string(token) + "`"));
        accelerator.modifiers |= *modifier;
    }
    // Must come before key_from_token(), which passes unknown names through: "Ctrl+Shift" would
    // otherwise become Ctrl with a key named "Shift".
    if (modifier_from_name(key_token)) return make_error(invalid_accelerator_text(text, "it names no key"));
    auto key = key_from_token(key_token);
    // Only a single byte outside the printable ASCII range gets here; longer unknown names come
    // back as Name keys.
    if (!key) return make_error(unknown_key_text(text, key_token));
    accelerator.key = std::move(*key);
    return accelerator;
}

std::string unknown_key_text(std::string_view text, std::string_view key) {
    return invalid_accelerator_text(text, "unknown key `" + std::string(key) + "`");
}

}  // namespace webframe
