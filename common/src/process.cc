/*
 * Starts child processes with posix_spawn: captured through two pipes, attached to the caller's
 * own output streams, or detached. These ways share spawn, which prepares signals, descriptors,
 * directory and environment, and differ in who reaps the child. collect and run_attached wait for
 * it themselves, while start_detached leaves that to GLib, so its pid must not be waited for
 * elsewhere. A child that cannot be started gives an error value; one that ran and failed gives a
 * Finished with its exit code or signal.
 */
#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "common/os_error.h"

#include <glib.h>

extern char** environ;

namespace common {
namespace {

// C strings end at the first NUL, so the child would see such a text cut short; spawn refuses it
// instead.
bool holds_nul(const Command& command) {
    for (const auto& arg : command.argv) {
        if (arg.find('\0') != std::string::npos) return true;
    }
    for (const auto& [name, value] : command.environment_overrides) {
        if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return true;
    }
    return command.working_directory && command.working_directory->find('\0') != std::string::npos;
}


// Owns the four pipe ends; -1 marks one that is not open. Code that closes an end early must set
// it to -1, or the destructor would close that number again, perhaps after it was reused.
struct Pipes {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    ~Pipes() {
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) close(fd);
        }
    }
};

// posix_spawn reports exec failures itself (glibc waits for the exec), so
// the error text names the real cause.
Expected<pid_t> spawn(const Command& command, const Pipes* pipes, bool attached = false) {
    // argv[0] is read further down, so an empty list must stop here.
    if (command.argv.empty()) return make_error("no program given");
    if (holds_nul(command)) return make_error(kNulByteText);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals and the blocked mask survive an exec, so both are reset: the child starts
    // with default handling and nothing blocked.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (command.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    // File actions run in the child in the order they are added. The redirections of 0, 1 and 2
    // must come before the close from 3 up, which would otherwise take away the pipe ends they
    // copy.
    if (command.input == Command::Input::Null) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (pipes) {
        posix_spawn_file_actions_adddup2(&actions, pipes->out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipes->err[1], 2);
    } else if (command.output == Command::Output::Null && !attached) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The exec follows this step, so a relative program path with a slash is looked up from the
    // new directory.
    if (command.working_directory) posix_spawn_file_actions_addchdir_np(&actions, command.working_directory->c_str());

    // argv and envp point into these copies, which must stay alive and unchanged until the spawn
    // call returns.
    std::vector<std::string> args = command.argv;
    std::vector<std::string> env = merged_environment(command.environment_overrides);
    auto argv = c_string_array(args);
    auto envp = c_string_array(env);
    pid_t pid = -1;
    bool lookup = command.search_path && command.argv[0].find('/') == std::string::npos;
    int failed = lookup ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data())
                        : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Both spawn calls return the error number instead of setting errno.
    if (failed) return make_error(os_error_text(failed));
    return pid;
}

// A child ends either by exiting or by a signal, so at most one of the two fields is set here:
// exit(3) gives exit_code 3 and no signal.
Finished finished_from(int status) {
    Finished finished;
    if (WIFEXITED(status)) finished.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
    return finished;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Whether the child `pid` has ended by `deadline`, without reaping it.
bool exited_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    // A pidfd becomes readable when its process ends, so poll can sleep until then without reaping
    // the child.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the status in place for wait_for to collect. With WNOHANG the call also
        // succeeds while the child still runs, leaving si_pid at 0, hence the second test.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            if (pidfd >= 0) close(pidfd);
            return true;
        }
        // The child is looked at before the clock, so one found ended counts as in time even if
        // the deadline has just passed.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // poll takes an int, so a long wait is cut to 1,000,000 ms and the loop then works out
        // what is left.
        int wait_ms = left.count() > 1'000'000 ? 1'000'000 : static_cast<int>(left.count());
        if (pidfd >= 0) {
            pollfd child{pidfd, POLLIN, 0};
            poll(&child, 1, wait_ms);
        } else {
            // No pidfd (an old kernel): look again every few milliseconds.
            timespec pause{0, 5'000'000};
            nanosleep(&pause, nullptr);
        }
    }
    if (pidfd >= 0) close(pidfd);
    return false;
}

