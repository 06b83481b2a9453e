#include "channel_gate.h"

#include <nlohmann/json.hpp>

namespace webframe {

ChannelMessage read_channel_message(std::string_view message) {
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
    auto command = nlohmann::json::parse(quoted, nullptr, false);
    if (!command.is_string()) return read;
    read.command = command.get<std::string>();
    read.args = message;
    read.kind = ChannelMessage::Kind::Call;
    return read;
}

std::optional<std::string> refuse_call(const AccessTable* table, std::string_view window_label,
                                       std::string_view current_document, const ChannelMessage& call) {
    bool current = !current_document.empty() && call.document == current_document;
    bool granted = current && table &&
                   table->resolve(call.command, window_label, window_label, PageOrigin::classify(call.page_url));
    if (granted) return std::nullopt;
    return not_allowed_text(call.command);
}

}  // namespace webframe
