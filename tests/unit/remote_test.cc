#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"
#include "panel_page_call.h"
#include "remote/commands.h"
#include "remote/engine.h"

namespace {

namespace fs = std::filesystem;
using kelvo::remote::engine_report;
using kelvo::remote::find_remote_engine;
using kelvo::remote::password_form_ok;
using kelvo::remote::run_remote_engine;
using nlohmann::json;

std::string repeat(std::string_view unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A temporary folder with small programs written into it.
class Folder {
public:
    Folder() {
        char name[] = "/tmp/kelvo-remote-test-XXXXXX";
        root_ = mkdtemp(name);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }

    fs::path script(const std::string& relative, const std::string& body) const {
        fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }

private:
    fs::path root_;
};

TEST(RemotePassword, FormRules) {
    struct Case {
        const char* what;
        std::string password;
        bool accepted;
    } cases[] = {
        {"7 characters", "abcdefg", false},
        {"8 characters", "abcdefgh", true},
        {"7 two-byte characters (14 bytes)", repeat("\u00e9", 7), false},
        {"8 two-byte characters (16 bytes)", repeat("\u00e9", 8), true},
        {"4 four-byte characters (16 bytes)", repeat("\U0001F600", 4), false},
        {"8 four-byte characters (32 bytes)", repeat("\U0001F600", 8), true},
        {"128 bytes", repeat("a", 128), true},
        {"129 bytes", repeat("a", 129), false},
        {"128 bytes, mostly three-byte characters", repeat("\u20ac", 42) + "ab", true},
        {"129 bytes of three-byte characters", repeat("\u20ac", 43), false},
        {"a double quote", "abcd\"efgh", false},
        {"an apostrophe", "abcd'efgh", false},
        // The form allows it; the program starter refuses it (below).
        {"a NUL byte", std::string("abcd\0efgh", 9), true},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(password_form_ok(c.password), c.accepted) << c.what;
}

TEST(RemoteReport, ReadsTheFirstObjectLine) {
    struct Case {
        const char* what;
        std::string output;
        json expected;
    } cases[] = {
        {"a log line before the object",
         "starting engine\n{\"service\":true,\"id\":\"123 456\"}",
         {{"installed", true}, {"service", true}, {"id", "123 456"}}},
        {"CRLF line ends",
         "log\r\n{\"service\":true,\"id\":7}\r\n",
         {{"installed", true}, {"service", true}, {"id", 7}}},
        {"leading blanks",
         "\n  \t\n \u00a0{\"service\":true,\"id\":1}",
         {{"installed", true}, {"service", true}, {"id", 1}}},
        {"first object line not JSON",
         "{not json\n{\"service\":true,\"id\":1}",
         {{"installed", true}, {"id", nullptr}}},
        {"no object line", "hello\n[1,2]\n", {{"installed", true}, {"id", nullptr}}},
        {"empty output", "", {{"installed", true}, {"id", nullptr}}},
        {"service false keeps service, drops id",
         "{\"service\":false,\"id\":\"x\"}",
         {{"installed", true}, {"service", false}, {"id", nullptr}}},
        {"service as the text true",
         "{\"service\":\"true\",\"id\":\"x\"}",
         {{"installed", true}, {"service", "true"}, {"id", nullptr}}},
        {"service missing", "{\"id\":\"x\"}", {{"installed", true}, {"id", nullptr}}},
        {"installed false in the report",
         "{\"installed\":false,\"service\":true,\"id\":2}",
         {{"installed", true}, {"service", true}, {"id", 2}}},
        {"extra keys kept",
         "{\"version\":\"2.1\",\"peers\":[1],\"service\":true}",
         {{"installed", true}, {"service", true}, {"version", "2.1"}, {"peers", {1}}}},
        {"trailing text after the object", "{\"service\":true} tail", {{"installed", true}, {"id", nullptr}}},
    };
    for (const auto& c : cases) EXPECT_EQ(engine_report(c.output), c.expected) << c.what;
    // Keys reach the page in ascending byte order.
    EXPECT_EQ(engine_report("{\"z\":1,\"service\":true,\"id\":3,\"a\":0}").dump(),
              R"({"a":0,"id":3,"installed":true,"service":true,"z":1})");
}

// A report nested deeper than the one JSON reader's bound "does not parse",
// as any text that is not JSON; up to the bound it is read as it stands.
TEST(RemoteReport, AReportDeeperThanTheBoundDoesNotParse) {
    auto report = [](std::size_t arrays) {
        return "{\"service\":true,\"id\":5,\"x\":" + repeat("[", arrays) + repeat("]", arrays) + "}";
    };
    // The object is one level, so 1,023 arrays inside it reach 1,024.
    json deepest = engine_report(report(1023));
    EXPECT_EQ(deepest["id"], 5);
    EXPECT_TRUE(deepest.contains("x"));
    for (std::size_t arrays : {1024u, 100'000u}) {
        EXPECT_EQ(engine_report(report(arrays)), (json{{"installed", true}, {"id", nullptr}})) << arrays;
    }
}

TEST(RemoteLookup, FirstRegularFileWins) {
    Folder folder;
    const fs::path& root = folder.root();
    fs::path beside = folder.script("app/engine/kelvoremotedesktop", "");
    fs::path system = folder.script("opt/kelvoremotedesktop", "");
    fs::create_directories(root / "dir/kelvoremotedesktop");
    fs::create_symlink(beside, root / "file-link");
    fs::create_symlink(root / "dir/kelvoremotedesktop", root / "dir-link");
    fs::create_symlink(root / "missing", root / "dangling-link");

    auto found = [](std::vector<fs::path> places) {
        std::vector<std::string> texts(places.begin(), places.end());
        return find_remote_engine(texts).value_or("(none)");
    };
    EXPECT_EQ(found({beside, system}), beside.string()) << "the place beside the program first";
    EXPECT_EQ(found({root / "missing", system}), system.string());
    EXPECT_EQ(found({root / "dir/kelvoremotedesktop", system}), system.string()) << "a folder is no engine";
    EXPECT_EQ(found({root / "dir-link", root / "file-link"}), (root / "file-link").string())
        << "a link to a folder does not count, a link to a file does";
    EXPECT_EQ(found({root / "dangling-link"}), "(none)");
    EXPECT_EQ(found({}), "(none)");
}

TEST(RemoteLookup, PlacesAreBesideTheProgramThenTheSystemOnes) {
    auto places = kelvo::remote::remote_engine_places();
    ASSERT_EQ(places.size(), 3u);
    fs::path program = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(places[0], (program.parent_path() / "engine/kelvoremotedesktop").string());
    EXPECT_EQ(places[1], "/opt/kelvo-remote-desktop/kelvoremotedesktop");
    EXPECT_EQ(places[2], "/usr/bin/kelvoremotedesktop");
}

TEST(RemoteEngineRun, EnvironmentInputOutputAndStatus) {
    Folder folder;
    fs::path engine = folder.script("engine/kelvoremotedesktop",
                                    "printf ' \\n\\t'\n"
                                    "printf 'arg=%s appdir=%s ' \"$1\" \"$APPDIR\"\n"
                                    "printf 'stdin=[%s] ' \"$(cat)\"\n"
                                    "printf 'bad=\\377 '\n"
                                    "echo noise >&2\n"
                                    "printf '\\n\\n'\n"
                                    "exit 3\n");
    auto output = run_remote_engine(engine.string(), "--kelvo-info");
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(*output, "arg=--kelvo-info appdir=" + engine.parent_path().string() + " stdin=[] bad=\uFFFD");

    EXPECT_EQ(run_remote_engine((folder.root() / "absent").string(), "--kelvo-info").error(),
              "No such file or directory (os error 2)");
}

// The four commands' work with fake programs first on PATH: neither a real
// service manager nor a real authentication dialog is ever reached.
class RemoteCommands : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        setenv("PATH", (folder_.root() / "bin").c_str(), 1);
        for (const char* name : {"pkexec", "systemctl"}) {
            folder_.script(std::string("bin/") + name,
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
                           "printf '%s' \"${APPDIR-unset}\" > \"$0.appdir\"\nexit 1\n");
        }
    }
    void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

    std::string calls_of(const char* name) { return read_file(folder_.root() / "bin" / (std::string(name) + ".args")); }
    std::string appdir_of(const char* name) {
        return read_file(folder_.root() / "bin" / (std::string(name) + ".appdir"));
    }

    Folder folder_;
    std::string saved_path_;
};

TEST_F(RemoteCommands, EachAnswersAsTheEngineInterfaceSays) {
    fs::path engine = folder_.script("app/engine/kelvoremotedesktop",
                                     "printf '%s\\n' \"$1\" >> \"$0.calls\"\n"
                                     "echo 'engine log'\necho '{\"service\":true,\"id\":\"42\",\"extra\":1}'\n");
    std::vector<std::string> places = {(folder_.root() / "none").string(), engine.string()};
    std::vector<std::string> nowhere = {(folder_.root() / "none").string()};

    auto info = kelvo::remote::engine_info(places);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->json(), (json{{"extra", 1}, {"id", "42"}, {"installed", true}, {"service", true}}));
    EXPECT_EQ(kelvo::remote::engine_info(nowhere)->json(), (json{{"installed", false}}));

    auto made = kelvo::remote::make_engine_password(places);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->json(), nullptr);
    EXPECT_EQ(read_file(engine.string() + ".calls"), "--kelvo-info\n--kelvo-new-password\n");
    EXPECT_EQ(kelvo::remote::make_engine_password(nowhere).error(), "engine not installed");

