/*
 * Checks the access rules that decide whether a page in a given window may call a command. The
 * tests climb from the small parts to the whole: label and origin patterns, the classing of page
 * addresses, one access entry, a table built from hand-made manifests and capabilities, and last
 * the table the shell itself builds. A question takes the same path in the code: an address
 * becomes a PageOrigin, and resolve() holds it and the window and webview labels against the
 * allowing and denying entries stored under the command's key. The expectations come mostly as
 * rows of literal input and result, so a new rule usually means a new row. The tests of the
 * shell's table share one instance and only read it.
 */
#include "config/acl.h"

#include <gtest/gtest.h>

#include <set>

#include "config/build_settings.h"
#include "webframe/acl.h"
#include "webframe/core_manifests.h"

namespace {

using webframe::AccessEntry;
using webframe::AccessTable;
using webframe::Capability;
using webframe::LabelPattern;
using webframe::Manifest;
using webframe::OriginPattern;
using webframe::PageOrigin;

// Builds the address field by field instead of parsing a text, so a test that uses it checks the
// matching alone. No port stands for the scheme's default one; query and fragment stay unset.
common::Url https(std::string host, std::optional<std::uint16_t> port = std::nullopt, std::string path = "/") {
    return common::Url{"https", std::move(host), port, std::move(path), std::nullopt, std::nullopt};
}

// The kind is set by hand here, without classify(), so the entry and table tests do not depend on
// how an address text is read.
PageOrigin remote(common::Url address) { return PageOrigin{PageOrigin::Kind::Remote, std::move(address)}; }
PageOrigin local() { return PageOrigin{PageOrigin::Kind::Local, std::nullopt}; }

// A pattern that does not parse counts as a failure of its own and then as "no match". Without the
// EXPECT, a row that expects false would pass on a broken pattern.
bool label_matches(std::string_view pattern, std::string_view label) {
    auto parsed = LabelPattern::parse(pattern);
    EXPECT_TRUE(parsed) << pattern;
    return parsed && parsed->matches(label);
}

// The rows fix three rules: the pattern must cover the whole label, letters match by case, and "*"
// may stand for nothing. So "kelvo-battle-*" takes "kelvo-battle-" but not "kelvo-battle", which
// lacks the last hyphen. In "a*b*c" against "abcb" the parts are found in order, yet the label
// does not end in "c", so it fails.
TEST(LabelPattern, WholeLabelCaseSensitiveStarIsAnyRun) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    } cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"main", "", false},
        {"kelvo-battle-*", "kelvo-battle-", true},
        {"kelvo-battle-*", "kelvo-battle-x", true},
        {"kelvo-battle-*", "kelvo-battle-7-b", true},
        {"kelvo-battle-*", "kelvo-battle", false},
        {"kelvo-battle-*", "Kelvo-battle-x", false},
        {"kelvo-battle-*", "x-kelvo-battle-1", false},
        {"private-*", "private-1", true},
        {"private-*", "private", false},
        {"*", "", true},
        {"*", "anything at all", true},
        {"**", "", true},
        {"", "", true},
        {"", "a", false},
        {"*-x", "a-x", true},
        {"*-x", "-x", true},
        {"*-x", "a-x-", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "ac", false},
        {"a*b*c", "acb", false},
        {"a*b*c", "abcb", false},
        {"ab*ba", "aba", false},  // head and tail may not share characters
        {"ab*ba", "abba", true},
        {"*aab*", "aaab", true},  // the search restarts inside a partial match
        {"*abab*", "abaabab", true},
        {"*ab*ab*", "abab", true},
        {"*ab*ab*", "aabb", false},
        {"a.b", "axb", false},  // only "*" is special
        {"a?", "ab", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " vs " << c.label;
    }
}

