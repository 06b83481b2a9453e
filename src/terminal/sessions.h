// Terminal sessions: shells on pseudo-terminals, kept in one table.
//
// `TerminalSessions` is the process-wide table that the terminal commands
// share; one lock guards it, and it is held only to look up, insert or
// remove a session (and for a resize), never while a command waits: input
// goes through TerminalInput, which never blocks, and the end of a killed
// shell is waited for on a thread of its own.
//
// Session ids: each new session takes the previous id plus one, modulo
// 2^32, starting at 1; an id is not given out again until the counter wraps.
// A shell that ends by itself leaves its session in the table (and its
// process unreaped, so a later hang-up cannot reach another process) until
// the page kills the session.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "terminal/input.h"
#include "terminal/pty.h"
#include "terminal/reader.h"
#include "webframe/result.h"

namespace kelvo::terminal {

struct TerminalSession {
    FileDescriptor master;                  // resized by pty_resize
    std::shared_ptr<TerminalInput> writer;  // typed input, by pty_write
    ChildProcess child;                     // ended by pty_kill
};

// Gives each new session the sink its reader sends its events to.
using SessionSinks = std::function<std::shared_ptr<webframe::EventSink>()>;

struct TerminalSessions {
    explicit TerminalSessions(SessionSinks sinks) : session_events(std::move(sinks)) {}

    SessionSinks session_events;
    std::mutex mutex;  // guards the two fields below
    std::map<std::uint32_t, TerminalSession> sessions;
    std::uint32_t next_id = 0;  // the id given to the most recent session
};

// An environment as "NAME=value" entries.
using Environment = std::vector<std::string>;
Environment current_environment();

struct SpawnRequest {
    std::optional<std::string> shell;
    std::optional<std::string> cwd;
    std::optional<std::uint16_t> cols;
    std::optional<std::uint16_t> rows;
};

struct SpawnReply {
    std::uint32_t id = 0;
    std::string shell;  // the path that was started
};

// The size a terminal gets: at least 10 columns and 2 rows; 100 by 30 when
// not given.
TerminalSize terminal_size(std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows);

// Opens a pseudo-terminal, starts the shell on it and its reader thread.
// `environment` is the application's own; the shell gets a copy of it with
// "TERM", "COLORTERM" and "TERM_PROGRAM" set, and "SHELL" added when absent.
webframe::Result<SpawnReply> spawn_pty_session(TerminalSessions& sessions, const SpawnRequest& request,
                                               const Environment& environment);
webframe::Status write_pty_session(TerminalSessions& sessions, std::uint32_t id, std::string_view data);
webframe::Status resize_pty_session(TerminalSessions& sessions, std::uint32_t id, std::uint16_t cols,
                                    std::uint16_t rows);
// Removes the session, closes its input and hangs its shell up before it
// returns; a thread then waits briefly, kills the shell if it is still
// there, and reaps it. An unknown id is no error.
void kill_pty_session(TerminalSessions& sessions, std::uint32_t id);

// "no such terminal"
extern const char kNoSuchTerminal[];

}  // namespace kelvo::terminal
