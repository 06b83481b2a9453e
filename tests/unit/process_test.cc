#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "common/os_error.h"
#include "common/process.h"

namespace {

common::Finished run_ok(std::vector<std::string> argv) {
    common::Command command;
    command.argv = std::move(argv);
    auto outcome = common::run(command);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? *outcome : common::Finished{};
}

bool in_process_table(pid_t pid) { return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0; }

// Runs the default main context, where detached children are reaped, until
// none of `pids` is left in the process table (not even as a zombie) or ten
// seconds have passed (it returns as soon as they are gone; the margin is
// for a loaded machine).
void reap_until_gone(const std::vector<pid_t>& pids) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto any_left = [&pids] {
        for (pid_t pid : pids) {
            if (in_process_table(pid)) return true;
        }
        return false;
    };
    while (any_left() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) usleep(5000);
    }
}

int thread_count() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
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
    EXPECT_EQ(common::run(missing).error(), "No such file or directory (os error 2)");
    common::Command with_nul;
    with_nul.argv = {"echo", std::string("a\0b", 3)};
    EXPECT_EQ(common::run(with_nul).error(), "nul byte found in provided data");
    common::Command slow;
    slow.argv = {"sleep", "5"};
    EXPECT_EQ(common::run(slow, std::chrono::milliseconds(100)).error(), "timed out");
    // A child that closes its output and goes on running is held to the
    // limit all the same, and is killed at it.
    common::Command quiet;
    quiet.argv = {"sh", "-c", "exec >&- 2>&-; sleep 5"};
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(common::run(quiet, std::chrono::milliseconds(200)).error(), "timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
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
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->output, "set\n/tmp\n");
}

// One merge for every child's environment (programs and terminal shells):
// an override replaces each entry of its name, and only of its name, and the
// overrides come last in their order.
TEST(Process, EnvironmentMerge) {
    std::vector<std::string> base{"TERM=dumb", "TERMINFO=/x", "PATH=/bin", "TERM=vt100", "ODD", "EMPTY="};
    EXPECT_EQ(common::merge_environment(base, {{"TERM", "xterm-256color"}, {"ODD", "1"}, {"NEW", "a=b"}}),
              (std::vector<std::string>{"TERMINFO=/x", "PATH=/bin", "EMPTY=", "TERM=xterm-256color", "ODD=1",
                                        "NEW=a=b"}));
    EXPECT_EQ(common::merge_environment(base, {}), base);
    EXPECT_EQ(common::merge_environment({}, {{"A", ""}}), (std::vector<std::string>{"A="}));
}

// The detached form: the child's standard streams are as asked, and the
// child is reaped once it ends (no zombie stays behind in the process table).
TEST(Process, DetachedChildGetsItsStreamsAndIsReaped) {
    char folder_template[] = "/tmp/kelvo-process-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    std::string folder = folder_template;
    struct Case {
        common::Command::Input input;
        common::Command::Output output;
        std::string expected_stdin, expected_stdout;
    } cases[] = {
        {common::Command::Input::Null, common::Command::Output::Null, "/dev/null", "/dev/null"},
        {common::Command::Input::Inherit, common::Command::Output::Inherit, "ours", "ours"},
    };
    auto target_of = [](const std::string& link) {
        char buffer[4096];
        ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
        return n < 0 ? std::string("?") : std::string(buffer, static_cast<std::size_t>(n));
    };
    const std::string our_stdin = target_of("/proc/self/fd/0");
    const std::string our_stdout = target_of("/proc/self/fd/1");
    for (const auto& c : cases) {
        std::string report = folder + "/streams";
        common::Command command;
        command.argv = {"sh", "-c",
                        "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); "
                        "printf '%s\\n%s\\n' \"$in\" \"$out\" > \"$0\"",
                        report};
        command.input = c.input;
        command.output = c.output;
        auto started = common::start_detached(command);
        ASSERT_TRUE(started) << started.error();
        pid_t pid = *started;
        std::string proc = "/proc/" + std::to_string(pid);
        // Reaped: the pid leaves the process table instead of staying as a zombie.
        reap_until_gone({pid});
        EXPECT_FALSE(in_process_table(pid)) << "child " << pid << " not reaped";
        std::ifstream in(report);
        std::string child_stdin, child_stdout;
        std::getline(in, child_stdin);
        std::getline(in, child_stdout);
        EXPECT_EQ(child_stdin, c.expected_stdin == "ours" ? our_stdin : c.expected_stdin);
        EXPECT_EQ(child_stdout, c.expected_stdout == "ours" ? our_stdout : c.expected_stdout);
        unlink(report.c_str());
    }
    rmdir(folder.c_str());

    common::Command with_nul;
    with_nul.argv = {"echo", std::string("-5\0degrees", 10)};
    EXPECT_EQ(common::start_detached(with_nul).error(), "nul byte found in provided data");
}

