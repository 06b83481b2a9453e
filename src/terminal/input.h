// Input into a terminal, without ever holding up the caller.
//
// `write` hands the terminal at once what it takes and keeps the rest, in
// order, for one background pump shared by all terminals, which writes it
// as the terminal makes room. So a program that stops reading its input
// never blocks the GUI thread, whatever the page sends.
//
// Limits: at most `kMaxPendingInput` bytes wait per terminal. A write that
// would pass that is refused whole with the system's text for EAGAIN
// ("Resource temporarily unavailable (os error 11)"): what the page sent is
// either all on its way, in order, or none of it is, and the page may send
// it again later. A failure that the pump meets after `write` has answered
// (the terminal gone) drops what was waiting and answers the next `write`.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "terminal/pty.h"
#include "webframe/result.h"

namespace kelvo::terminal {

inline constexpr std::size_t kMaxPendingInput = 4 * 1024 * 1024;

class TerminalInput : public std::enable_shared_from_this<TerminalInput> {
public:
    // `controller` must be non-blocking (as open_pty makes it).
    explicit TerminalInput(FileDescriptor controller) : controller_(std::move(controller)) {}

    webframe::Status write(std::string_view bytes);
    // Drops what is waiting; the pump lets go of this terminal.
    void close();

    std::size_t pending() const;

    // The pump's side.
    int descriptor() const { return controller_.get(); }
    enum class Progress { Done, Waiting };
    // Writes what the terminal takes now; `hung_up` tells that poll saw the
    // other side gone, so a full terminal will never take more.
    Progress flush(bool hung_up);

private:
    bool write_some();  // false on a failure, kept in `failure_`

    mutable std::mutex mutex_;
    FileDescriptor controller_;
    std::string pending_;
    std::size_t written_ = 0;  // of `pending_`
    int failure_ = 0;
    bool closed_ = false;
};

}  // namespace kelvo::terminal
