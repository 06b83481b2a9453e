// Pseudo-terminals and the programs that run on them (Linux).
//
// A pair is the controlling side, which this process keeps, and the
// terminal side, which a child gets as its standard input, output and error
// and as its controlling terminal. Every descriptor made here closes on
// exec, so no other program this process starts inherits one. The
// controlling side is non-blocking: its readers wait with poll, and a writer
// is never held up by a program that does not read its input.
//
// Errors are the system's error texts (common/os_error.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "webframe/result.h"

namespace kelvo::terminal {

// An owned file descriptor, closed when dropped.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset();

    // A second descriptor for the same open file (the same non-blocking
    // flag and terminal), also closed on exec.
    webframe::Result<FileDescriptor> duplicate() const;

private:
    int fd_ = -1;
};

// A size in character cells; the pixel sizes passed along are always 0.
struct TerminalSize {
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
};

struct PtyPair {
    FileDescriptor controller;  // non-blocking
    FileDescriptor terminal;
};

webframe::Result<PtyPair> open_pty(TerminalSize size);
webframe::Status resize_pty(const FileDescriptor& controller, TerminalSize size);

// What to start on a terminal.
struct TerminalCommand {
    std::string program;                        // a path, or a name looked up on PATH of `environment`
    std::vector<std::string> arguments;         // after the program's own name
    std::vector<std::string> environment;       // the child's whole environment, "NAME=value" entries
    std::optional<std::string> working_folder;  // none: this process's own
};

// A started child, owned by exactly one handle.
//
// The handle reaps the child exactly once. So until it has, the child's pid
// cannot pass to another process, and a signal sent through the handle
// reaches this child or, once it has exited, no one. This holds as long as
// nothing else in the process waits for any child (waitpid(-1)) or ignores
// SIGCHLD; the shell does neither. A handle dropped before reaping leaves a
// thread that reaps the child when it ends, so no child stays a zombie after
// its handle is gone.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    void hang_up() const;
    // The end after a hang-up: up to five looks, 50 ms apart, whether the
    // child has exited, then the kill signal; then waits until it has been
    // reaped. Waits about 200 ms at most before the kill, and after the kill
    // only as long as the system takes to end the child.
    void finish_ending();

private:
    bool reap_if_exited();
    void reap();

    pid_t pid_ = -1;
};

// Starts `command` on `terminal` (in a new session, with the terminal as
// its controlling terminal, every signal at its default disposition and
// none blocked, and no descriptor of ours but the terminal). Fails with the
// system's text when the program cannot be started; nothing is left running
// then. A NUL byte in any text fails with "nul byte found in provided data".
webframe::Result<ChildProcess> start_on_terminal(const TerminalCommand& command, const FileDescriptor& terminal);

}  // namespace kelvo::terminal
