#include "../../webframe/src/menu_logic.h"
#include "webframe/args.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <climits>

namespace {

using webframe::AcceleratorKey;
using webframe::EntryPointer;
using webframe::ItemKind;
using webframe::MenuEntry;
using webframe::Predefined;

EntryPointer entry(ItemKind kind, std::string id = "") {
    auto made = std::make_shared<MenuEntry>(kind);
    made->id = std::move(id);
    return made;
}

// The menu's item ids, in order.
std::vector<std::string> ids(const MenuEntry& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items) out.push_back(item->id);
    return out;
}

// ------------------------------------------------------------------ accelerators

constexpr unsigned kCtrl = webframe::kControlModifier;
constexpr unsigned kSuper = webframe::kSuperModifier;
constexpr unsigned kAlt = webframe::kAltModifier;
constexpr unsigned kShift = webframe::kShiftModifier;

TEST(MenuAccelerator, ModifiersAndKey) {
    struct Case {
        std::string text;
        unsigned modifiers;
        AcceleratorKey::Form form;
        char32_t character;
        std::string name;
    } cases[] = {
        {"CmdOrCtrl+Shift+S", kCtrl | kShift, AcceleratorKey::Form::Character, U's', ""},
        {"commandorcontrol+o", kCtrl, AcceleratorKey::Form::Character, U'o', ""},
        {"Cmd+Meta+Option+1", kSuper | kAlt, AcceleratorKey::Form::Character, U'1', ""},
        {"Alt++", kAlt, AcceleratorKey::Form::Character, U'+', ""},
        {"+", 0, AcceleratorKey::Form::Character, U'+', ""},
        {"Ctrl+KeyQ", kCtrl, AcceleratorKey::Form::Character, U'q', ""},  // web pages' physical key names
        {"Digit7", 0, AcceleratorKey::Form::Character, U'7', ""},
        {"Ctrl+Shift+F5", kCtrl | kShift, AcceleratorKey::Form::Name, 0, "F5"},
        {"f24", 0, AcceleratorKey::Form::Name, 0, "F24"},
        {"Ctrl+PageUp", kCtrl, AcceleratorKey::Form::Name, 0, "Page_Up"},
        {"ESC", 0, AcceleratorKey::Form::Name, 0, "Escape"},
        {"Super+ArrowLeft", kSuper, AcceleratorKey::Form::Name, 0, "Left"},
        // Names this reader does not know go to the window system as written.
        {"Ctrl+XF86AudioPlay", kCtrl, AcceleratorKey::Form::Name, 0, "XF86AudioPlay"},
        {"F25", 0, AcceleratorKey::Form::Name, 0, "F25"},
    };
    for (const auto& c : cases) {
        auto accelerator = webframe::parse_accelerator(c.text);
        ASSERT_TRUE(accelerator) << c.text << ": " << accelerator.error();
        EXPECT_EQ(accelerator->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(accelerator->key.form, c.form) << c.text;
        EXPECT_EQ(accelerator->key.character, c.character) << c.text;
        EXPECT_EQ(accelerator->key.name, c.name) << c.text;
    }
}

TEST(MenuAccelerator, RefusedWithTheReason) {
    struct Case {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", "it names no key"},
        {"Ctrl+", "it names no key"},
        {"Shift", "it names no key"},
        {"Ctrl+Alt", "it names no key"},
        {"+Ctrl+S", "two \"+\" in a row"},
        {"Ctrl++Alt+S", "two \"+\" in a row"},
        {"Hyper+S", "unknown modifier `Hyper`"},
        {"Ctrl+\x01", "unknown key `\x01`"},
        {"Ctrl+\xff", "unknown key `\xff`"},
    };
    for (const auto& c : cases) {
        auto accelerator = webframe::parse_accelerator(c.text);
        ASSERT_FALSE(accelerator) << c.text;
        EXPECT_EQ(accelerator.error(), "invalid accelerator `" + c.text + "`: " + c.reason);
    }
}

// The key names the reader gives are the ones GDK knows its keys by.
TEST(MenuAccelerator, NamedKeysAreGdkKeys) {
    struct Case {
        std::string token;
        guint key;
    } cases[] = {
        {"space", GDK_KEY_space},
        {"Tab", GDK_KEY_Tab},
        {"enter", GDK_KEY_Return},
        {"return", GDK_KEY_Return},
        {"escape", GDK_KEY_Escape},
        {"esc", GDK_KEY_Escape},
        {"backspace", GDK_KEY_BackSpace},
        {"delete", GDK_KEY_Delete},
        {"insert", GDK_KEY_Insert},
        {"home", GDK_KEY_Home},
        {"end", GDK_KEY_End},
        {"pageup", GDK_KEY_Page_Up},
        {"pagedown", GDK_KEY_Page_Down},
        {"up", GDK_KEY_Up},
        {"arrowup", GDK_KEY_Up},
        {"down", GDK_KEY_Down},
        {"arrowdown", GDK_KEY_Down},
        {"left", GDK_KEY_Left},
        {"arrowleft", GDK_KEY_Left},
        {"right", GDK_KEY_Right},
        {"arrowright", GDK_KEY_Right},
        {"plus", GDK_KEY_plus},
        {"minus", GDK_KEY_minus},
        {"F1", GDK_KEY_F1},
        {"f12", GDK_KEY_F12},
        {"F24", GDK_KEY_F24},
    };
    for (const auto& c : cases) {
        auto accelerator = webframe::parse_accelerator(c.token);
        ASSERT_TRUE(accelerator) << c.token;
        ASSERT_EQ(accelerator->key.form, AcceleratorKey::Form::Name) << c.token;
        EXPECT_EQ(gdk_keyval_from_name(accelerator->key.name.c_str()), c.key) << c.token;
    }
}

// ------------------------------------------------------------------ the item tree

TEST(MenuTree, PlaceRefusesMenusCyclesAndDepthAllOrNone) {
    auto menu = entry(ItemKind::Menu, "menu");
    auto sub = entry(ItemKind::Submenu, "sub");
    auto item = entry(ItemKind::MenuItem, "item");
    ASSERT_TRUE(webframe::place(menu, {sub}, 0));
    ASSERT_TRUE(webframe::place(sub, {item}, 0));

    auto refused = webframe::place(sub, {entry(ItemKind::MenuItem, "new"), entry(ItemKind::Menu)}, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "a Menu cannot be an item of another menu");
    EXPECT_EQ(ids(*sub), std::vector<std::string>{"item"});  // nothing of the refused change

    auto inner = entry(ItemKind::Submenu, "inner");
    ASSERT_TRUE(webframe::place(sub, {inner}, 0));
    EXPECT_EQ(webframe::place(inner, {sub}, 0).error(), "a submenu cannot be put inside itself");
    EXPECT_EQ(webframe::place(sub, {sub}, 0).error(), "a submenu cannot be put inside itself");

    // 32 levels: the menu and 31 submenus, built from the top down and from the bottom up.
    auto top = entry(ItemKind::Menu);
    EntryPointer last = top;
    for (int level = 2; level <= webframe::kMaxMenuLevels; ++level) {
        auto next = entry(ItemKind::Submenu);
        ASSERT_TRUE(webframe::place(last, {next}, 0)) << level;
        last = next;
    }
    EXPECT_EQ(webframe::place(last, {entry(ItemKind::MenuItem)}, 0).error(), "menus nest more than 32 levels deep");
    auto chain = entry(ItemKind::Submenu);
    ASSERT_TRUE(webframe::place(chain, {entry(ItemKind::Submenu)}, 0));
    auto near_bottom = top->items[0]->items[0];
    for (int i = 0; i < 28; ++i) near_bottom = near_bottom->items[0];  // level 31
    EXPECT_TRUE(webframe::place(near_bottom, {entry(ItemKind::Submenu)}, 0));
    EXPECT_FALSE(webframe::place(near_bottom, {chain}, 0));
}

TEST(MenuTree, SharedItemsKeepOneParentPerPlace) {
    auto first = entry(ItemKind::Menu);
    auto second = entry(ItemKind::Submenu);
    auto shared = entry(ItemKind::Check, "shared");
    ASSERT_TRUE(webframe::place(first, {shared, entry(ItemKind::MenuItem, "a")}, 0));
    ASSERT_TRUE(webframe::place(second, {shared}, 0));
    ASSERT_TRUE(webframe::place(second, {shared}, 1));
    EXPECT_EQ(shared->parents.size(), 3u);

    EXPECT_EQ(webframe::take_at(second, 0), shared);
    EXPECT_EQ(ids(*second), std::vector<std::string>{"shared"});
    ASSERT_EQ(shared->parents.size(), 2u);
    EXPECT_EQ(webframe::take_at(first, 0), shared);
    ASSERT_EQ(shared->parents.size(), 1u);
    EXPECT_EQ(shared->parents[0].lock(), second);
    EXPECT_EQ(ids(*first), std::vector<std::string>{"a"});
}

TEST(MenuTree, FindByIdLooksAtAMenusOwnItemsFirstAndCountShownStopsAtTheBudget) {
    auto menu = entry(ItemKind::Menu);
    auto sub = entry(ItemKind::Submenu, "sub");
    ASSERT_TRUE(webframe::place(sub, {entry(ItemKind::MenuItem, "x"), entry(ItemKind::MenuItem, "deep")}, 0));
    auto own = entry(ItemKind::Check, "x");
    ASSERT_TRUE(webframe::place(menu, {sub, own}, 0));
    EXPECT_EQ(webframe::find_by_id(*menu, "x"), own);
    EXPECT_EQ(webframe::find_by_id(*menu, "deep"), sub->items[1]);
    EXPECT_EQ(webframe::find_by_id(*menu, "none"), nullptr);

    EXPECT_EQ(webframe::count_shown(*menu, 100), 4);
    // A submenu shown many times counts each time; the count stops past the budget.
    auto wide = entry(ItemKind::Menu);
    ASSERT_TRUE(webframe::place(wide, std::vector<EntryPointer>(50, sub), 0));
    EXPECT_EQ(webframe::count_shown(*wide, 1000), 150);
    EXPECT_GT(webframe::count_shown(*wide, 100), 100);
    EXPECT_LE(webframe::count_shown(*wide, 100), 102);
}

TEST(MenuTree, DefaultMenu) {
    std::vector<EntryPointer> created;
    auto menu = webframe::make_default_menu("Kelvo-x", created);
    EXPECT_EQ(menu->item_kind, ItemKind::Menu);
    EXPECT_EQ(created.front(), menu);
    std::vector<std::string> titles;
    for (const auto& item : menu->items) titles.push_back(item->text);
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "View", "Window", "Help"}));
    EXPECT_EQ(created.size(), 1u + 5u + 3u + 8u + 1u + 4u + 1u);
    const auto& about = menu->items[4]->items[0];
    EXPECT_EQ(about->predefined, Predefined::About);
    EXPECT_EQ(about->text, "About Kelvo-x");
    EXPECT_EQ(menu->items[1]->items[7]->text, "Select All");
    EXPECT_EQ(about->parents[0].lock(), menu->items[4]);
}