// Guards the matcher's running time, though no clock is read: a matcher that tried each way of
// sharing the label out among 20,000 stars would not finish in any useful time.
TEST(LabelPattern, ManyStarsStayFast) {
    std::string pattern;
    for (int i = 0; i < 20000; ++i) pattern += "*a";
    std::string label(100000, 'a');
    // The label has no "b", so the last part can never be found. This is the worst case for a
    // matcher that goes back and tries again, since no early success ends the search.
    EXPECT_FALSE(label_matches(pattern + "b", label));
    // The 20,000 letters of the pattern take as many from the label, and the final star takes the
    // 80,000 that remain.
    EXPECT_TRUE(label_matches(pattern + "*", label));
    // One letter short: the pattern needs 20,000 times "a" and the label has 19,999. Stars may be
    // empty, but the letters between them may not share a character.
    EXPECT_FALSE(label_matches(pattern, std::string(19999, 'a')));
}

// A pattern is a scheme, "://" and a host, and nothing after it. Even a lone "/" at the end or a
// port is refused rather than dropped, so a grant that seems to name a path or port cannot be
// taken for a wider one. Stars are allowed in the host, upper case is accepted, and non-ASCII
// letters, percent escapes and bracketed IPv6 hosts are not.
TEST(OriginPattern, OnlySchemeAndHostParse) {
    struct Case {
        const char* pattern;
        bool parses;
    } cases[] = {
        {"https://app.kelvo.io", true},
        {"https://*.kelvo.io", true},
        {"HTTPS://App.Kelvo.IO", true},
        {"https://*", true},
        {"https://app.kelvo.io/", false},
        {"https://app.kelvo.io/app", false},
        {"https://app.kelvo.io?a=1", false},
        {"https://app.kelvo.io#top", false},
        {"https://app.kelvo.io:8443", false},
        {"https://app.kelvo.io:*", false},
        {"https://user@app.kelvo.io", false},
        {"app.kelvo.io", false},
        {"://app.kelvo.io", false},
        {"1https://app.kelvo.io", false},
        {"https://", false},
        {"https://app kelvo.io", false},
        {"https://app.k\xc3\xa9lvo.io", false},
        {"https://app%2ekelvo.io", false},
        {"https://[::1]", false},
        {"https://app.kelvo.io\\", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bool(OriginPattern::parse(c.pattern)), c.parses) << c.pattern;
}

TEST(OriginPattern, SchemeExactHostGlobDefaultPortOnly) {
    struct Case {
        const char* pattern;
        common::Url page;
        bool matches;
    } cases[] = {
        {"https://app.kelvo.io", https("app.kelvo.io"), true},
        {"https://app.kelvo.io", {"https", "app.kelvo.io", std::nullopt, "/a/b", "q=1", "frag"}, true},
        {"HTTPS://APP.Kelvo.io", https("app.kelvo.io"), true},
        {"https://app.kelvo.io", {"http", "app.kelvo.io", std::nullopt, "/", {}, {}}, false},
        {"https://app.kelvo.io", {"wss", "app.kelvo.io", std::nullopt, "/", {}, {}}, false},
        {"https://app.kelvo.io", https("app.kelvo.io", 8443), false},
        {"https://app.kelvo.io", https("app.kelvo.io.evil.test"), false},
        {"https://app.kelvo.io", https("xapp.kelvo.io"), false},
        {"https://app.kelvo.io", {"https", std::nullopt, std::nullopt, "/", {}, {}}, false},
        {"https://*.kelvo.io", https("app.kelvo.io"), true},
        {"https://*.kelvo.io", https("deep.sub.kelvo.io"), true},
        {"https://*.kelvo.io", https("kelvo.io"), false},
        {"https://*.kelvo.io", https("evilkelvo.io"), false},
        {"https://*.kelvo.io", https("app.kelvo.io.evil.test"), false},
        {"https://*.kelvo.io", https("evil.test"), false},
        {"https://*.kelvo.io", https("app.kelvo.io", 444), false},
        {"https://*", https("evil.test"), true},
    };
    for (const auto& c : cases) {
        auto pattern = OriginPattern::parse(c.pattern);
        // Stops the test here, because the next line dereferences the pattern.
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->matches(c.page), c.matches)
            << c.pattern << " vs " << c.page.scheme << "://" << c.page.host.value_or("(none)");
    }
}

