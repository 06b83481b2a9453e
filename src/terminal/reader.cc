#include "terminal/reader.h"

#include <poll.h>
#include <simdjson.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/utf8.h"

namespace kelvo {
namespace {

// Whether `tail` (from a lead byte to the end of the output so far) is the
// start of a valid sequence that needs more bytes. The second byte's range
// depends on the lead (no overlong forms, no surrogates, nothing above
// U+10FFFF), as the Unicode Standard's table 3-7 gives it.
bool is_cut_off_sequence(std::string_view tail) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(tail[i]); };
    unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    if (tail.size() >= length) return false;
    for (std::size_t i = 1; i < tail.size(); ++i) {
        unsigned char lo = i == 1 ? low : 0x80;
        unsigned char hi = i == 1 ? high : 0xBF;
        if (byte(i) < lo || byte(i) > hi) return false;
    }
    return true;
}

// What JSON needs escaped in a string: quote, backslash and C0 controls.
// Hand-written for speed: this runs over every byte a terminal prints, and
// the text is valid UTF-8 already, so all other bytes are copied as they are.
constexpr std::array<bool, 256> kNeedsEscape = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!kNeedsEscape[c]) continue;
        out.append(text, start, i - start);
        start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text, start, std::string_view::npos);
    out += '"';
}

enum class ReadEnd { More, Finished };

// Fills `buffer` with what the terminal has ready: waits (in poll) only
// while nothing has come yet. The end of output, and every failure (a
// controller whose terminal side is closed answers EIO), finish the stream.
ReadEnd read_ready(int fd, std::string& buffer) {
    buffer.resize(kReadBufferSize);
    std::size_t got = 0;
    ReadEnd end = ReadEnd::More;
    while (got < kReadBufferSize) {
        ssize_t n = read(fd, buffer.data() + got, kReadBufferSize - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (got > 0) break;
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
                end = ReadEnd::Finished;
                break;
            }
            continue;
        }
        end = ReadEnd::Finished;
        break;
    }
    buffer.resize(got);
    return got > 0 ? ReadEnd::More : end;
}

}  // namespace

std::size_t ready_prefix_length(std::string_view bytes) {
    // A cut-off character is at most three bytes long: look back for its lead.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (byte < 0x80) break;  // ASCII: nothing is cut off
        if (byte >= 0xC0) {      // a lead byte
            return is_cut_off_sequence(bytes.substr(bytes.size() - back)) ? bytes.size() - back : bytes.size();
        }
    }
    return bytes.size();
}

std::string decode_output(std::string_view bytes) {
    if (simdjson::validate_utf8(bytes.data(), bytes.size())) return std::string(bytes);
    return common::utf8_lossy(bytes);
}

std::string pty_data_payload(std::uint32_t id, std::string_view text) {
    std::string payload;
    payload.reserve(text.size() + text.size() / 8 + 32);
    payload += "{\"data\":";
    append_json_string(payload, text);
    payload += ",\"id\":";
    payload += std::to_string(id);
    payload += '}';
    return payload;
}

std::string pty_exit_payload(std::uint32_t id) { return "{\"id\":" + std::to_string(id) + "}"; }

void pty_reader_loop(std::shared_ptr<EventSink> events, FileDescriptor controller, std::uint32_t id) {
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

}  // namespace kelvo
