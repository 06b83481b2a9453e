/*
 * Checks the path helpers of path_logic.h against fixed answers. Rows pair a deferred call with
 * the answer it must give, and one checker runs them and compares either the value or the exact
 * error text. The current directory, the known folders and the application identifier are passed
 * in by the rows, so the expected answers name no folder of the machine. The directory codes are
 * checked by loops of their own, over the accepted codes and a few refused ones.
 */
#include <gtest/gtest.h>

#include <functional>

#include "../../webframe/src/path_logic.h"

using namespace webframe;
using paths::BaseDirectory;

namespace {

// One row: what a function answers for an input, or the error it gives
// (expected text starting with "!" is an error text).
struct Case {
    const char* what;
    // The call is wrapped so that it runs inside check_cases. Helpers that return a plain string
    // go through text() to fit this type.
    std::function<Result<std::string>()> run;
    // The mark is cut off before comparing: "!path `/` has no file name" expects the error "path
    // `/` has no file name". A value that itself begins with "!" can't be expected here.
    std::string expected;
};

Result<std::string> text(std::string value) { return value; }

// A row that succeeds where it should fail, or the reverse, ends the table, because ASSERT returns
// from this function and later rows are not run. A row with just the wrong text is recorded and
// the loop goes on.
void check_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto got = c.run();
        if (c.expected.starts_with("!")) {
            ASSERT_FALSE(got.ok()) << c.what << " answered " << got.value();
            EXPECT_EQ(got.error(), c.expected.substr(1)) << c.what;
            continue;
        }
        ASSERT_TRUE(got.ok()) << c.what << " failed: " << got.error();
        EXPECT_EQ(got.value(), c.expected) << c.what;
    }
}

}  // namespace

TEST(PathLogic, TextHelpers) {
    using paths::basename, paths::dirname, paths::extname, paths::normalize, paths::join;
    // The extension is cut as bare text, whether or not it starts with a dot: "b.txt" less "txt"
    // is "b.". It is never cut when that would leave an empty name.
    check_cases({
        {"basename of a file", [] { return basename("/home/u/notes.txt"); }, "notes.txt"},
        {"basename ignores trailing separators", [] { return basename("/home/u/dir//"); }, "dir"},
        {"basename of a bare name", [] { return basename("file"); }, "file"},
        {"basename cuts the extension", [] { return basename("/a/b.tar.gz", ".gz"); }, "b.tar"},
        {"basename keeps an extension that is the whole name", [] { return basename("/a/.gz", ".gz"); }, ".gz"},
        {"basename keeps an extension that does not end the name", [] { return basename("/a/b.txt", ".md"); }, "b.txt"},
        {"basename cuts any suffix", [] { return basename("a/b.txt", "txt"); }, "b."},
        {"basename of the root", [] { return basename("/"); }, "!path `/` has no file name"},
        {"basename of nothing", [] { return basename(""); }, "!path `` has no file name"},
        {"dirname of a file", [] { return text(dirname("/home/u/notes.txt")); }, "/home/u"},
        {"dirname ignores trailing separators", [] { return text(dirname("a/b//")); }, "a"},
        {"dirname collapses separators before the name", [] { return text(dirname("a//b")); }, "a"},
        {"dirname of a bare name", [] { return text(dirname("file")); }, "."},
        {"dirname just below the root", [] { return text(dirname("/file")); }, "/"},
        {"dirname of the root", [] { return text(dirname("/")); }, "/"},
        {"extname", [] { return extname("/a/b.tar.gz"); }, "gz"},
        {"extname of a name with one dot", [] { return extname("photo.PNG"); }, "PNG"},
        {"extname ignores dots in folders", [] { return extname("/a.d/file"); }, "!path `/a.d/file` has no extension"},
        {"extname of a dot file", [] { return extname("/home/u/.bashrc"); },
         "!path `/home/u/.bashrc` has no extension"},
        {"extname of a name ending in a dot", [] { return extname("a."); }, "!path `a.` has no extension"},
        {"extname of the root", [] { return extname("/"); }, "!path `/` has no extension"},
        {"normalize collapses separators", [] { return text(normalize("/a//b///c")); }, "/a/b/c"},
        {"normalize drops dots", [] { return text(normalize("./a/./b/.")); }, "a/b"},
        {"normalize takes back", [] { return text(normalize("/a/b/../c")); }, "/a/c"},
        {"normalize stops at the root", [] { return text(normalize("/../../a")); }, "/a"},
        {"normalize keeps leading .. of a relative path", [] { return text(normalize("../a/../../b")); }, "../../b"},
        {"normalize drops the trailing separator", [] { return text(normalize("a/b/")); }, "a/b"},
        {"normalize of the root", [] { return text(normalize("//")); }, "/"},
        {"normalize to nothing", [] { return text(normalize("a/..")); }, "."},
        {"normalize of nothing", [] { return text(normalize("")); }, "."},
        {"join",
         [] {
             return text(join({"a", "b", "c.txt"}));
         },
         "a/b/c.txt"},
        {"join keeps a leading root",
         [] {
             // The slash at the end of "lib/" and the one that joins the parts must come out as a
             // single separator.
             return text(join({"/usr", "lib/", "x"}));
         },
         "/usr/lib/x"},
        {"join does not restart at an absolute path",
         [] {
             // Here join differs from resolve: a leading slash in a later part is only a
             // separator, while resolve starts again from it.
             return text(join({"a", "/b"}));
         },
         "a/b"},
        {"join normalises",
         [] {
             // "/a/b" with "../c" gives "/a/c", since the ".." takes back the "b" of the part
             // before it; "./d" then adds "d".
             return text(join({"/a/b", "../c", "./d"}));
         },
         "/a/c/d"},
        {"join skips empty paths",
         [] {
             // Putting a slash between all four parts would give "/a//b", an absolute path, so
             // empty parts must add no separator.
             return text(join({"", "a", "", "b"}));
         },
         "a/b"},
        {"join of nothing", [] { return text(join({})); }, "."},
    });
}