// Addresses as pages report them, read through the address module: the
// same decisions must hold after normalisation, and tricks that hide another
// host must not reach a grant.
TEST(OriginPattern, AddressTextsThroughTheAddressModule) {
    // The rows give the address as text, so its reading counts as well: ":443" on https is the
    // default port and matches, and upper case in scheme and host makes no difference. A user part
    // before "@" leads to a refusal even when the real host is the granted one.
    struct Case {
        const char* pattern;
        const char* address;
        bool matches;
    } cases[] = {
        {"https://app.kelvo.io", "https://app.kelvo.io", true},
        {"https://app.kelvo.io", "https://app.kelvo.io/app/mirvals?standalone=1&sv=1#x", true},
        {"https://app.kelvo.io", "HTTPS://APP.KELVO.IO/Path", true},
        {"https://app.kelvo.io", "https://app.kelvo.io:443/", true},
        {"https://app.kelvo.io", "http://app.kelvo.io/", false},
        {"https://app.kelvo.io", "https://app.kelvo.io:8443/", false},
        {"https://app.kelvo.io", "https://app.kelvo.io./", false},
        {"https://app.kelvo.io", "https://app.kelvo.io@evil.test/", false},
        {"https://app.kelvo.io", "https://evil.test@app.kelvo.io/", false},
        {"https://app.kelvo.io", "https://app.kelvo.io:pw@evil.test/", false},
        {"https://app.kelvo.io", "https://evil.test\\@app.kelvo.io/", false},
        {"https://app.kelvo.io", "https://evil.test#@app.kelvo.io/", false},
        {"https://app.kelvo.io", "https://evil.test?@app.kelvo.io/", false},
        {"https://app.kelvo.io", "https://app%2ekelvo.io/", false},
        {"https://*.kelvo.io", "https://deep.sub.kelvo.io/x", true},
        {"https://*.kelvo.io", "https://kelvo.io/", false},
        {"https://*.kelvo.io", "https://evilkelvo.io/", false},
        {"https://*.kelvo.io", "https://app.kelvo.io.evil.test/", false},
        {"https://*.kelvo.io", "https://evil.test/?next=https://app.kelvo.io", false},
        {"https://*.kelvo.io", "https://user@app.kelvo.io/", false},
        {"https://*.kelvo.io", "https://app.kelvo.io:8443/", false},
    };
    for (const auto& c : cases) {
        auto pattern = OriginPattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        auto page = common::parse_url(c.address);
        // An address that cannot be read counts as not matching. A false row therefore holds
        // whether the reader or the pattern turned the address down; what matters is that no grant
        // is reached.
        EXPECT_EQ(page && pattern->matches(*page), c.matches) << c.pattern << " vs " << c.address;
    }
}

// Only a readable address with the app's own scheme, in upper or lower case, is Local. Anything
// else is Remote, including text that cannot be parsed, so a failed read never gains the standing
// of a local page.
TEST(PageOrigin, OwnSchemeIsLocalEverythingElseRemote) {
    EXPECT_EQ(PageOrigin::classify("app://localhost/index.html").kind, PageOrigin::Kind::Local);
    EXPECT_EQ(PageOrigin::classify("APP://localhost/").kind, PageOrigin::Kind::Local);

    auto panel = PageOrigin::classify("https://app.kelvo.io/app/mirvals");
    EXPECT_EQ(panel.kind, PageOrigin::Kind::Remote);
    ASSERT_TRUE(panel.address);
    EXPECT_EQ(panel.address->host, "app.kelvo.io");

    for (const char* address : {"", "app", "not an address", " app://localhost/", "https://evil.test@app.kelvo.io/"}) {
        auto origin = PageOrigin::classify(address);
        EXPECT_EQ(origin.kind, PageOrigin::Kind::Remote) << address;
        EXPECT_FALSE(origin.address) << address;
    }
}

