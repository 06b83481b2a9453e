#include "terminal/sessions.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/os_error.h"
#include "common/process.h"
#include "common/utf8.h"

namespace kelvo::terminal {

const char kNoSuchTerminal[] = "no such terminal";

namespace {

constexpr std::uint16_t kMinColumns = 10;
constexpr std::uint16_t kMinRows = 2;
constexpr std::uint16_t kDefaultColumns = 100;
constexpr std::uint16_t kDefaultRows = 30;

// Whether an environment entry ("NAME=value") sets `name`.
bool sets(const std::string& entry, std::string_view name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

// The value of `name` when it is set and valid UTF-8.
std::optional<std::string> text_variable(const Environment& environment, std::string_view name) {
    auto found = std::find_if(environment.begin(), environment.end(), [&](const auto& e) { return sets(e, name); });
    if (found == environment.end()) return std::nullopt;
    std::string value = found->substr(name.size() + 1);
    if (!common::is_valid_utf8(value)) return std::nullopt;
    return value;
}

bool has_variable(const Environment& environment, std::string_view name) {
    return std::any_of(environment.begin(), environment.end(), [&](const auto& e) { return sets(e, name); });
}

std::string choose_shell(const std::optional<std::string>& requested, const Environment& environment) {
    if (requested && !requested->empty()) return *requested;
    if (auto shell = text_variable(environment, "SHELL")) return *shell;
    return "/bin/bash";
}

// Shells that read their login start-up files only when asked. The test
// looks at the end of the whole path: "rbash" asks too, "sh" and "dash" do not.
std::vector<std::string> shell_arguments(std::string_view shell) {
    for (std::string_view login : {"bash", "zsh", "fish"}) {
        if (shell.ends_with(login)) return {"-l"};
    }
    return {};
}

// A folder that a shell can start in: it exists (links followed), is a
// folder, and may be entered.
bool usable_folder(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The requested folder when it can be used, else the home folder; when
// neither can, none is set and the shell starts where this process runs.
std::optional<std::string> choose_working_folder(const std::optional<std::string>& cwd,
                                                 const Environment& environment) {
    if (cwd && usable_folder(*cwd)) return cwd;
    auto home = text_variable(environment, "HOME");
    if (home && usable_folder(*home)) return home;
    return std::nullopt;
}

// The user's login shell from the account database when that file can be
// executed, otherwise "/bin/sh".
std::string login_shell() {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell &&
        *found->pw_shell && access(found->pw_shell, X_OK) == 0) {
        return found->pw_shell;
    }
    return "/bin/sh";
}

Environment shell_environment(const Environment& environment) {
    Environment out = environment;
    if (!has_variable(out, "SHELL")) out.push_back("SHELL=" + login_shell());
    return common::merge_environment(
        std::move(out), {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"TERM_PROGRAM", "KelvoTerminal"}});
}

std::shared_ptr<TerminalInput> find_writer(TerminalSessions& sessions, std::uint32_t id) {
    std::lock_guard lock(sessions.mutex);
    auto found = sessions.sessions.find(id);
    return found == sessions.sessions.end() ? nullptr : found->second.writer;
}

// Hangs the shell up at once; the rest of its end waits on a thread of its
// own, so that no command waits for a shell that ignores the hang-up.
void end_in_background(ChildProcess child) {
    child.hang_up();
    auto owned = std::make_shared<ChildProcess>(std::move(child));
    try {
        std::thread([owned] { owned->finish_ending(); }).detach();
    } catch (const std::system_error&) {
        owned->finish_ending();
    }
}

}  // namespace

Environment current_environment() { return common::merged_environment({}); }

TerminalSize terminal_size(std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows) {
    return TerminalSize{std::max(rows.value_or(kDefaultRows), kMinRows),
                        std::max(cols.value_or(kDefaultColumns), kMinColumns)};
}

webframe::Result<SpawnReply> spawn_pty_session(TerminalSessions& sessions, const SpawnRequest& request,
                                               const Environment& environment) {
    auto pair = open_pty(terminal_size(request.cols, request.rows));
    if (!pair) return std::move(pair).take_error();

    TerminalCommand command;
    command.program = choose_shell(request.shell, environment);
    command.arguments = shell_arguments(command.program);
    command.working_folder = choose_working_folder(request.cwd, environment);
    command.environment = shell_environment(environment);

    auto child = start_on_terminal(command, pair->terminal);
    // Released at once, so that the reader sees the end of output as soon
    // as the shell and everything it started have closed the terminal.
    pair->terminal.reset();
    if (!child) return std::move(child).take_error();

    auto reader = pair->controller.duplicate();
    auto writer = pair->controller.duplicate();
    if (!reader || !writer) {
        end_in_background(std::move(*child));
        return webframe::make_error(!reader ? reader.error() : writer.error());
    }

    std::uint32_t id;
    {
        std::lock_guard lock(sessions.mutex);
        id = ++sessions.next_id;  // wraps to 0 after 4294967295
        // Only after a wrap can the id still be in use: the new session
        // takes its place, and the old one's shell is left running.
        if (auto old = sessions.sessions.find(id); old != sessions.sessions.end()) {
            old->second.writer->close();
            sessions.sessions.erase(old);
        }
        sessions.sessions.emplace(
            id, TerminalSession{std::move(pair->controller), std::make_shared<TerminalInput>(std::move(*writer)),
                                std::move(*child)});
    }

    try {
        std::thread(pty_reader_loop, sessions.session_events(), std::move(*reader), id).detach();
    } catch (const std::system_error& error) {
        kill_pty_session(sessions, id);
        return webframe::make_error(common::os_error_text(error.code().value()));
    }
    return SpawnReply{id, command.program};
}

webframe::Status write_pty_session(TerminalSessions& sessions, std::uint32_t id, std::string_view data) {
    auto writer = find_writer(sessions, id);
    if (!writer) return webframe::make_error(kNoSuchTerminal);
    return writer->write(data);
}

webframe::Status resize_pty_session(TerminalSessions& sessions, std::uint32_t id, std::uint16_t cols,
                                    std::uint16_t rows) {
    std::lock_guard lock(sessions.mutex);
    auto found = sessions.sessions.find(id);
    if (found == sessions.sessions.end()) return webframe::make_error(kNoSuchTerminal);
    return resize_pty(found->second.master, terminal_size(cols, rows));
}

void kill_pty_session(TerminalSessions& sessions, std::uint32_t id) {
    std::optional<TerminalSession> removed;
    {
        std::lock_guard lock(sessions.mutex);
        auto found = sessions.sessions.find(id);
        if (found == sessions.sessions.end()) return;
        removed.emplace(std::move(found->second));
        sessions.sessions.erase(found);
    }
    removed->writer->close();
    end_in_background(std::move(removed->child));
    // The master and the writer's descriptor close here; the reader keeps
    // its own until the terminal side is closed by everything on it.
}

}  // namespace kelvo::terminal
