// The channel's receive path without the web view (private to the
// framework): reading one message of a window's channel script, and the
// first gate a call passes. Plain C++, so that unit tests reach it.
//
// Messages (see webframe/scripts/channel.js):
//   "h\n<document id>"                                  a document announces itself
//   "c\n<document id>\n<address>\n<command>\n<args>"    a call; <command> is a JSON
//                                                        string, <args> JSON text
// A call ends with kCallEnd (spaces, which JSON ignores after a value): they
// let the JSON reader read <args> where they lie in the message, without a
// copy (see common::read_json_within_depth_in_place).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_read.h"
#include "webframe/acl.h"

namespace webframe {

// The end of every call the channel script sends: as many spaces as the
// JSON reader may read past a text (channel.js holds the same count).
inline constexpr std::string_view kCallEnd = "                                                                ";
static_assert(kCallEnd.size() == common::kJsonReadAhead);

struct ChannelMessage {
    enum class Kind { Announcement, Call, Malformed };
    Kind kind = Kind::Malformed;
    std::string document;   // the sending document's id
    std::string page_url;   // a call's: the calling document's own address
    std::string command;    // a call's: the command key
    std::string_view args;  // a call's: its arguments' text, a view into the message
    // A call's: whether the message goes on after `args` for at least
    // common::kJsonReadAhead bytes (it ended with kCallEnd, not part of `args`).
    bool args_read_ahead = false;
};

// Reads one message. Anything else, an announcement without an id, or a
// command that is not one JSON string on its line, is Malformed. A call
// without kCallEnd is read all the same, its arguments then to the end.
ChannelMessage read_channel_message(std::string_view message);

// The first gate: a call goes on only when the access table grants its
// command to the window and the calling document's address, and when it
// comes from the window's current document (the one that announced itself
// last), never from one navigated away from. Answers the text to refuse the
// call with ("Command {} not allowed by ACL"), or nothing when it may go on.
// The web-view label is the window's, as every window has one web view.
std::optional<std::string> refuse_call(const AccessTable* table, std::string_view window_label,
                                       std::string_view current_document, const ChannelMessage& call);

// Whether a JSON text holds an escaped lone UTF-16 surrogate ("\ud800"
// without its pair), which the JSON reader refuses; and the text with each
// replaced by "\ufffd". Pages may send them (a string cut in the middle of a
// pair), and they reach the command as U+FFFD.
bool has_lone_surrogate_escapes(std::string_view json_text);
void replace_lone_surrogate_escapes(std::string& json_text);

// The arguments' JSON value of a call read by read_channel_message from a
// message that is still where it was read (a discarded value when they are
// not JSON): read in place when the message allows it and nothing needs
// replacing, else from one copy.
nlohmann::json read_call_arguments(const ChannelMessage& call);

}  // namespace webframe
