#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/os_error.h"

extern char** environ;

namespace common {
namespace {

constexpr const char* kNulByte = "nul byte found in provided data";

bool holds_nul(const Command& command) {
    for (const auto& arg : command.argv) {
        if (arg.find('\0') != std::string::npos) return true;
    }
    for (const auto& [name, value] : command.environment_overrides) {
        if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return true;
    }
    return command.working_directory && command.working_directory->find('\0') != std::string::npos;
}

std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [override_name, value] : command.environment_overrides) replaced |= override_name == name;
        if (!replaced) entries.push_back(std::move(text));
    }
    for (const auto& [name, value] : command.environment_overrides) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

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
Outcome<pid_t> spawn(const Command& command, const Pipes* pipes) {
    if (command.argv.empty()) return {std::nullopt, "no program given"};
    if (holds_nul(command)) return {std::nullopt, kNulByte};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (command.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    if (command.input == Command::Input::Null) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (pipes) {
        posix_spawn_file_actions_adddup2(&actions, pipes->out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipes->err[1], 2);
    } else if (command.output == Command::Output::Null) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (command.working_directory) posix_spawn_file_actions_addchdir_np(&actions, command.working_directory->c_str());

    std::vector<std::string> args = command.argv;
    std::vector<std::string> env = child_environment(command);
    auto argv = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    bool lookup = command.search_path && command.argv[0].find('/') == std::string::npos;
    int failed = lookup ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data())
                        : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed) return {std::nullopt, os_error_text(failed)};
    return {pid, {}};
}

}  // namespace

Outcome<Finished> run(const Command& command, std::chrono::milliseconds limit) {
    Pipes pipes;
    if (pipe2(pipes.out, O_CLOEXEC) != 0 || pipe2(pipes.err, O_CLOEXEC) != 0) return {std::nullopt, os_error_text(errno)};
    auto started = spawn(command, &pipes);
    if (!started) return {std::nullopt, started.error};
    pid_t pid = *started.value;
    close(pipes.out[1]);
    close(pipes.err[1]);
    pipes.out[1] = pipes.err[1] = -1;

    Finished finished;
    auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{pipes.out[0], POLLIN, 0}, {pipes.err[0], POLLIN, 0}};
    std::string* sinks[2] = {&finished.output, &finished.errors};
    bool timed_out = false;
    int open_streams = 2;
    while (open_streams > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[16384];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            fds[i].fd = -1;
            --open_streams;
        }
    }
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) return {std::nullopt, "timed out"};
    if (WIFEXITED(status)) finished.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
    return {std::move(finished), {}};
}

Outcome<pid_t> start_detached(const Command& command) {
    auto started = spawn(command, nullptr);
    if (!started) return started;
    pid_t pid = *started.value;
    // Reaps the child whenever it ends, so none is left as a zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return started;
}

}  // namespace common