// An entry first asks whether the page's context fits, and for a remote page whether its origin
// does. Only then do labels count, and there one hit is enough: the window label against the
// window patterns or the webview label against the webview patterns.
TEST(AccessEntry, ContextThenWebViewOrWindowLabel) {
    AccessEntry entry;
    entry.context = AccessEntry::Context::Remote;
    entry.origin = *OriginPattern::parse("https://app.kelvo.io");
    entry.windows = {*LabelPattern::parse("main")};
    entry.webviews = {*LabelPattern::parse("panel-*")};
    PageOrigin panel = remote(https("app.kelvo.io"));

    EXPECT_TRUE(entry.matches(panel, "main", "other"));
    // The arguments are page, window label, webview label. Here the window "other" fits no pattern
    // and the webview "panel-1" alone carries the match.
    EXPECT_TRUE(entry.matches(panel, "other", "panel-1"));
    EXPECT_FALSE(entry.matches(panel, "other", "other"));
    // In these three checks the window label fits, so the refusal comes from the page alone: a
    // local page, another host, and a remote page whose address could not be read.
    EXPECT_FALSE(entry.matches(local(), "main", "main"));
    EXPECT_FALSE(entry.matches(remote(https("globe.kelvo.io")), "main", "main"));
    EXPECT_FALSE(entry.matches(PageOrigin{PageOrigin::Kind::Remote, std::nullopt}, "main", "main"));

    // Turns the same entry into a local one. Local entries carry no origin, so it is cleared along
    // with the change of context; the label patterns stay as they were.
    entry.context = AccessEntry::Context::Local;
    entry.origin.reset();
    EXPECT_TRUE(entry.matches(local(), "main", "x"));
    EXPECT_FALSE(entry.matches(panel, "main", "x"));
}

// Makes a small manifest with a pair of permissions for each command: "a" gives "allow-a", which
// allows the key "a", and "deny-a", which denies it. The default set stays empty unless given, and
// the build test relies on that.
Manifest manifest(std::string key, std::vector<std::string> commands, std::vector<std::string> default_set = {}) {
    Manifest result;
    result.key = std::move(key);
    for (const std::string& command : commands) {
        result.permissions["allow-" + command] = {"allow-" + command, {command}, {}};
        result.permissions["deny-" + command] = {"deny-" + command, {}, {command}};
    }
    result.default_set = std::move(default_set);
    return result;
}

// Leaves the capability's local flag at its initial value, which grants to local pages too; a test
// that wants remote pages only must switch it off. No webview patterns are set, so the entries
// match by window label.
Capability capability(std::vector<std::string> permissions, std::vector<std::string> windows = {"main"},
                      std::vector<std::string> origins = {}) {
    Capability result;
    result.identifier = "test";
    result.windows = std::move(windows);
    result.remote_origins = std::move(origins);
    result.permissions = std::move(permissions);
    return result;
}

// A reference that leads nowhere fails the whole build instead of being skipped, so a misspelt
// permission cannot quietly drop a grant or a denial. Refused are unknown manifests and
// permissions, names without a manifest or with nothing after the colon, an empty default set,
// default sets that name each other in a circle, and origins that are not plain patterns.
TEST(AccessTable, BuildRefusesWhatItCannotResolve) {
    // Makes a new set for each row, so no row can depend on what an earlier build did with its
    // manifests. "loop1" and "loop2" name each other's defaults, and "empty" has permissions but
    // no default set.
    auto manifests = [] {
        return std::vector<Manifest>{
            manifest("m", {"a", "b"}, {"allow-a", "n:default"}),
            manifest("n", {"c"}, {"allow-c"}),
            manifest("loop1", {}, {"loop2:default"}),
            manifest("loop2", {}, {"loop1:default"}),
            manifest("empty", {"e"}),
        };
    };
    struct Case {
        std::vector<std::string> permissions;
        std::vector<std::string> windows;
        std::vector<std::string> origins;
        bool builds;
    } cases[] = {
        {{"m:allow-a", "m:default", "n:deny-c"}, {"main"}, {"https://app.kelvo.io"}, true},
        {{"x:allow-a"}, {"main"}, {}, false},
        {{"m:allow-z"}, {"main"}, {}, false},
        {{"allow-a"}, {"main"}, {}, false},
        {{"m:"}, {"main"}, {}, false},
        {{"empty:default"}, {"main"}, {}, false},
        {{"loop1:default"}, {"main"}, {}, false},
        {{"m:allow-a"}, {"main"}, {"https://app.kelvo.io/"}, false},
        {{"m:allow-a"}, {"main"}, {"app.kelvo.io"}, false},
    };
    for (const auto& c : cases) {
        auto table = AccessTable::build(manifests(), {capability(c.permissions, c.windows, c.origins)});
        // The error text is asked for only when the build failed, since a table that was built has
        // none.
        EXPECT_EQ(bool(table), c.builds) << testing::PrintToString(c.permissions) << testing::PrintToString(c.origins)
                                         << (table ? "" : table.error());
    }

    // Two manifests with one key are refused even though their commands differ and no capability
    // uses them; otherwise "m:allow-a" would depend on which of the two was kept.
    auto twice = AccessTable::build({manifest("m", {"a"}), manifest("m", {"b"})}, {});
    EXPECT_FALSE(twice);
}

