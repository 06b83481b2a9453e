/*
 * Splits one raw page message into a ChannelMessage, checks a call against the window's current
 * document and the access table, and turns its argument text into JSON. The result starts as
 * Malformed and its kind is set only once the required parts have been read, so an early return
 * needs no cleanup. `args` stays a view into the message, whose buffer must therefore live until
 * read_call_arguments has run.
 */
#include "channel_gate.h"

#include <nlohmann/json.hpp>

#include "common/json_read.h"

namespace webframe {

ChannelMessage read_channel_message(std::string_view message) {
    // Cuts the text up to the next newline off `message`. Without a newline it takes all that is
    // left and empties `message`, so further calls give empty lines: "h" alone yields the kind,
    // then an empty id.
    auto take_line = [&message]() {
        std::size_t end = message.find('\n');
        std::string_view line = message.substr(0, end);
        message = end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
        return line;
    };
    ChannelMessage read;
    std::string_view kind = take_line();
    if (kind == "h") {
        read.document = std::string(take_line());
        if (!read.document.empty()) read.kind = ChannelMessage::Kind::Announcement;
        return read;
    }
    if (kind != "c") return read;
    read.document = std::string(take_line());
    read.page_url = std::string(take_line());
    // The command's line comes from the page: only a JSON string is read, so
    // no other JSON value is ever built from it.
    std::string_view quoted = take_line();
    if (quoted.empty() || quoted.front() != '"') return read;
    // With exceptions off, bad text gives a discarded value, which is no string and so falls into
    // the same Malformed return as other wrong input.
    auto command = nlohmann::json::parse(quoted, nullptr, false);
    if (!command.is_string()) return read;
    read.command = command.get<std::string>();
    // Four lines have been taken, so the rest is the arguments, newlines included.
    read.args_read_ahead = message.size() >= kCallEnd.size() && message.ends_with(kCallEnd);
    if (read.args_read_ahead) message.remove_suffix(kCallEnd.size());
    read.args = message;
    read.kind = ChannelMessage::Kind::Call;
    return read;
}

std::optional<std::string> refuse_call(const AccessTable* table, std::string_view window_label,
                                       std::string_view current_document, const ChannelMessage& call) {
    // Without the emptiness test, a call with an empty id would match a window where no document
    // has announced itself.
    bool current = !current_document.empty() && call.document == current_document;
    bool granted = current && table &&
                   table->resolve(call.command, window_label, window_label, PageOrigin::classify(call.page_url));
    if (granted) return std::nullopt;
    return not_allowed_text(call.command);
}

namespace {

// Calls found(position of the "\\u") for each escaped lone surrogate of
// `text`, in order, until it answers false.
template <typename Found>
void find_lone_surrogate_escapes(std::string_view text, Found&& found) {
    auto hex4 = [&](std::size_t at, unsigned& value) {
        if (at + 4 > text.size()) return false;
        value = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            char c = text[i];
            int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return true;
    };
    // From one backslash to the next: arguments of megabytes (base64 text)
    // often have none at all.
    std::size_t i = 0;
    while ((i = text.find('\\', i)) != std::string_view::npos) {
        if (i + 1 >= text.size()) return;
        if (text[i + 1] != 'u') {
            i += 2;  // any other escape, "\\" included
            continue;
        }
        unsigned unit = 0;
        // A broken escape skips only its first two characters, so a backslash among the supposed
        // digits is still looked at.
        if (!hex4(i + 2, unit)) {
            i += 2;
            continue;
        }
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high) {
            unsigned next = 0;
            bool paired = i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && hex4(i + 8, next) &&
                          next >= 0xDC00 && next <= 0xDFFF;
            if (paired) {
                i += 12;
                continue;
            }
        }
        if ((high || low) && !found(i)) return;
        i += 6;
    }
}

}  // namespace

bool has_lone_surrogate_escapes(std::string_view text) {
    bool any = false;
    find_lone_surrogate_escapes(text, [&](std::size_t) { return !(any = true); });
    return any;
}

void replace_lone_surrogate_escapes(std::string& text) {
    // The same length: the positions found stay where they are.
    find_lone_surrogate_escapes(text, [&](std::size_t at) {
        // `at` is the backslash, so the four hex digits start two further on.
        text.replace(at + 2, 4, "fffd");
        return true;
    });
}

nlohmann::json read_call_arguments(const ChannelMessage& call) {
    // Reading in place needs the spaces behind the text and nothing to replace, as the view cannot
    // be written to.
    if (call.args_read_ahead && !has_lone_surrogate_escapes(call.args)) {
        return common::read_json_within_depth_in_place(call.args);
    }
    std::string text;
    // The spare capacity gives the reader its room past the end of the copy.
    text.reserve(call.args.size() + common::kJsonReadAhead);
    text.assign(call.args);
    replace_lone_surrogate_escapes(text);
    return common::read_json_within_depth_in_place(text);
}

}  // namespace webframe
