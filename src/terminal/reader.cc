#include "terminal/reader.h"

#include <poll.h>
#include <simdjson.h>
#include <unistd.h>

#include <cerrno>

#include "common/json_text.h"
#include "common/utf8.h"

namespace kelvo::terminal {
namespace {

enum class ReadEnd { More, Finished };

// One read of at most the buffer's size into `buffer`: waits (in poll)
// while the terminal has nothing ready, then takes what one read gives, so
// each read is one event, never merged with the next. The end of output,
// and every failure (a controller whose terminal side is closed answers
// EIO), finish the stream.
ReadEnd read_ready(int fd, std::string& buffer) {
    buffer.resize(kReadBufferSize);
    for (;;) {
        ssize_t n = read(fd, buffer.data(), kReadBufferSize);
        if (n > 0) {
            buffer.resize(static_cast<std::size_t>(n));
            return ReadEnd::More;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, -1) < 0 && errno != EINTR) break;
            continue;
        }
        break;
    }
    buffer.clear();
    return ReadEnd::Finished;
}

}  // namespace

std::size_t ready_prefix_length(std::string_view bytes) { return common::utf8_complete_prefix(bytes); }

std::string decode_output(std::string_view bytes) {
    if (simdjson::validate_utf8(bytes.data(), bytes.size())) return std::string(bytes);
    return common::utf8_lossy(bytes);
}

std::string pty_data_payload(std::uint32_t id, std::string_view text) {
    std::string payload;
    payload.reserve(text.size() + text.size() / 8 + 32);
    payload += "{\"data\":";
    common::append_json_string(payload, text);
    payload += ",\"id\":";
    payload += std::to_string(id);
    payload += '}';
    return payload;
}

std::string pty_exit_payload(std::uint32_t id) { return "{\"id\":" + std::to_string(id) + "}"; }

void pty_reader_loop(std::shared_ptr<webframe::EventSink> events, FileDescriptor controller, std::uint32_t id) {
    std::string buffer;
    std::string carry;  // the cut-off end of a character, waiting for the rest
    while (read_ready(controller.get(), buffer) == ReadEnd::More) {
        std::string_view bytes = buffer;
        if (!carry.empty()) {
            carry += buffer;
            bytes = carry;
        }
        std::size_t ready = ready_prefix_length(bytes);
        std::string text = decode_output(bytes.substr(0, ready));
        std::string rest(bytes.substr(ready));
        carry = std::move(rest);
        events->send("pty-data", pty_data_payload(id, text));
    }
    events->send("pty-exit", pty_exit_payload(id));
}

}  // namespace kelvo::terminal