// Within a default set, "allow-a" means the manifest's own permission and "n:default" reaches into
// another manifest. So "m:default" leads to "a" and, through "n", to "c". The command "b" is
// declared but granted by nothing, and so gets no key.
TEST(AccessTable, DefaultSetsNestAndEntriesFollowTheCapability) {
    auto table = AccessTable::build(
        {manifest("m", {"a", "b"}, {"allow-a", "n:default"}), manifest("n", {"c"}, {"allow-c"})},
        {capability({"m:default", "m:allow-a"}, {"main", "tool-*"}, {"https://one.test", "https://*.two.test"})});
    ASSERT_TRUE(table) << table.error();
    std::set<std::string> keys;
    for (const auto& [key, entries] : table->allowed()) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"a", "c"}));

    const auto& entries = table->allowed().at("a");
    ASSERT_EQ(entries.size(), 3u);  // granted twice within one capability: still one entry per context
    // The order is fixed: the local entry first, then one for each origin in the order the
    // capability lists them.
    EXPECT_EQ(entries[0].context, AccessEntry::Context::Local);
    EXPECT_FALSE(entries[0].origin);
    EXPECT_EQ(entries[1].context, AccessEntry::Context::Remote);
    EXPECT_EQ(entries[1].origin->text(), "https://one.test");
    EXPECT_EQ(entries[2].origin->text(), "https://*.two.test");
    // Each entry carries the capability's full list of windows, so no entry depends on another to
    // know where it applies.
    for (const auto& entry : entries) {
        ASSERT_EQ(entry.windows.size(), 2u);
        EXPECT_EQ(entry.windows[0].text(), "main");
        EXPECT_EQ(entry.windows[1].text(), "tool-*");
        EXPECT_TRUE(entry.webviews.empty());
    }
}

// The grant covers both commands in any window, for local pages and the maker's subdomains. The
// denial covers only "a", only in "private-*" windows and only for one remote host. Each check
// after the first changes one of these, to show that a denial reaches no further than its own
// entry.
TEST(AccessTable, DenyWinsOverAllow) {
    Capability grant = capability({"m:allow-a", "m:allow-b"}, {"*"}, {"https://*.kelvo.io"});
    Capability refuse = capability({"m:deny-a"}, {"private-*"});
    // Needed because the helper leaves local pages included. Without this line the denial would
    // cover them too, and the check of "a" from a local page in "private-1" would fail.
    refuse.local = false;
    refuse.remote_origins = {"https://app.kelvo.io"};
    auto table = AccessTable::build({manifest("m", {"a", "b"})}, {grant, refuse});
    ASSERT_TRUE(table) << table.error();

    PageOrigin panel = remote(https("app.kelvo.io"));
    EXPECT_FALSE(table->resolve("a", "private-1", "private-1", panel));
    EXPECT_TRUE(table->resolve("b", "private-1", "private-1", panel));
    EXPECT_TRUE(table->resolve("a", "main", "main", panel));
    EXPECT_TRUE(table->resolve("a", "private-1", "private-1", local()));  // the denial names remote pages only
    // No permission mentions "z". A key without an entry is refused even though the first
    // capability covers any window, so access is closed unless something opens it.
    EXPECT_FALSE(table->resolve("z", "main", "main", local()));
}