// Reads both pipes until the child closes them, then waits for it; when
// `deadline` passes first, the child is killed and the run has timed out.
// No deadline waits as long as the child runs.
Expected<Finished> collect(const Command& command, std::optional<std::chrono::steady_clock::time_point> deadline) {
    Pipes pipes;
    // O_CLOEXEC keeps unrelated children from holding the write ends open past their exec, which
    // would delay end of file here. If the second pipe fails, the destructor closes the first.
    if (pipe2(pipes.out, O_CLOEXEC) != 0 || pipe2(pipes.err, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
    pid_t pid = TRY(spawn(command, &pipes));
    // The parent must drop its own write ends, or the reads below would never reach end of file.
    close(pipes.out[1]);
    close(pipes.err[1]);
    pipes.out[1] = pipes.err[1] = -1;

    std::string output;
    std::string errors;
    pollfd fds[2] = {{pipes.out[0], POLLIN, 0}, {pipes.err[0], POLLIN, 0}};
    std::string* sinks[2] = {&output, &errors};
    bool timed_out = false;
    int poll_failure = 0;
    int open_streams = 2;
    // Both pipes are read in one loop: a child blocked on a full error pipe would never finish if
    // the parent were waiting on its output alone.
    while (open_streams > 0) {
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timed_out = true;
                break;
            }
            wait_ms = left.count() > 1'000'000 ? 1'000'000 : static_cast<int>(left.count());
        }
        int ready = poll(fds, 2, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            poll_failure = errno;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can arrive without POLLIN once the writers are gone; the read is still
            // needed to see end of file.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[16384];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // poll skips negative descriptors, so this stream drops out while the other goes on.
            // pipes still holds the real number and closes it.
            fds[i].fd = -1;
            --open_streams;
        }
    }
    // A child may close its output and still run (a daemon that detached
    // its streams): the limit holds for the child itself, not only for its
    // output.
    if (!timed_out && poll_failure == 0 && deadline && !exited_by(pid, *deadline)) timed_out = true;
    if (timed_out || poll_failure != 0) kill(pid, SIGKILL);
    // Needed after a kill as well, so that the child does not stay behind as a zombie.
    int status = wait_for(pid);
    if (poll_failure != 0) return make_error(os_error_text(poll_failure));
    if (timed_out) return make_error("timed out");
    Finished finished = finished_from(status);
    finished.output = std::move(output);
    finished.errors = std::move(errors);
    return finished;
}

}  // namespace

// The result points into texts, which must outlive it unchanged. Two texts give three entries, the
// last one null, as exec expects.
std::vector<char*> c_string_array(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Overridden names are removed before the new values are appended, so the old value cannot win:
// "A=1", "B=2" with A set to 3 gives "B=2", "A=3".
std::vector<std::string> merge_environment(std::vector<std::string> base,
                                           const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::erase_if(base, [&overrides](const std::string& entry) {
        // An entry without "=" is taken as a name in full, since find then returns npos.
        std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        for (const auto& [override_name, value] : overrides) {
            if (override_name == name) return true;
        }
        return false;
    });
    for (const auto& [name, value] : overrides) base.push_back(name + "=" + value);
    return base;
}

std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> ours;
    // environ itself can be null, as after clearenv; then just the overrides remain.
    for (char** entry = environ; entry && *entry; ++entry) ours.emplace_back(*entry);
    return merge_environment(std::move(ours), overrides);
}

Expected<Finished> run(const Command& command, std::chrono::milliseconds limit) {
    // A limit too large to add to the clock waits without one.
    auto now = std::chrono::steady_clock::now();
    if (limit >= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now)) {
        return collect(command, std::nullopt);
    }
    // The clock was read before the spawn, so starting the child counts against the limit. A limit
    // of zero still starts it, then kills it at the first check.
    return collect(command, now + limit);
}

Expected<Finished> run_to_end(const Command& command) { return collect(command, std::nullopt); }

// Output::Null has no effect here, because attached keeps the caller's streams 1 and 2;
// command.input still applies.
Expected<Finished> run_attached(const Command& command) {
    pid_t pid = TRY(spawn(command, nullptr, true));
    return finished_from(wait_for(pid));
}

Expected<pid_t> start_detached(const Command& command) {
    auto started = spawn(command, nullptr);
    if (!started) return started;
    // GLib reaps exactly this pid when it ends, from the default main
    // context: a pidfd polled by that context, no thread and no signal
    // handler of ours, and no wait for any other child. Adding the watch
    // cannot fail, so a started child is always answered as started.
    g_child_watch_add(*started, [](GPid, gint, gpointer) {}, nullptr);
    // The callback is empty because reaping is all the watch is for; it takes place when the
    // default main context runs.
    return started;
}

}  // namespace common