// ------------------------------------------------------------------ reading options

TEST(MenuOptions, PredefinedItems) {
    const std::string command = "plugin:menu|new";
    auto read = [&](const nlohmann::json& value) {
        MenuEntry item(ItemKind::Predefined);
        auto status = webframe::read_predefined(item, value, command);
        return std::pair{status ? std::string() : status.error(), item};
    };
    auto [copy_error, copy] = read("Copy");
    EXPECT_EQ(copy_error, "");
    EXPECT_EQ(copy.predefined, Predefined::Copy);
    EXPECT_EQ(webframe::predefined_text(copy, "P"), "Copy");

    auto [about_error, about] = read({{"About", {{"name", "Shell"}, {"authors", {"A", "B"}}}}});
    EXPECT_EQ(about_error, "");
    EXPECT_EQ(webframe::predefined_text(about, "P"), "About Shell");
    EXPECT_EQ(about.about.authors, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(webframe::predefined_text(read({{"About", nullptr}}).second, "P"), "About P");

    const std::string prefix = "invalid args `item` for command `plugin:menu|new`: ";
    EXPECT_EQ(read("Paste2").first,
              prefix +
                  "unknown variant `Paste2`, expected one of Separator, Copy, Cut, Paste, SelectAll, Undo, "
                  "Redo, Minimize, Maximize, Fullscreen, Hide, HideOthers, ShowAll, CloseWindow, Quit, About, "
                  "Services, BringAllToFront");
    EXPECT_EQ(read(5).first, prefix + "invalid type: integer `5`, expected the name of a predefined item");
    EXPECT_EQ(read({{"Copy", {{"name", "x"}}}}).first, prefix + "invalid type: map for the predefined item Copy");
    EXPECT_EQ(read({{"About", {{"version", 2}}}}).first,
              "invalid args `version` for command `plugin:menu|new`: invalid type: integer `2`, expected a string");
}

TEST(MenuOptions, KindsInferredAndNamed) {
    EXPECT_EQ(webframe::inferred_kind({{"item", "Copy"}, {"items", nlohmann::json::array()}}), ItemKind::Predefined);
    EXPECT_EQ(webframe::inferred_kind({{"items", nlohmann::json::array()}, {"checked", true}}), ItemKind::Submenu);
    EXPECT_EQ(webframe::inferred_kind({{"checked", false}, {"icon", 1}}), ItemKind::Check);
    EXPECT_EQ(webframe::inferred_kind({{"icon", 1}}), ItemKind::Icon);
    EXPECT_EQ(webframe::inferred_kind({{"text", "x"}}), ItemKind::MenuItem);
    for (ItemKind kind : {ItemKind::Menu, ItemKind::MenuItem, ItemKind::Submenu, ItemKind::Check, ItemKind::Icon,
                          ItemKind::Predefined}) {
        EXPECT_EQ(webframe::kind_from_name(webframe::kind_name(kind)), kind);
    }
    EXPECT_EQ(webframe::kind_from_name("menuitem"), std::nullopt);
}

TEST(MenuOptions, PopupPoint) {
    const std::string command = "plugin:menu|popup";
    auto point = [&](std::optional<nlohmann::json> at, int scale = 2) {
        return webframe::read_popup_point(at, command, scale);
    };
    EXPECT_EQ(point(std::nullopt).value(), std::nullopt);
    auto logical = point(nlohmann::json{{"x", 10.7}, {"y", -3}}).value();
    ASSERT_TRUE(logical);
    EXPECT_EQ(std::pair(logical->x, logical->y), std::pair(10, -3));
    auto named = point(nlohmann::json{{"Logical", {{"x", 4}, {"y", 5}}}}).value();
    EXPECT_EQ(std::pair(named->x, named->y), std::pair(4, 5));
    auto physical = point(nlohmann::json{{"Physical", {{"x", 9}, {"y", 40}}}}).value();
    EXPECT_EQ(std::pair(physical->x, physical->y), std::pair(4, 20));
    // Far outside the screen, and far outside int: held at the ends of int.
    auto far = point(nlohmann::json{{"x", 1e300}, {"y", -1e300}}).value();
    EXPECT_EQ(std::pair(far->x, far->y), std::pair(INT_MAX, INT_MIN));

    for (const nlohmann::json& bad : {nlohmann::json{{"x", 1}}, nlohmann::json{{"x", "1"}, {"y", 2}},
                                      nlohmann::json{{"Physical", {{"x", 1}}}}, nlohmann::json::array({1, 2})}) {
        auto read = point(bad);
        ASSERT_FALSE(read) << bad.dump();
        EXPECT_EQ(read.error(), "invalid args `at` for command `plugin:menu|popup`: invalid value: " +
                                    webframe::describe_json_value(bad) + ", expected a position {x, y}");
    }
}

}  // namespace
