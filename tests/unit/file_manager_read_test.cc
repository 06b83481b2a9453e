// The file manager's reading side on real fixture trees: path texts, entries
// and listings, places, search, preview and properties.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <set>

#include "file_manager/entry.h"
#include "file_manager/paths.h"
#include "file_manager/places.h"
#include "file_manager/preview.h"
#include "file_manager/properties.h"
#include "file_manager/search.h"
#include "file_manager_fixture.h"

namespace {

using namespace kelvo::file_manager;
using file_manager_test::TempTree;
using file_manager_test::within_limit;
using nlohmann::json;
namespace fs = std::filesystem;

// Keeps the order of the entries, so listing tests can check sorting with one comparison; a caller
// that only cares which names came back sorts the result first.
std::vector<std::string> names_of(const std::vector<FmEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
}

// ---------------------------------------------------------------- path texts

TEST(FileManagerPaths, LastComponentAndParent) {
    struct Case {
        std::string path;
        std::optional<std::string> last;
        // An absent value and an empty one differ here: "/" has no parent at all, while the parent
        // of "notes" is the empty text.
        std::optional<std::string> parent;
    };
    // Doubled slashes, a trailing slash and later "." parts drop out, so "a//b/./" gives "b" under
    // "a". A leading "." stays, as in "./notes", and a path ending in ".." has a parent but no
    // last name.
    const Case cases[] = {
        {"/", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"/home", "home", "/"},
        {"/home/u/a.txt", "a.txt", "/home/u"},
        {"/home/u/", "u", "/home"},
        {"a//b/./", "b", "a"},
        {"notes", "notes", ""},
        {"./notes", "notes", "."},
        {"a/..", std::nullopt, "a"},
        {".", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto last = last_component(c.path);
        auto parent = parent_text(c.path);
        // Both sides are brought to an optional owning string, so a missing component compares as
        // missing and not as empty text; the printed path tells which row failed.
        EXPECT_EQ(last ? std::optional<std::string>(*last) : std::nullopt, c.last) << c.path;
        EXPECT_EQ(parent ? std::optional<std::string>(*parent) : std::nullopt, c.parent) << c.path;
    }
}

TEST(FileManagerPaths, InsideTestComparesComponents) {
    struct Case {
        const char* inner;
        const char* outer;
        bool inside;
    };
    // The outer path counts as inside itself, and "/home/u/Docs2" shows that a shared text prefix
    // is not enough. ".." is compared as a plain component and not resolved, so
    // "/home/u/../u/Docs" is outside although it leads to the same folder.
    const Case cases[] = {
        {"/home/u/Docs/Old", "/home/u/Docs", true},   {"/home/u/Docs", "/home/u/Docs/", true},
        {"/home/u//Docs/./x", "/home/u/Docs", true},  {"/home/u/Docs2", "/home/u/Docs", false},
        {"/home/u", "/home/u/Docs", false},           {"home/u/Docs", "/home/u", false},
        {"/home/u/../u/Docs", "/home/u/Docs", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lies_inside(c.inner, c.outer), c.inside) << c.inner << " in " << c.outer;
}

TEST(FileManagerPaths, ExtensionRule) {
    // A dot that starts the name or ends it gives no extension, and of several dots the last one
    // counts. Lower-casing follows Unicode: in "ΣΑΣ" the first sigma becomes "σ" and the last, at
    // the end of a word, becomes "ς".
    const std::pair<const char*, const char*> cases[] = {
        {"Makefile", ""},     {"notes.old.md", "md"}, {".profile", ""}, {"x.GZ", "gz"},   {"archive.tar.gz", "gz"},
        {"Photo.JPG", "jpg"}, {"notes.", ""},         {"..", ""},       {"a.ΣΑΣ", "σας"}, {"x.ÄB", "äb"},
    };
    for (const auto& [name, ext] : cases) EXPECT_EQ(extension_of(name), ext) << name;
}

TEST(FileManagerPaths, NulInPathNeverReachesTheSystem) {
    // The length 9 is needed: built from the bare literal, the string would stop at the NUL and
    // hold just "keep", a valid name that tests nothing.
    std::string path("keep\0.tmp", 9);
    EXPECT_EQ(system_path(path).error(), "file name contained an unexpected NUL byte");
    EXPECT_FALSE(describe_fm_entry(path));
}

// ---------------------------------------------------------------- entries

class FileManagerEntries : public TempTree {};

TEST_F(FileManagerEntries, DescribesFilesLinksAndTimes) {
    std::string file = write("Photo.JPG", "12345");
    // The local variable hides the fixture method of the same name already in its own initializer,
    // so the call has to go through this.
    std::string folder = this->folder("dir");
    std::string to_folder = link("to-dir", folder);
    std::string dangling = link("gone", "/nonexistent/target");
    std::string old = write("old.txt");
    // The first element is the access time and the second the modification time. Both lie before
    // 1970, which an unsigned count of seconds cannot hold, so the entry is expected to report 0.
    struct timeval times[2] = {{-315619200, 0}, {-315619200, 0}};
    ASSERT_EQ(::utimes(old.c_str(), times), 0);
    std::string locked = write("locked");
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);

    auto photo = describe_fm_entry(file);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->name, "Photo.JPG");
    EXPECT_EQ(photo->path, file);
    EXPECT_EQ(photo->size, 5u);
    EXPECT_EQ(photo->ext, "jpg");
    EXPECT_FALSE(photo->dir || photo->link || photo->hidden || photo->readonly);
    EXPECT_GT(photo->modified, 1'600'000'000u);

    auto linked = describe_fm_entry(to_folder);
    ASSERT_TRUE(linked);
    // The two flags answer different questions: the folder flag follows the link to its target,
    // the link flag describes the item itself. A folder's size is given as 0, also through a link.
    EXPECT_TRUE(linked->dir && linked->link);
    EXPECT_EQ(linked->size, 0u);

    auto broken = describe_fm_entry(dangling);
    ASSERT_TRUE(broken);
    EXPECT_TRUE(broken->link);
    EXPECT_FALSE(broken->dir);
    // With no target to follow, the entry falls back to the link's own data, and the size of a
    // symbolic link is the length of its target text, here 19 bytes.
    EXPECT_EQ(broken->size, std::string("/nonexistent/target").size());

    EXPECT_EQ(describe_fm_entry(old)->modified, 0u);
    EXPECT_TRUE(describe_fm_entry(locked)->readonly);
    // Any one write bit, of owner, group or others, makes an item writable.
    const std::pair<mode_t, bool> modes[] = {{0444, true}, {0464, false}, {0446, false}, {0644, false},
                                             {0000, true}, {0555, true},  {0200, false}};
    // Mode 0000 can still be described, because reading an item's status needs access to the
    // folders above it and not to the item. The mode is printed in octal to match the table.
    for (const auto& [mode, readonly] : modes) {
        ASSERT_EQ(::chmod(locked.c_str(), mode), 0);
        EXPECT_EQ(describe_fm_entry(locked)->readonly, readonly) << std::oct << mode;
    }
    EXPECT_FALSE(describe_fm_entry(path("missing")));

    // The root has no last component, so its name is the path itself; it must still come out as a
    // visible folder.
    auto root = describe_fm_entry("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "/");
    EXPECT_FALSE(root->hidden);
    EXPECT_TRUE(root->dir);
}

TEST(FileManagerTimes, UnixSeconds) {
    // The fraction is cut off and not rounded: even 999,999,999 nanoseconds leave the second
    // unchanged.
    EXPECT_EQ(unix_seconds(1'700'000'000, 999'999'999), 1'700'000'000u);
    EXPECT_EQ(unix_seconds(-1, 0), 0u);
    // A full 1,000,000,000 nanoseconds is out of range. It makes the whole time 0 instead of
    // carrying over to 6 seconds.
    EXPECT_EQ(unix_seconds(5, 1'000'000'000), 0u);
}

TEST_F(FileManagerEntries, EntryJsonHasTenKeysInOrder) {
    std::string file = write(".hidden.Md", "x");
    std::string out;
    append_fm_entry_json(out, *describe_fm_entry(file));
    json entry = json::parse(out);
    std::vector<std::string> keys;
    // The parsed object iterates its keys sorted, whatever their order in the text, so this loop
    // proves which keys exist. The check on the raw text below is the one that sees what was
    // written first.
    for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"created", "dir", "ext", "hidden", "link", "modified", "name", "path",
                                              "readonly", "size"}));
    EXPECT_EQ(out.find("{\"created\":"), 0u);
    EXPECT_EQ(entry["ext"], "md");
    EXPECT_EQ(entry["hidden"], true);
}

TEST_F(FileManagerEntries, ListingOrder) {
    folder("b");
    folder("A");
    write("a.txt");
    write("B.txt");
    write(".dot");
    write("Zeta");
    write("\xc3\xa3");  // ã
    write("\xc3\x84");  // Ä
    link("link-to-b", path("b"));
    // Folders come first, and a link to a folder counts as one. Within each group the lower-cased
    // names are compared by code, so ".dot" precedes the letters and "ã" precedes "Ä", which is
    // compared as "ä"; without lower-casing "Ä" would come before "ã".
    auto entries = list_folder(root_);
    ASSERT_TRUE(entries);
    EXPECT_EQ(names_of(*entries), (std::vector<std::string>{"A", "b", "link-to-b", ".dot", "a.txt", "B.txt", "Zeta",
                                                            "\xc3\xa3", "\xc3\x84"}));
}

TEST_F(FileManagerEntries, NamesEqualOnceLowerCasedKeepTheFoldersOrder) {
    // 42 spellings of one name: more than a sort handles by insertion, so
    // a sort that is not stable shows.
    std::vector<std::string> made;
    // Each value of bits is a different choice of capitals, bit 0 standing for the first letter: 5
    // is binary 101 and gives "ReAdme". Six letters allow 64 spellings, enough for the 42 wanted.
    for (unsigned bits = 0; made.size() < 42; ++bits) {
        std::string name = "readme";
        for (unsigned i = 0; i < name.size(); ++i) {
            // The arithmetic holds because every letter of the base name is a lower-case ASCII
            // letter.
            if (bits & (1u << i)) name[i] = static_cast<char>(name[i] - 'a' + 'A');
        }
        made.push_back(write(name));
    }
    std::vector<std::string> listed_by_system;
    // The unsorted reader supplies the expected order. It is whatever the file system returns, so
    // it cannot be written down as a constant.
    auto raw = FolderListing::open(root_);
    ASSERT_TRUE(raw);
    while (auto next = raw->next_raw()) listed_by_system.push_back(next->name);
    ASSERT_EQ(listed_by_system.size(), 42u);
    for (int round = 0; round < 3; ++round) EXPECT_EQ(names_of(*list_folder(root_)), listed_by_system);
    // The JSON listing is checked apart from the entry list, so that the two answers cannot drift
    // apart in how they order equal names.
    auto listed = json::parse(*list_folder_json(root_))["entries"];
    ASSERT_EQ(listed.size(), 42u);
    for (std::size_t i = 0; i < 42; ++i) EXPECT_EQ(listed[i]["name"], listed_by_system[i]);
}

TEST(FileManagerOrder, FinalSigmaAndUnicodeKeys) {
    FmEntry upper;
    upper.name = "ΟΔΟΣ";
    FmEntry lower;
    lower.name = "οδοσ";
    // The capital sigma ends the word, so it becomes "ς", while the other name is already lower
    // case and keeps its "σ". The two keys therefore differ, although the names look like one word
    // in two cases.
    EXPECT_EQ(lower_case_name(upper.name), "οδος");
    // The final sigma (U+03C2) sorts before the plain one (U+03C3).
    EXPECT_TRUE(compare_fm_entries(upper, lower));
    // Asking both ways round shows a strict order, which the standard sort functions require of a
    // comparison.
    EXPECT_FALSE(compare_fm_entries(lower, upper));
    FmEntry folder;
    folder.name = "zzz";
    folder.dir = true;
    EXPECT_TRUE(compare_fm_entries(folder, upper));
}

TEST_F(FileManagerEntries, ListingJsonAndInvalidNames) {
    // Linux allows any byte but NUL and "/" in a name, while JSON text must be valid UTF-8. The
    // lone byte 0xFF therefore comes out as U+FFFD, three bytes long, in both the name and the
    // path.
    write(
        "bad\xff"
        "name");
    auto text = list_folder_json(root_ + "/");
    ASSERT_TRUE(text);
    json answer = json::parse(*text);
    // The path is returned as it was given, trailing slash included, but the slash is not doubled
    // in the entries' paths and does not change the parent.
    EXPECT_EQ(answer["path"], root_ + "/");
    EXPECT_EQ(answer["parent"], fs::path(root_).parent_path().string());
    ASSERT_EQ(answer["entries"].size(), 1u);
    EXPECT_EQ(answer["entries"][0]["name"], "bad\xef\xbf\xbdname");
    EXPECT_EQ(answer["entries"][0]["path"], root_ + "/bad\xef\xbf\xbdname");

    EXPECT_TRUE(json::parse(*list_folder_json("/"))["parent"].is_null());
    EXPECT_EQ(list_folder_json(path("missing")).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(list_folder_json(write("file")).error(), "Not a directory (os error 20)");
    // An empty folder must give an empty array and not null, so a reader of the answer can loop
    // over it without a special case.
    EXPECT_EQ(json::parse(*list_folder_json(folder("empty")))["entries"], json::array());
}

// ---------------------------------------------------------------- places

TEST(FileManagerPlaces, UserDirLines) {
    struct Case {
        const char* text;
        const char* key;
        std::optional<std::string> value;
    };
    // The key is matched as a prefix at the very start of a line, so a leading space or "#" rules
    // the line out and "XDG_MUSIC_DIRX" still answers for "XDG_MUSIC_DIR". The first match wins,
    // and the value begins after the first "=", so "a=b" stays whole. Spaces, also Unicode ones,
    // and quotes are trimmed from the ends and each $HOME is replaced: ""$HOME$HOME"" becomes
    // "/home/u/home/u".
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n", "XDG_DOWNLOAD_DIR", "/home/u/Incoming"},
        {"XDG_DESKTOP_DIR=\"\"\n", "XDG_DESKTOP_DIR", std::nullopt},
        {" XDG_DESKTOP_DIR=\"/x\"\n", "XDG_DESKTOP_DIR", std::nullopt},
        {"# XDG_DESKTOP_DIR=\"/x\"\n", "XDG_DESKTOP_DIR", std::nullopt},
        {"XDG_MUSIC_DIR=/srv/music\r\nXDG_MUSIC_DIR=/other\n", "XDG_MUSIC_DIR", "/srv/music"},
        {"XDG_MUSIC_DIRX=\u00a0\"a=b\"\u3000\n", "XDG_MUSIC_DIR", "a=b"},
        {"XDG_VIDEOS_DIR\n", "XDG_VIDEOS_DIR", std::nullopt},
        {"XDG_VIDEOS_DIR=\"\"$HOME$HOME\"\"", "XDG_VIDEOS_DIR", "/home/u/home/u"},
    };
    for (const auto& c : cases) EXPECT_EQ(user_dir_value(c.text, c.key, "/home/u"), c.value) << c.text;
}

TEST(FileManagerPlaces, UserPlacesKeepOnlyExistingFoldersOtherThanHome) {
    // "/home/u/" is listed as existing on purpose: a desktop set to "$HOME/" is then dropped for
    // being the home folder and not for being absent.
    std::set<std::string> folders{"/home/u/Desktop",   "/home/u/Music", "/home/u/Incoming",
                                  "/home/u/Downloads", "/home/u/",      "/data/pics"};
    // The existence check is passed in as a function, so these cases depend on the set above and
    // not on the disk.
    auto exists = [&](const std::string& path) { return folders.count(path) > 0; };
    auto ids = [](const std::vector<Place>& places) {
        std::vector<std::string> out;
        for (const auto& place : places) out.push_back(place.id + "=" + place.path);
        return out;
    };
    EXPECT_EQ(ids(user_places("/home/u", "", exists)),
              (std::vector<std::string>{"home=/home/u", "desktop=/home/u/Desktop", "downloads=/home/u/Downloads",
                                        "music=/home/u/Music"}));
    std::string config =
        "XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\nXDG_PICTURES_DIR=\"/data/pics\"\n"
        "XDG_MUSIC_DIR=\"$HOME/Gone\"\n";
    // A configured folder that is refused does not fall back to the default: music is set to a
    // missing folder and disappears, although "/home/u/Music" exists. Desktop goes the same way.
    EXPECT_EQ(ids(user_places("/home/u", config, exists)),
              (std::vector<std::string>{"home=/home/u", "downloads=/home/u/Incoming", "pictures=/data/pics"}));
    // Home stays in the list even when its path is empty and the check denies it. The default
    // folder then has no slash in front, hence "Desktop" and not "/Desktop".
    EXPECT_EQ(ids(user_places("", "", [](const std::string& p) { return p == "Desktop"; })),
              (std::vector<std::string>{"home=", "desktop=Desktop"}));
}

TEST(FileManagerPlaces, MountLines) {
    std::string mounts =
        "/dev/sdb1 /media/user/MY\\040DISK vfat rw 0 0\n"
        "/dev/sda1 / ext4 rw 0 0\n"
        "/dev/sda2 /home ext4 rw 0 0\n"
        "/dev/sda3 /boot ext4 rw 0 0\n"
        "tmpfs /mnt/tmp tmpfs rw 0 0\n"
        "server:/share /mnt/share nfs rw 0 0\n"
        "/dev/sdc1 /mnt/data\\011x ext4 rw 0 0\n"
        "/dev/sdc1 /run/media/u/stick ext4 rw 0 0\n"
        "/dev/sdc1 /run/media/u/stick ext4 rw 0 0\n"
        "/dev/sdd1 /mnt/\n"
        "/dev/sdd1 /mnt/ ext4\n";
    std::vector<std::string> found;
    for (const auto& drive : mount_drives(mounts)) found.push_back(drive.path + "|" + drive.name);
    // "/" leads although it is the second line of the table. The escape \040 becomes a space, but
    // \011 stays as written. The temporary and network file systems, /home and /boot are left out,
    // a repeated mount is kept twice, and the two /mnt/ lines, one of them with no file system
    // type, give one drive.
    EXPECT_EQ(found, (std::vector<std::string>{"/|/", "/media/user/MY DISK|MY DISK", "/mnt/data\\011x|data\\011x",
                                               "/run/media/u/stick|stick", "/run/media/u/stick|stick", "/mnt/|mnt"}));
    // The root drive is there even when the mount table is empty.
    EXPECT_EQ(mount_drives("").size(), 1u);
}

// Points HOME at the temporary tree for the length of a test, so reading the places sees the
// fixture's configuration and not that of whoever runs the tests.
class FileManagerPlacesFiles : public TempTree {
protected:
    // The base part must run first, because it creates the folder that HOME is then set to.
    void SetUp() override {
        TempTree::SetUp();
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // after setenv.
        if (const char* home = std::getenv("HOME")) saved_home_ = home;
        ::setenv("HOME", root_.c_str(), 1);
    }
    void TearDown() override {
        // A variable that was unset is unset again: setting it to an empty text would be a
        // different state for the tests that follow.
        if (saved_home_) {
            ::setenv("HOME", saved_home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        TempTree::TearDown();
    }

    // Empty when HOME was not set before the test.
    std::optional<std::string> saved_home_;
};

// A pipe or a device in place of "user-dirs.dirs" reads as no configuration
// and never holds the call (a pipe with no writer would block a plain open,
// /dev/zero would never end).
TEST_F(FileManagerPlacesFiles, SpecialUserDirsFileReadsAsNone) {
    // Both folders exist, so the answer tells which source was used: "Elsewhere" can only come
    // from the configuration, "Desktop" only from the default.
    folder("Desktop");
    folder("Elsewhere");
    const std::string config = ".config/user-dirs.dirs";
    auto desktop = [] {
        // The loop's range is a member of the returned temporary, and binding to it keeps the
        // whole temporary alive until the loop ends. A read that blocks ends the test program
        // through the time limit instead of hanging it.
        for (const Place& place : within_limit([] { return read_places(); }).places) {
            if (place.id == "desktop") return place.path;
        }
        return std::string("(none)");
    };
    // This ordinary file proves that the configuration is honoured, without which the two
    // fallbacks below would prove nothing. It also creates ".config", which the pipe helper does
    // not do itself.
    write(config, "XDG_DESKTOP_DIR=\"$HOME/Elsewhere\"\n");
    EXPECT_EQ(desktop(), path("Elsewhere"));
    // The old item has to go first, since neither a pipe nor a link can be created over an
    // existing name.
    fs::remove(path(config));
    pipe(config);
    EXPECT_EQ(desktop(), path("Desktop"));
    fs::remove(path(config));
    link(config, "/dev/zero");
    EXPECT_EQ(desktop(), path("Desktop"));
}

TEST(FileManagerPlaces, AnswerShape) {
    Places places{{{"home", "/h"}}, {{"/", "/"}}};
    // The comparison is with the exact text and not with parsed JSON, so the order of keys and the
    // absence of spaces count too.
    EXPECT_EQ(places_json(places),
              R"({"drives":[{"name":"/","path":"/"}],"places":[{"id":"home","path":"/h"}],"sep":"/"})");
}

// ---------------------------------------------------------------- search

class FileManagerSearch : public TempTree {};

TEST_F(FileManagerSearch, FindsNamesInEveryFolderWithoutEnteringLinks) {
    write("ABC.txt");
    write(".hidden/xAbCy");
    write("deep/er/abc");
    write("other");
    link("loop-abc", root_);  // matched by name, never entered
    // The link leads back to the root of the search, so a walk that entered it would go round; the
    // time limit turns that into a failure.
    auto result = within_limit([&] { return search_entries(root_, "abc", 500); });
    auto names = names_of(result.entries);
    // The order in which a search finds names depends on the folders, so it is removed before
    // comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ABC.txt", "abc", "loop-abc", "xAbCy"}));
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(json::parse(search_json(result))["entries"].size(), 4u);
}

TEST_F(FileManagerSearch, Completeness) {
    write("a1");
    write("a2");
    write("b/a3");
    struct Case {
        std::string root;
        std::string query;
        // The limit caps the matches returned, while the bound below caps the entries looked at,
        // matching or not.
        std::uint64_t limit;
        std::uint64_t bound;
        std::size_t matches;
        bool complete;
    };
    // The tree has four entries, three of them with an "a". Reaching the limit counts as
    // incomplete even if nothing was left to find: limit 3 gives three matches and false, limit 4
    // the same three and true. An empty query matches everything, so bound 2 yields two entries. A
    // missing root is a complete, empty search, unless the limit is 0.
    const Case cases[] = {
        {root_, "a", 0, kSearchEntryBound, 0, false},
        {root_, "a", 3, kSearchEntryBound, 3, false},
        {root_, "a", 4, kSearchEntryBound, 3, true},
        {root_, "", 500, kSearchEntryBound, 4, true},
        {root_, "", 500, 2, 2, false},
        {path("missing"), "a", 500, kSearchEntryBound, 0, true},
        {path("missing"), "a", 0, kSearchEntryBound, 0, false},
    };
    for (const auto& c : cases) {
        auto result = search_entries(c.root, c.query, c.limit, c.bound);
        EXPECT_EQ(result.entries.size(), c.matches) << c.query << " limit " << c.limit << " bound " << c.bound;
        EXPECT_EQ(result.complete, c.complete) << c.query << " limit " << c.limit << " bound " << c.bound;
    }
    // The explicit length 2 keeps the NUL in the root; such a root is treated like a missing one.
    std::string nul_root = root_ + std::string("\0x", 2);
    auto nul = search_entries(nul_root, "", 500);
    EXPECT_TRUE(nul.entries.empty());
    EXPECT_TRUE(nul.complete);
}

TEST_F(FileManagerSearch, QueryIsLowerCasedAsUnicode) {
    write("ΟΔΟΣ");
    write("ΟΔΟΣ.txt");  // not a final sigma: a letter follows
    write("straße");
    // The query becomes "οδος" and matches only the first file. The second is lower-cased to
    // "οδοσ.txt", because the search for a following letter passes over the full stop, so it
    // answers to "οδοσ" alone. "ΟΔ" ends before the sigma and finds both.
    EXPECT_EQ(search_entries(root_, "ΟΔΟΣ", 500).entries.size(), 1u);
    EXPECT_EQ(search_entries(root_, "οδος", 500).entries.size(), 1u);
    EXPECT_EQ(search_entries(root_, "οδοσ", 500).entries.size(), 1u);
    EXPECT_EQ(search_entries(root_, "ΟΔ", 500).entries.size(), 2u);
    // Names are lower-cased and not case-folded: "ß" stays "ß" and never equals "ss".
    EXPECT_EQ(search_entries(root_, "STRASSE", 500).entries.size(), 0u);
    EXPECT_EQ(search_entries(root_, "STRAßE", 500).entries.size(), 1u);
}

// ---------------------------------------------------------------- preview

class FileManagerPreview : public TempTree {};

// Turns an error into an object with the single key "error", so a test can compare success and
// failure alike with one JSON value.
json preview(const std::string& path) {
    auto text = within_limit([&] { return preview_json(path); });
    if (!text) return {{"error", text.error()}};
    return json::parse(*text);
}

TEST_F(FileManagerPreview, TextBinaryAndBounds) {
    EXPECT_EQ(preview(write("empty")), (json{{"kind", "text"}, {"text", ""}, {"truncated", false}}));

    // 262,143 letters plus the first byte of the euro sign make 262,144 bytes, exactly what a
    // preview shows, so the cut falls inside a character. That lone byte is replaced by U+FFFD,
    // and the shown text is 262,143 + 3 bytes long.
    std::string long_text(262'143, 'a');
    long_text += "\xe2\x82\xac";  // a euro sign cut after its first byte
    long_text.resize(300'000, 'b');
    json cut = preview(write("long.txt", long_text));
    EXPECT_EQ(cut["truncated"], true);
    std::string shown = cut["text"];
    EXPECT_EQ(shown.size(), 262'143u + 3u);
    EXPECT_EQ(shown.substr(262'143), "\xef\xbf\xbd");

    std::string at_8000(9'000, 'x');
    // Index 7,999 is the 8,000th byte, the last one searched for a NUL. In the next file the NUL
    // sits one byte further on, and the file counts as text.
    at_8000[7'999] = '\0';
    EXPECT_EQ(preview(write("z8000", at_8000)), (json{{"kind", "binary"}}));
    std::string at_8001(9'000, 'x');
    at_8001[8'000] = '\0';
    EXPECT_EQ(preview(write("z8001", at_8001))["kind"], "text");

    EXPECT_EQ(preview(write("report.txt", std::string("%PDF\0\0", 6))), (json{{"kind", "binary"}}));
    // For media the extension decides and the content is not examined: five bytes of plain text
    // under a .png name are sent as an image, in base64.
    EXPECT_EQ(preview(write("notes.png", "hello")),
              (json{{"kind", "media"}, {"mime", "image/png"}, {"data", "aGVsbG8="}}));
}

TEST_F(FileManagerPreview, MediaBound) {
    // The bound is inclusive, and one byte more is already "big". Base64 turns 3 bytes into 4
    // characters, so 12,582,912 bytes give 16,777,216 with no padding. The files are sparse, so
    // their size takes up almost no disk space.
    json whole = preview(sparse("photo.JPG", 12'582'912));
    EXPECT_EQ(whole["kind"], "media");
    EXPECT_EQ(whole["mime"], "image/jpeg");
    EXPECT_EQ(whole["data"].get<std::string>().size(), 16'777'216u);
    EXPECT_EQ(preview(sparse("big.jpg", 12'582'913)), (json{{"kind", "big"}}));
}

TEST_F(FileManagerPreview, SpecialFilesNeverWait) {
    EXPECT_EQ(preview(pipe("fifo")), (json{{"kind", "text"}, {"text", ""}, {"truncated", false}}));
    EXPECT_EQ(preview(pipe("fifo.mp3")), (json{{"kind", "media"}, {"mime", "audio/mpeg"}, {"data", ""}}));
    // A pipe with a writer that has written nothing yet.
    std::string busy = pipe("busy");
    // The reader must be opened first: opening a pipe for writing without waiting fails while
    // nobody has it open for reading.
    int reader = ::open(busy.c_str(), O_RDONLY | O_NONBLOCK);
    int writer = ::open(busy.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(preview(busy)["text"], "");
    ::close(writer);
    ::close(reader);

    EXPECT_EQ(preview("/dev/null"), (json{{"kind", "text"}, {"text", ""}, {"truncated", false}}));
    // The device never ends, so the read cannot simply run to the end of the file. As text it
    // shows nothing, and under a media name it is reported as too big.
    EXPECT_EQ(preview("/dev/zero")["text"], "");
    EXPECT_EQ(preview(link("x.png", "/dev/zero")), (json{{"kind", "big"}}));

    EXPECT_EQ(preview(folder("dir")), (json{{"error", "Is a directory (os error 21)"}}));
    EXPECT_EQ(preview(path("missing.png")), (json{{"error", "No such file or directory (os error 2)"}}));
    EXPECT_EQ(preview(root_ + std::string("/\0a", 3)), (json{{"error", "file name contained an unexpected NUL byte"}}));
}

// ---------------------------------------------------------------- properties

class FileManagerProperties : public TempTree {};

TEST_F(FileManagerProperties, FolderTotals) {
    write("tree/a", "12345");
    write("tree/.hidden/b", "123");
    folder("tree/empty");
    // This file lies outside the tree and is far larger than anything in it, so a link that was
    // followed by mistake would show up in the total.
    sparse("large", 1'000'000);
    link("tree/big-link", path("large"));
    link("tree/dir-link", path("tree/.hidden"));

    json file = json::parse(*properties_json(path("tree/a")));
    EXPECT_FALSE(file.contains("contains"));
    EXPECT_EQ(file["size"], 5);

    json tree = json::parse(*properties_json(path("tree")));
    // A link inside the tree adds the length of its target text and counts as a file, even when it
    // points to a folder. That makes four files: a, b and the two links.
    std::uint64_t link_size = path("large").size();
    std::uint64_t dir_link_size = path("tree/.hidden").size();
    EXPECT_EQ(tree["contains"], (json{{"files", 4}, {"dirs", 2}, {"bytes", 5 + 3 + link_size + dir_link_size}}));
    EXPECT_EQ(tree["size"], 0);

    // A link given as the starting point is followed, unlike one met on the way: the totals are
    // those of ".hidden", one file of 3 bytes.
    json through_link = json::parse(*properties_json(path("tree/dir-link")));
    EXPECT_TRUE(through_link["dir"] && through_link["link"]);
    EXPECT_EQ(through_link["contains"], (json{{"files", 1}, {"dirs", 0}, {"bytes", 3}}));

    EXPECT_EQ(json::parse(*properties_json(path("tree/empty")))["contains"],
              (json{{"files", 0}, {"dirs", 0}, {"bytes", 0}}));
    EXPECT_EQ(properties_json(path("missing")).error(), "not found");
    // The second argument stops the count after two entries. Which two depends on the folder's
    // order, so only the sum of files and folders is fixed.
    EXPECT_EQ(folder_totals(path("tree"), 2).files + folder_totals(path("tree"), 2).dirs, 2u);
}

// Where the extended status call is refused, as a container's filter does,
// every entry is still read, with no birth time.
class FileManagerNoStatx : public TempTree {};

TEST_F(FileManagerNoStatx, ListingsAndPropertiesFallBack) {
    // In this style the child starts the test program afresh and runs this test again up to the
    // exit check, so it has a tree of its own to remove. A child is needed because a system call
    // filter cannot be taken off a process again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // File number i holds i bytes, so the name and the size can be checked against each other
    // below.
    for (int i = 0; i < 10; ++i) write("f" + std::to_string(i) + ".txt", std::string(i, 'x'));
    folder("sub");
    write("sub/needle", "12");
    EXPECT_EXIT(
        {
            CHILD_CHECK(file_manager_test::refuse_system_call(SYS_statx, EPERM));
            struct statx probe {};
            CHILD_CHECK(statx(AT_FDCWD, root_.c_str(), 0, STATX_BASIC_STATS, &probe) != 0 && errno == EPERM);
            auto entries = list_folder(root_);
            CHILD_CHECK(entries && entries->size() == 11);
            CHILD_CHECK(entries->front().name == "sub" && entries->front().dir);
            for (std::size_t i = 1; i < 11; ++i) {
                // The folder takes place 0, which shifts the files by one: entry 4 is "f3.txt"
                // with 3 bytes.
                const FmEntry& entry = (*entries)[i];
                CHILD_CHECK(entry.name == "f" + std::to_string(i - 1) + ".txt");
                CHILD_CHECK(entry.size == i - 1 && !entry.dir && !entry.readonly);
                // The plain status call carries no birth time, so the creation time is 0, while
                // the modification time must still be real.
                CHILD_CHECK(entry.created == 0 && entry.modified > 1'600'000'000u);
            }
            CHILD_CHECK(json::parse(*list_folder_json(root_))["entries"].size() == 11);
            auto props = properties_json(path("f3.txt"));
            CHILD_CHECK(props && json::parse(*props)["size"] == 3);
            CHILD_CHECK(json::parse(*properties_json(path("sub")))["contains"]["files"] == 1);
            CHILD_CHECK(search_entries(root_, "needle", 10).entries.size() == 1);
            CHILD_CHECK(!describe_fm_entry(path("missing")));
            end_child(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- permissions
//
// Refusals need a user the system refuses: as root this test runs itself
// again as "nobody" through setpriv, and is skipped where that cannot be.

constexpr const char* kAsOtherUser = "KELVO_FM_TEST_AS_OTHER_USER";

// A suite of its own, so that the test that changes user can pick exactly these cases by their
// suite name.
class FileManagerPermissionCases : public TempTree {};

TEST_F(FileManagerPermissionCases, RefusalsAnswerTheSystemsText) {
    if (::geteuid() == 0) GTEST_SKIP() << "root is refused nothing; FileManagerPermissions runs this as nobody";
    std::string locked = folder("locked");
    // The file has to be made before the folder is closed, because afterwards this user can no
    // longer enter it.
    write("locked/needle", "x");
    std::string closed = write("closed.txt", "secret");
    std::string shut = folder("shut");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    ASSERT_EQ(::chmod(shut.c_str(), 0555), 0);

    EXPECT_EQ(list_folder_json(locked).error(), "Permission denied (os error 13)");
    EXPECT_EQ(preview_json(closed).error(), "Permission denied (os error 13)");
    // The status of an item in a closed folder cannot be read, and properties answer "not found"
    // for it instead of the system's text.
    EXPECT_EQ(properties_json(locked + "/needle").error(), "not found");
    auto found = search_entries(root_, "needle", 500);
    EXPECT_TRUE(found.entries.empty());
    // A folder that refuses to be read is passed over and does not make the search incomplete.
    EXPECT_TRUE(found.complete);
    auto totals = folder_totals(root_);
    // The closed items themselves are counted, since their status comes from the open parent: two
    // folders and closed.txt. The needle inside "locked" stays unseen.
    EXPECT_EQ(totals.dirs, 2u);
    EXPECT_EQ(totals.files, 1u);
    // Mode 0644 of another user's file: not read-only, whoever may write it.
    EXPECT_FALSE(describe_fm_entry("/etc/passwd")->readonly);
    ::chmod(locked.c_str(), 0700);
    ::chmod(shut.c_str(), 0700);
}

TEST(FileManagerPermissions, RunAsAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "FileManagerPermissionCases runs as this user directly";
    // A process that carries this variable and is still root stops here instead of starting yet
    // another one.
    if (std::getenv(kAsOtherUser)) GTEST_SKIP() << "setpriv did not drop root";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as another user";
    char self[4096];
    // readlink does not end its result with a NUL, so one byte of the buffer is kept free for it.
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // Listing the tests is a trial run: it separates a program that nobody may not even start,
    // which is a reason to skip, from cases that really fail.
    std::string probe = as_nobody + "'" + self + "' --gtest_list_tests > /dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "the test program cannot run as nobody here";
    // TMPDIR is set to /tmp because the fixture makes its folder there, and root's own temporary
    // folder may be closed to nobody.
    std::string command = std::string("env ") + kAsOtherUser + "=1 TMPDIR=/tmp " + as_nobody + "'" + self +
                          "' --gtest_filter=FileManagerPermissionCases.* 2>&1";
    int status = std::system(command.c_str());
    // system returns a wait status and not an exit code, and the exit code in it has a meaning
    // only when the shell ended normally, so that is asked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cases failed as nobody: " << command;
}

}  // namespace