TEST(PathLogic, Resolve) {
    using paths::resolve;
    check_cases({
        {"relative paths start at the current directory",
         [] {
             return text(resolve({"a", "b"}, "/work"));
         },
         "/work/a/b"},
        {"an absolute path restarts",
         [] {
             return text(resolve({"a", "/etc", "x"}, "/work"));
         },
         "/etc/x"},
        {"the last absolute path wins",
         [] {
             return text(resolve({"/a", "/b"}, "/work"));
         },
         "/b"},
        {"dot dot above the root", [] { return text(resolve({"../../.."}, "/work")); }, "/"},
        {"normalised", [] { return text(resolve({"x/./y/../z"}, "/w/")); }, "/w/x/z"},
        {"no paths is the current directory", [] { return text(resolve({}, "/work")); }, "/work"},
        {"empty paths are skipped",
         [] {
             return text(resolve({"", "a"}, "/work"));
         },
         "/work/a"},
    });
    EXPECT_TRUE(paths::is_absolute("/x"));
    EXPECT_FALSE(paths::is_absolute("x/y"));
    EXPECT_FALSE(paths::is_absolute(""));
}

TEST(PathLogic, BaseDirectoryCodes) {
    // The codes pages send, in order from 1.
    const std::vector<std::pair<std::int64_t, std::string_view>> codes = {
        {1, "Audio"},       {2, "Cache"},    {3, "Config"},        {4, "Data"},      {5, "LocalData"}, {6, "Document"},
        {7, "Download"},    {8, "Picture"},  {9, "Public"},        {10, "Video"},    {11, "Resource"}, {12, "Temp"},
        {13, "AppConfig"},  {14, "AppData"}, {15, "AppLocalData"}, {16, "AppCache"}, {17, "AppLog"},   {18, "Desktop"},
        {19, "Executable"}, {20, "Font"},    {21, "Home"},         {22, "Runtime"},  {23, "Template"},
    };
    // Going on from the code to the name checks both mappings together, so two swapped codes fail
    // here.
    for (const auto& [code, name] : codes) {
        auto directory = paths::base_directory_from_code(code);
        ASSERT_TRUE(directory.ok()) << code;
        EXPECT_EQ(paths::base_directory_name(*directory), name) << code;
    }
    // 0 and 24 lie just outside the range. The error shows the number as it was sent, so -1 must
    // not turn into a large positive one.
    for (std::int64_t code : {0, 24, -1, 65535}) {
        auto directory = paths::base_directory_from_code(code);
        ASSERT_FALSE(directory.ok()) << code;
        EXPECT_EQ(directory.error(),
                  "unknown base directory code " + std::to_string(code) + " (the codes are 1 to 23)");
    }
}

TEST(PathLogic, BaseDirectoryPaths) {
    // Two entries are edge cases: Cache ends in a separator, which must not be doubled when the
    // identifier is added, and Download is empty, which must count as not known. Audio is absent
    // altogether.
    const paths::KnownFolders known = {
        {BaseDirectory::Config, "/h/.config"},
        {BaseDirectory::Data, "/h/.local/share"},
        {BaseDirectory::LocalData, "/h/.local/share"},
        {BaseDirectory::Cache, "/h/.cache/"},
        {BaseDirectory::Home, "/h"},
        {BaseDirectory::Download, ""},
    };
    const std::string id = "io.example.app";
    // Makes the call for one row. The directory is captured by value because this parameter is
    // gone when the row runs; the folders and the identifier outlive check_cases and are captured
    // by reference.
    auto path = [&known, &id](BaseDirectory directory) {
        return [&known, &id, directory] { return paths::base_directory_path(directory, known, id); };
    };
    check_cases({
        {"a user folder as given", path(BaseDirectory::Home), "/h"},
        {"AppConfig", path(BaseDirectory::AppConfig), "/h/.config/io.example.app"},
        {"AppData", path(BaseDirectory::AppData), "/h/.local/share/io.example.app"},
        {"AppLocalData", path(BaseDirectory::AppLocalData), "/h/.local/share/io.example.app"},
        {"AppCache, without the base's trailing separator", path(BaseDirectory::AppCache), "/h/.cache/io.example.app"},
        {"AppLog", path(BaseDirectory::AppLog), "/h/.local/share/io.example.app/logs"},
        {"an unknown folder", path(BaseDirectory::Audio), "!the Audio folder is not known on this system"},
        {"a folder known as empty", path(BaseDirectory::Download), "!the Download folder is not known on this system"},
        {"an application folder without its base",
         [&known] {
             // Only the base is taken out of a copy, and the error names Config, the folder that
             // is missing, not the AppConfig that was asked for.
             paths::KnownFolders without_config = known;
             without_config.erase(BaseDirectory::Config);
             return paths::base_directory_path(BaseDirectory::AppConfig, without_config, "io.example.app");
         },
         "!the Config folder is not known on this system"},
        {"an application folder without an identifier",
         [&known] { return paths::base_directory_path(BaseDirectory::AppData, known, ""); },
         "!the application has no identifier"},
    });
}