// Compares the whole sentence, so any change to the wording or to how the command's name is put in
// shows up here.
TEST(AccessTable, RefusalText) {
    EXPECT_EQ(webframe::not_allowed_text("av_scan"), "Command av_scan not allowed by ACL");
}

// Ends without a slash, for two uses: as it stands it is the text of an origin pattern, and the
// address test appends ports, paths and further host parts to it.
std::string https_origin(std::string_view host) { return "https://" + std::string(host); }

// Holds the table that the shell builds from its own settings. It is built once for all tests of
// this fixture, and table() hands it out as const, so no test can change what the next one sees.
class ShellTable : public testing::Test {
protected:
    static void SetUpTestSuite() {
        auto built = kelvo::build_access_table();
        ASSERT_TRUE(built) << built.error();
        table_ = new AccessTable(std::move(*built));
    }
    static void TearDownTestSuite() {
        delete table_;
        // Cleared so that no pointer to the deleted table remains when the suite is set up again,
        // as happens when the tests are repeated in one process.
        table_ = nullptr;
    }
    static const AccessTable& table() { return *table_; }

private:
    // Owned by the fixture, and valid only between SetUpTestSuite and TearDownTestSuite.
    static inline AccessTable* table_ = nullptr;
};

// Spells out the core commands that pages may call, so that a default set cannot grow or shrink
// unnoticed. Plugin and command are joined into the table's form of key: "window" and "title" give
// "plugin:window|title".
TEST_F(ShellTable, CoreDefaultsGrantExactlyTheseKeys) {
    const std::map<std::string, std::vector<std::string>> expected = {
        {"app",
         {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener",
          "supports_multiple_windows", "framework_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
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
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                    "scale_factor",       "scene_identifier",   "theme",           "title"}},
    };
    std::set<std::string> expected_keys;
    for (const auto& [plugin, commands] : expected) {
        for (const auto& command : commands) expected_keys.insert("plugin:" + plugin + "|" + command);
    }
    // Checks the list above before it is used: a name entered twice would vanish in the set and
    // leave fewer than 92 keys.
    ASSERT_EQ(expected_keys.size(), 92u);

    std::set<std::string> core_keys;
    for (const auto& [key, entries] : table().allowed()) {
        // The shell's own commands have keys without this prefix, so it separates the core grants
        // from them.
        if (key.starts_with("plugin:")) core_keys.insert(key);
    }
    // Compares whole sets, so a core command too many fails just as one too few does.
    EXPECT_EQ(core_keys, expected_keys);
}