    // pkexec ends with 1 (a cancelled dialog): still null.
    auto set = kelvo::remote::set_engine_password(places, "pass word\u00e9x");
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->json(), nullptr);
    EXPECT_EQ(calls_of("pkexec"), engine.string() + "\n--password\npass word\u00e9x\n");
    EXPECT_EQ(appdir_of("pkexec"), "unset") << "APPDIR is for the engine's own runs only";
    EXPECT_EQ(kelvo::remote::set_engine_password(nowhere, "abcdefgh").error(), "engine not installed");

    auto started = kelvo::remote::start_engine_service();
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->json(), nullptr);
    EXPECT_EQ(calls_of("systemctl"), "--user\nstart\nkelvo-remote-desktop.service\n");
}

// The whole answer path, from the engine's output to the written reply, for
// a report of 100,000 levels: it answers as a report that does not parse.
TEST_F(RemoteCommands, AHundredThousandLevelReportAnswersAsOneThatDoesNotParse) {
    const std::string deep = repeat("[", 100'000) + repeat("]", 100'000);
    fs::path report = folder_.root() / "report.txt";
    std::ofstream(report) << "engine log\n{\"service\":true,\"id\":\"42\",\"peers\":" << deep << "}\n";
    fs::path engine = folder_.script("app/engine/kelvoremotedesktop", "cat '" + report.string() + "'\n");
    auto info = kelvo::remote::engine_info({engine.string()});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->json().dump(), R"({"id":null,"installed":true})");
}

