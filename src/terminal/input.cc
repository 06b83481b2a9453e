#include "terminal/input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "common/os_error.h"

namespace kelvo::terminal {
namespace {

// One thread for all terminals that have input waiting: it sleeps in poll
// on those terminals and on a wake-up counter. It holds each terminal's
// input (and with it the descriptor) while it polls, so a descriptor it
// polls is never closed and reused under it.
class InputPump {
public:
    static InputPump& instance() {
        static auto* pump = new InputPump;  // lives until the process exits
        return *pump;
    }

    webframe::Status add(std::shared_ptr<TerminalInput> input) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            if (wake_ < 0) return webframe::make_error(common::os_error_text(wake_error_));
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error& error) {
                return webframe::make_error(common::os_error_text(error.code().value()));
            }
            started_ = true;
        }
        added_.push_back(std::move(input));
        wake();
        return {};
    }

    void wake() const {
        std::uint64_t one = 1;
        ssize_t ignored = ::write(wake_, &one, sizeof one);
        (void)ignored;
    }

private:
    InputPump() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), wake_error_(wake_ < 0 ? errno : 0) {}

    void run() {
        std::vector<std::shared_ptr<TerminalInput>> waiting;
        std::vector<pollfd> polled;
        while (true) {
            {
                std::lock_guard lock(mutex_);
                for (auto& input : added_) waiting.push_back(std::move(input));
                added_.clear();
            }
            polled.assign(1, pollfd{wake_, POLLIN, 0});
            for (const auto& input : waiting) polled.push_back(pollfd{input->descriptor(), POLLOUT, 0});
            if (poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) continue;
            if (polled[0].revents & POLLIN) {
                std::uint64_t count;
                ssize_t ignored = read(wake_, &count, sizeof count);
                (void)ignored;
            }
            std::vector<std::shared_ptr<TerminalInput>> still;
            for (std::size_t i = 0; i < waiting.size(); ++i) {
                short events = polled[i + 1].revents;
                bool hung_up = events & (POLLHUP | POLLERR | POLLNVAL);
                // A terminal with no news is asked too: it may have been
                // closed, or written to directly since the last round.
                if (waiting[i]->flush(hung_up) == TerminalInput::Progress::Waiting) still.push_back(waiting[i]);
            }
            waiting.swap(still);
        }
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<TerminalInput>> added_;
    const int wake_;
    const int wake_error_;
    bool started_ = false;
};

}  // namespace

webframe::Status TerminalInput::write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (failure_) return webframe::make_error(common::os_error_text(failure_));
    if (closed_) return webframe::make_error(common::os_error_text(EBADF));
    bool was_waiting = written_ < pending_.size();
    if (pending_.size() - written_ + bytes.size() > kMaxPendingInput) {
        return webframe::make_error(common::os_error_text(EAGAIN));
    }
    if (bytes.empty()) return {};
    if (was_waiting) {
        // The pump holds this terminal already and writes these after the rest.
        pending_.append(bytes);
        return {};
    }
    pending_.assign(bytes);
    written_ = 0;
    if (!write_some()) {
        int failure = failure_;
        failure_ = 0;  // answered here, not again
        pending_.clear();
        return webframe::make_error(common::os_error_text(failure));
    }
    if (written_ == pending_.size()) {
        pending_.clear();
        written_ = 0;
        return {};
    }
    auto added = InputPump::instance().add(shared_from_this());
    if (!added) {
        pending_.clear();
        written_ = 0;
        return added;
    }
    return {};
}

bool TerminalInput::write_some() {
    while (written_ < pending_.size()) {
        ssize_t n = ::write(controller_.get(), pending_.data() + written_, pending_.size() - written_);
        if (n > 0) {
            written_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        failure_ = n < 0 ? errno : EIO;
        return false;
    }
    return true;
}

TerminalInput::Progress TerminalInput::flush(bool hung_up) {
    std::lock_guard lock(mutex_);
    if (closed_ || failure_) return Progress::Done;
    if (!write_some()) {
        pending_.clear();
        written_ = 0;
        return Progress::Done;
    }
    if (written_ < pending_.size() && hung_up) {
        // Nobody will ever read what is left.
        failure_ = EIO;
        pending_.clear();
        written_ = 0;
        return Progress::Done;
    }
    if (written_ < pending_.size()) {
        // Keeps the memory bounded by what waits, not by what went before.
        if (written_ > (1 << 20)) {
            pending_.erase(0, written_);
            written_ = 0;
        }
        return Progress::Waiting;
    }
    pending_.clear();
    written_ = 0;
    return Progress::Done;
}

void TerminalInput::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
        written_ = 0;
    }
    InputPump::instance().wake();
}

std::size_t TerminalInput::pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size() - written_;
}

}  // namespace kelvo::terminal