// Detached children cost the process no thread and no signal handler, and
// their reaper waits for them only: a child that `run` or anyone else waits
// for keeps its status while detached ones are watched and end.
TEST(Process, DetachedChildrenCostNoThreadAndLeaveOtherWaitsAlone) {
    const int threads_before = thread_count();
    std::vector<pid_t> sleepers;
    for (int i = 0; i < 24; ++i) {
        common::Command sleeper;
        sleeper.argv = {"sleep", "30"};
        auto started = common::start_detached(sleeper);
        ASSERT_TRUE(started) << started.error();
        sleepers.push_back(*started);
    }
    EXPECT_EQ(thread_count(), threads_before) << "threads for " << sleepers.size() << " detached children";
    struct sigaction on_child {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &on_child), 0);
    EXPECT_EQ(on_child.sa_handler, SIG_DFL) << "a SIGCHLD handler was installed";

    // A child of our own that ends while the detached ones are reaped: its
    // status is still there for its own wait.
    pid_t own = fork();
    ASSERT_GE(own, 0);
    if (own == 0) _exit(5);
    for (pid_t pid : sleepers) kill(pid, SIGKILL);
    usleep(50000);
    reap_until_gone(sleepers);
    for (pid_t pid : sleepers) EXPECT_FALSE(in_process_table(pid)) << "detached child " << pid << " not reaped";
    int status = 0;
    ASSERT_EQ(waitpid(own, &status, 0), own) << "another child's status was taken";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5);
    EXPECT_EQ(run_ok({"sh", "-c", "exit 7"}).exit_code, 7);
}

// The forms without a time limit: `run_to_end` and a limit too large for the
// clock both wait for a child that outlives a short limit, and keep its status.
TEST(Process, UnboundedRunsWaitForTheChild) {
    common::Command command;
    command.argv = {"sh", "-c", "sleep 0.3; printf done; exit 4"};
    for (auto outcome : {common::run_to_end(command), common::run(command, std::chrono::milliseconds::max())}) {
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->output, "done");
        EXPECT_EQ(outcome->exit_code, 4);
    }
    common::Command with_nul;
    with_nul.argv = {"echo", std::string("a\0b", 3)};
    EXPECT_EQ(common::run_to_end(with_nul).error(), "nul byte found in provided data");
}

// The attached form: the child's standard streams are ours (input too, when
// asked), and its exit status or signal comes back; nothing is captured.
TEST(Process, AttachedRunSharesOurStreamsAndReportsTheStatus) {
    char folder_template[] = "/tmp/kelvo-process-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    std::string report = std::string(folder_template) + "/streams";
    auto target_of = [](const std::string& link) {
        char buffer[4096];
        ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
        return n < 0 ? std::string("?") : std::string(buffer, static_cast<std::size_t>(n));
    };
    common::Command command;
    command.argv = {"sh", "-c",
                    "printf '%s\\n%s\\n%s\\n' \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" "
                    "\"$(readlink /proc/$$/fd/2)\" > \"$0\"; exit 5",
                    report};
    command.input = common::Command::Input::Inherit;
    auto outcome = common::run_attached(command);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->exit_code, 5);
    EXPECT_EQ(outcome->signal, 0);
    EXPECT_TRUE(outcome->output.empty() && outcome->errors.empty());
    std::ifstream in(report);
    std::string child_stdin, child_stdout, child_stderr;
    std::getline(in, child_stdin);
    std::getline(in, child_stdout);
    std::getline(in, child_stderr);
    EXPECT_EQ(child_stdin, target_of("/proc/self/fd/0"));
    EXPECT_EQ(child_stdout, target_of("/proc/self/fd/1"));
    EXPECT_EQ(child_stderr, target_of("/proc/self/fd/2"));
    unlink(report.c_str());
    rmdir(folder_template);

    common::Command killed;
    killed.argv = {"sh", "-c", "kill -TERM $$"};
    auto ended = common::run_attached(killed);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->exit_code, -1);
    EXPECT_EQ(ended->signal, SIGTERM);

    common::Command with_nul;
    with_nul.argv = {"true", "--password", std::string("abcd\0efgh", 9)};
    EXPECT_EQ(common::run_attached(with_nul).error(), "nul byte found in provided data");
    common::Command missing;
    missing.argv = {"no-such-program-anywhere"};
    EXPECT_EQ(common::run_attached(missing).error(), "No such file or directory (os error 2)");
}

}  // namespace