TEST_F(RemoteCommands, ANulBytePasswordStartsNothing) {
    fs::path engine = folder_.script("engine/kelvoremotedesktop", "");
    fs::remove(folder_.root() / "bin/pkexec.args");
    auto set = kelvo::remote::set_engine_password({engine.string()}, std::string("abcd\0efgh", 9));
    EXPECT_EQ(set.error(), "nul byte found in provided data");
    EXPECT_FALSE(fs::exists(folder_.root() / "bin/pkexec.args")) << "pkexec must not run";
}

TEST_F(RemoteCommands, ProgramsThatCannotStartGiveTheSystemText) {
    fs::remove(folder_.root() / "bin/systemctl");
    fs::remove(folder_.root() / "bin/pkexec");
    fs::path engine = folder_.script("engine/kelvoremotedesktop", "");
    EXPECT_EQ(kelvo::remote::start_engine_service().error(), "No such file or directory (os error 2)");
    EXPECT_EQ(kelvo::remote::set_engine_password({engine.string()}, "abcdefgh").error(),
              "No such file or directory (os error 2)");
    // A file without execute permission still counts as the engine; its start fails.
    chmod(engine.c_str(), 0644);
    EXPECT_EQ(kelvo::remote::engine_info({engine.string()}).error(), "Permission denied (os error 13)");
    EXPECT_EQ(kelvo::remote::make_engine_password({engine.string()}).error(), "Permission denied (os error 13)");
}

TEST(RemoteGate, RefusedOutsideTheRemoteDesktopBuild) {
    webframe::Invoke call = kelvo::test::panel_page_call("kelvo_rd_info");
    EXPECT_EQ(kelvo::remote::check_remote_desktop_app(webframe::Request(call)).error(), "not the remote-desktop app");
}

}  // namespace
