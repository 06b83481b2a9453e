#include "terminal/pty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/os_error.h"
#include "common/process.h"

namespace kelvo::terminal {
namespace {

webframe::Error system_error(int error_number) { return webframe::make_error(common::os_error_text(error_number)); }

// Keeps a new descriptor clear of 0, 1 and 2, so that a child's dup2 onto
// its standard descriptors never meets one of ours already sitting there.
webframe::Result<FileDescriptor> above_standard(int fd) {
    FileDescriptor owned(fd);
    if (fd > 2) return owned;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return system_error(errno);
    return FileDescriptor(moved);
}

webframe::Result<FileDescriptor> open_terminal_side(int controller) {
#ifdef TIOCGPTPEER
    // Opens the peer of this very controller, with no look-up by name.
    int peer = ioctl(controller, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (peer >= 0) return above_standard(peer);
#endif
    char name[128];
    if (int failed = ptsname_r(controller, name, sizeof name)) return system_error(failed);
    int opened = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) return system_error(errno);
    return above_standard(opened);
}

winsize window_size(TerminalSize size) {
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.columns;
    return ws;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string_view variable(const std::vector<std::string>& environment, std::string_view name) {
    for (const auto& entry : environment) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
            return std::string_view(entry).substr(name.size() + 1);
        }
    }
    return {};
}

// The path to execute: the program itself when it names a path, else the
// first executable file of that name on PATH, as a shell would find it.
webframe::Result<std::string> program_path(const TerminalCommand& command) {
    if (command.program.empty()) return system_error(ENOENT);
    if (command.program.find('/') != std::string::npos) return command.program;
    std::string_view path = variable(command.environment, "PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        std::size_t colon = path.find(':');
        std::string folder(path.substr(0, colon));
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + command.program;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return system_error(ENOENT);
        path.remove_prefix(colon + 1);
    }
}

void close_above(int first, int keep) {
    // close_range is one call; the loop is for kernels without it.
    auto close_span = [](unsigned from, unsigned to) {
        if (from > to) return;
        if (close_range(from, to, 0) == 0) return;
        for (unsigned fd = from; fd <= to && fd < 65536; ++fd) close(static_cast<int>(fd));
    };
    close_span(static_cast<unsigned>(first), static_cast<unsigned>(keep) - 1);
    close_span(static_cast<unsigned>(keep) + 1, ~0U);
}

// The child between fork and exec. The parent has other threads, so only
// async-signal-safe calls are made here and nothing is allocated. A failure
// is reported as its error number through `report`, which closes on exec.
[[noreturn]] void become_program(int terminal, int report, const char* path, char** argv, char** envp,
                                 const char* folder) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number != SIGKILL && signal_number != SIGSTOP) sigaction(signal_number, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    bool ready = setsid() >= 0 && ioctl(terminal, TIOCSCTTY, 0) == 0 && dup2(terminal, 0) == 0 &&
                 dup2(terminal, 1) == 1 && dup2(terminal, 2) == 2;
    if (ready) {
        close_above(3, report);
        ready = !folder || chdir(folder) == 0;
    }
    if (ready) execve(path, argv, envp);
    int error_number = errno;
    ssize_t ignored = write(report, &error_number, sizeof error_number);
    (void)ignored;
    _exit(127);
}

void wait_until_reaped(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

webframe::Result<FileDescriptor> FileDescriptor::duplicate() const {
    int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return system_error(errno);
    return FileDescriptor(copy);
}

webframe::Result<PtyPair> open_pty(TerminalSize size) {
    int opened = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) return system_error(errno);
    auto controller = above_standard(opened);
    if (!controller) return std::move(controller).take_error();
    if (grantpt(controller->get()) != 0 || unlockpt(controller->get()) != 0) return system_error(errno);
    auto terminal = open_terminal_side(controller->get());
    if (!terminal) return std::move(terminal).take_error();
    winsize ws = window_size(size);
    if (ioctl(controller->get(), TIOCSWINSZ, &ws) != 0) return system_error(errno);
    int flags = fcntl(controller->get(), F_GETFL);
    if (flags < 0 || fcntl(controller->get(), F_SETFL, flags | O_NONBLOCK) != 0) return system_error(errno);
    return PtyPair{std::move(*controller), std::move(*terminal)};
}

webframe::Status resize_pty(const FileDescriptor& controller, TerminalSize size) {
    winsize ws = window_size(size);
    if (ioctl(controller.get(), TIOCSWINSZ, &ws) != 0) return system_error(errno);
    return {};
}

webframe::Result<ChildProcess> start_on_terminal(const TerminalCommand& command, const FileDescriptor& terminal) {
    bool nul = holds_nul(command.program) || (command.working_folder && holds_nul(*command.working_folder));
    for (const auto& text : command.arguments) nul |= holds_nul(text);
    for (const auto& text : command.environment) nul |= holds_nul(text);
    if (nul) return webframe::make_error(common::kNulByteText);
    auto path = program_path(command);
    if (!path) return std::move(path).take_error();

    // Everything the child needs is made before the fork.
    std::vector<std::string> argument_texts{command.program};
    argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
    std::vector<std::string> environment_texts = command.environment;
    auto argv = common::c_string_array(argument_texts);
    auto envp = common::c_string_array(environment_texts);
    const char* folder = command.working_folder ? command.working_folder->c_str() : nullptr;

    int report_pipe[2];
    if (pipe2(report_pipe, O_CLOEXEC) != 0) return system_error(errno);
    auto reader = above_standard(report_pipe[0]);
    auto writer = above_standard(report_pipe[1]);
    if (!reader) return std::move(reader).take_error();
    if (!writer) return std::move(writer).take_error();

    pid_t pid = fork();
    if (pid < 0) return system_error(errno);
    if (pid == 0) become_program(terminal.get(), writer->get(), path->c_str(), argv.data(), envp.data(), folder);
    writer->reset();

    int error_number = 0;
    ssize_t got;
    while ((got = read(reader->get(), &error_number, sizeof error_number)) < 0 && errno == EINTR) {
    }
    if (got <= 0) return ChildProcess(pid);
    wait_until_reaped(pid);
    return system_error(error_number);
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    pid_t pid = pid_;
    try {
        std::thread([pid] { wait_until_reaped(pid); }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie until this process ends.
    }
}

void ChildProcess::hang_up() const {
    if (pid_ > 0) kill(pid_, SIGHUP);
}

bool ChildProcess::reap_if_exited() {
    int status = 0;
    pid_t found;
    while ((found = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (found == 0) return false;
    pid_ = -1;  // reaped now, or (ECHILD) by no one who could still be waiting
    return true;
}

void ChildProcess::reap() {
    wait_until_reaped(pid_);
    pid_ = -1;
}

void ChildProcess::finish_ending() {
    if (pid_ <= 0) return;
    for (int look = 0; look < 5; ++look) {
        if (reap_if_exited()) return;
        if (look < 4) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    reap();
}

}  // namespace kelvo::terminal