// The first manifest, "core", serves as a bundle: its default set names the defaults of the nine
// others, which makes ten in all. The checks on the window manifest show how names are formed: the
// permission has hyphens, "allow-set-title", while the command it stands for keeps its underscore,
// "set_title".
TEST_F(ShellTable, CoreManifestsNameEveryCommandBothWays) {
    auto manifests = webframe::core_manifests();
    ASSERT_EQ(manifests.size(), 10u);
    EXPECT_EQ(manifests[0].key, "core");
    EXPECT_EQ(manifests[0].default_set,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    // Points into the list of manifests above, so that list must stay alive and unchanged while
    // the pointer is used.
    const Manifest* window = nullptr;
    for (const auto& manifest : manifests) {
        if (manifest.key == "core:window") window = &manifest;
    }
    ASSERT_TRUE(window);
    const auto& set_title = window->permissions.at("allow-set-title");
    EXPECT_EQ(set_title.allow, std::vector<std::string>{"plugin:window|set_title"});
    EXPECT_EQ(window->permissions.at("deny-set-title").deny, std::vector<std::string>{"plugin:window|set_title"});
    EXPECT_EQ(window->permissions.at("allow-is-always-on-top").allow,
              std::vector<std::string>{"plugin:window|is_always_on_top"});
}

// The totals hang together: ten core manifests and the shell's own make 11, and 92 core keys and
// 56 own commands make 148. A command added to the shell moves several of these numbers at once.
TEST_F(ShellTable, ShapeOfTheShellTable) {
    const kelvo::BuildSettings& settings = kelvo::build_settings();
    EXPECT_EQ(table().manifests().size(), 11u);
    // The shell's table denies nothing. When it refuses a call, the reason is that no entry grants
    // it.
    EXPECT_TRUE(table().denied().empty());
    EXPECT_EQ(table().allowed().size(), 148u);

    auto commands = kelvo::granted_commands();
    EXPECT_EQ(commands.size(), 56u);
    // A set drops repeated names, so the same size shows that no command is listed twice.
    EXPECT_EQ(std::set<std::string_view>(commands.begin(), commands.end()).size(), 56u);
    const Manifest& own = table().manifests().at("__app-acl__");
    // Two permissions for each of the 56 commands, one that allows and one that denies.
    EXPECT_EQ(own.permissions.size(), 112u);
    EXPECT_TRUE(own.default_set.empty());
    EXPECT_EQ(own.permissions.at("allow-fm-new-file").allow, std::vector<std::string>{"fm_new_file"});
    EXPECT_EQ(own.permissions.at("deny-kelvo-signin-forget-here").deny,
              std::vector<std::string>{"kelvo_signin_forget_here"});
    for (std::string_view command : commands) EXPECT_TRUE(table().allowed().count(std::string(command))) << command;

    // Stands in the order in which the entries of a key are expected: panel host, globe host, then
    // the maker's subdomains.
    const std::vector<std::string> origins = {https_origin(settings.panel_host), https_origin(settings.globe_host),
                                              "https://*." + std::string(settings.maker_domain)};
    for (const auto& [key, entries] : table().allowed()) {
        ASSERT_EQ(entries.size(), 4u) << key;
        EXPECT_EQ(entries[0].context, AccessEntry::Context::Local) << key;
        for (std::size_t i = 1; i < 4; ++i) {
            EXPECT_EQ(entries[i].context, AccessEntry::Context::Remote) << key;
            ASSERT_TRUE(entries[i].origin) << key;
            // Entry 0 is the local one and has no origin, so entry 1 goes with origins[0].
            EXPECT_EQ(entries[i].origin->text(), origins[i - 1]) << key;
        }
        for (const auto& entry : entries) {
            std::vector<std::string> windows;
            for (const auto& pattern : entry.windows) windows.push_back(pattern.text());
            EXPECT_EQ(windows, (std::vector<std::string>{"main", "kelvo-battle-*", "private-*"})) << key;
            EXPECT_TRUE(entry.webviews.empty()) << key;
        }
    }
}

// Each refusal differs from a granted call in the command, the window or the page. "av_scan" has
// no entry, so even a local page is refused. "set_title" can be named in a permission but is in no
// default set. "splash" fits none of the window patterns, so being local does not help it.
TEST_F(ShellTable, WhoMayCallWhat) {
    const kelvo::BuildSettings& settings = kelvo::build_settings();
    const PageOrigin panel = remote(https(std::string(settings.panel_host), std::nullopt, "/app/mirvals"));
    const PageOrigin globe = remote(https(std::string(settings.globe_host)));
    const PageOrigin sub = remote(https("deep.sub." + std::string(settings.maker_domain)));
    // The maker's domain without a subdomain: the pattern starts with "*.", so this host is not
    // covered by it.
    const PageOrigin bare = remote(https(std::string(settings.maker_domain)));
    const PageOrigin foreign = remote(https("evil.test"));
    const PageOrigin plain_http =
        remote(common::Url{"http", std::string(settings.panel_host), std::nullopt, "/", {}, {}});
    const PageOrigin other_port = remote(https(std::string(settings.panel_host), 8443));
    const PageOrigin unreadable{PageOrigin::Kind::Remote, std::nullopt};
    struct Case {
        const char* key;
        const char* window;
        PageOrigin origin;
        bool granted;
    } cases[] = {
        {"av_scan", "main", panel, false},
        {"av_scan", "main", local(), false},
        {"quba_devtools", "main", panel, true},
        {"quba_devtools", "main", globe, true},
        {"quba_devtools", "main", sub, true},
        {"quba_devtools", "main", local(), true},
        {"quba_devtools", "main", bare, false},
        {"quba_devtools", "main", foreign, false},
        {"quba_devtools", "main", plain_http, false},
        {"quba_devtools", "main", other_port, false},
        {"quba_devtools", "main", unreadable, false},
        {"fm_list", "splash", panel, false},
        {"fm_list", "splash", local(), false},
        {"plugin:window|title", "splash", local(), false},
        {"fm_list", "kelvo-game", panel, false},
        {"fm_list", "kelvo-battle-", panel, true},
        {"fm_list", "kelvo-battle-x", panel, true},
        {"fm_list", "kelvo-battle", panel, false},
        {"fm_list", "Main", panel, false},
        {"fm_list", "private-3", globe, true},
        {"plugin:window|title", "main", panel, true},
        {"plugin:window|set_title", "main", panel, false},
        {"plugin:window|set_title", "main", local(), false},
        {"plugin:tray|new", "main", panel, true},
        {"plugin:app|framework_version", "main", local(), true},
        {"plugin:app|app_hide", "main", local(), false},
        {"plugin:webview|create_webview", "main", panel, false},
        {"plugin:nope|title", "main", panel, false},
        {"", "main", panel, false},
    };
    for (const auto& c : cases) {
        // The window's label is passed as the webview's label too. It changes nothing here, since
        // the entries of this table hold no webview patterns.
        bool granted = table().resolve(c.key, c.window, c.window, c.origin).has_value();
        EXPECT_EQ(granted, c.granted) << c.key << " from " << c.window;
    }
}

// resolve() returns the entries that matched and not just a yes, in the order of the table. The
// panel host fits its own entry and the subdomain pattern, while the globe entry between them is
// left out.
TEST_F(ShellTable, GrantsNameTheEntriesThatMatched) {
    const kelvo::BuildSettings& settings = kelvo::build_settings();
    auto from_panel = table().resolve("fm_list", "main", "main", remote(https(std::string(settings.panel_host))));
    ASSERT_TRUE(from_panel);
    ASSERT_EQ(from_panel->size(), 2u);  // the panel host itself and the maker's subdomains
    EXPECT_EQ((*from_panel)[0]->origin->text(), https_origin(settings.panel_host));
    EXPECT_EQ((*from_panel)[1]->origin->text(), "https://*." + std::string(settings.maker_domain));

    auto from_local = table().resolve("fm_list", "main", "main", local());
    ASSERT_TRUE(from_local);
    ASSERT_EQ(from_local->size(), 1u);
    EXPECT_EQ((*from_local)[0]->context, AccessEntry::Context::Local);
}

// Repeats the decision from the address text onward, through classify() and resolve() together, so
// a fault in how the two fit each other would show here.
TEST_F(ShellTable, PageAddressesAsTheChannelReportsThem) {
    const kelvo::BuildSettings& settings = kelvo::build_settings();
    // Has no slash at the end, so what a row appends can change the host itself: with
    // ".evil.test/" the host grows longer, and with "@evil.test/" the panel's name becomes a user
    // name on another host.
    const std::string panel = https_origin(settings.panel_host);
    struct Case {
        const char* key;
        const char* window;
        std::string address;
        bool granted;
    } cases[] = {
        {"fm_list", "main", "app://localhost/index.html", true},
        {"fm_list", "splash", "app://localhost/splash.html", false},
        {"fm_list", "main", kelvo::DEFAULT_PANEL_URL, true},
        {"fm_list", "main", panel + "/any/path?q=1#f", true},
        {"fm_list", "main", "http://" + std::string(settings.panel_host) + "/", false},
        {"fm_list", "main", panel + ":8443/", false},
        {"fm_list", "main", panel + ".evil.test/", false},
        {"fm_list", "main", "https://evil.test@" + std::string(settings.panel_host) + "/", false},
        {"fm_list", "main", panel + "@evil.test/", false},
        {"fm_list", "main", "about:blank", false},
        {"fm_list", "main", "", false},
        {"av_scan", "main", "app://localhost/index.html", false},
    };
    for (const auto& c : cases) {
        bool granted = table().resolve(c.key, c.window, c.window, PageOrigin::classify(c.address)).has_value();
        EXPECT_EQ(granted, c.granted) << c.key << " from " << c.window << " at " << c.address;
    }
}

}  // namespace
