// The channel's receive path without the web view (private to the
// framework): reading one message of a window's channel script, and the
// first gate a call passes. Plain C++, so that unit tests reach it.
//
// Messages (see webframe/scripts/channel.js):
//   "h\n<document id>"                                  a document announces itself
//   "c\n<document id>\n<address>\n<command>\n<args>"    a call; <command> is a JSON
//                                                        string, <args> JSON text
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webframe/acl.h"

namespace webframe {

struct ChannelMessage {
    enum class Kind { Announcement, Call, Malformed };
    Kind kind = Kind::Malformed;
    std::string document;   // the sending document's id
    std::string page_url;   // a call's: the calling document's own address
    std::string command;    // a call's: the command key
    std::string_view args;  // a call's: its arguments' text, a view into the message
};

// Reads one message. Anything else, an announcement without an id, or a
// command that is not one JSON string on its line, is Malformed.
ChannelMessage read_channel_message(std::string_view message);

// The first gate: a call goes on only when the access table grants its
// command to the window and the calling document's address, and when it
// comes from the window's current document (the one that announced itself
// last), never from one navigated away from. Answers the text to refuse the
// call with ("Command {} not allowed by ACL"), or nothing when it may go on.
// The web-view label is the window's, as every window has one web view.
std::optional<std::string> refuse_call(const AccessTable* table, std::string_view window_label,
                                       std::string_view current_document, const ChannelMessage& call);

}  // namespace webframe
