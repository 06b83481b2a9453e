#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "common/os_error.h"
#include "common/process.h"

namespace {

common::Finished run_ok(std::vector<std::string> argv) {
    common::Command command;
    command.argv = std::move(argv);
    auto outcome = common::run(command);
    EXPECT_TRUE(outcome) << outcome.error;
    return outcome ? *outcome.value : common::Finished{};
}

TEST(OsError, EnglishDescriptionWithTheNumber) {
    EXPECT_EQ(common::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(common::os_error_text(EAGAIN), "Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(common::os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Process, RunsAndCapturesOutputAndStatus) {
    auto finished = run_ok({"sh", "-c", "printf out; printf err >&2; exit 3"});
    EXPECT_EQ(finished.output, "out");
    EXPECT_EQ(finished.errors, "err");
    EXPECT_EQ(finished.exit_code, 3);
}

TEST(Process, FailuresAreReportedWithTheirTexts) {
    common::Command missing;
    missing.argv = {"no-such-program-anywhere"};
    EXPECT_EQ(common::run(missing).error, "No such file or directory (os error 2)");
    common::Command with_nul;
    with_nul.argv = {"echo", std::string("a\0b", 3)};
    EXPECT_EQ(common::run(with_nul).error, "nul byte found in provided data");
    common::Command slow;
    slow.argv = {"sleep", "5"};
    EXPECT_EQ(common::run(slow, std::chrono::milliseconds(100)).error, "timed out");
}

TEST(Process, ChildGetsNoDescriptorOfOursAndDefaultSignals) {
    int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 3);
    signal(SIGPIPE, SIG_IGN);
    auto finished = run_ok({"sh", "-c", "ls /proc/$$/fd; grep SigIgn /proc/$$/status"});
    close(leaked);
    signal(SIGPIPE, SIG_DFL);
    EXPECT_EQ(finished.output.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << finished.output;
    auto at = finished.output.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << finished.output;
    unsigned long long ignored = std::stoull(finished.output.substr(at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << "SIGPIPE stays ignored in the child";
}

TEST(Process, EnvironmentOverridesAndWorkingDirectory) {
    common::Command command;
    command.argv = {"sh", "-c", "echo \"$KELVO_TEST_VALUE\"; pwd"};
    command.environment_overrides = {{"KELVO_TEST_VALUE", "set"}};
    command.working_directory = "/tmp";
    auto outcome = common::run(command);
    ASSERT_TRUE(outcome) << outcome.error;
    EXPECT_EQ(outcome.value->output, "set\n/tmp\n");
}

}  // namespace
