#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../../webframe/src/channel_gate.h"

namespace {

using webframe::AccessTable;
using webframe::ChannelMessage;

// "echo" granted to windows "main" and "tool-*", for local pages and for
// https://app.kelvo.io.
AccessTable table() {
    webframe::Manifest manifest;
    manifest.key = "m";
    manifest.permissions["allow-echo"] = {"allow-echo", {"echo"}, {}};
    webframe::Capability grant;
    grant.identifier = "test";
    grant.windows = {"main", "tool-*"};
    grant.remote_origins = {"https://app.kelvo.io"};
    grant.permissions = {"m:allow-echo"};
    auto built = AccessTable::build({manifest}, {grant});
    EXPECT_TRUE(built) << built.error();
    return *built;
}

std::string call_text(std::string_view document, std::string_view command = "echo",
                      std::string_view address = "https://app.kelvo.io/panel") {
    return "c\n" + std::string(document) + "\n" + std::string(address) + "\n\"" + std::string(command) + "\"\n{}";
}

// The receive path as the channel runs it for the messages of several
// windows, in order: an announcement makes its document the window's current
// one; a call passes the gate or answers the refusal text.
class Receiver {
public:
    // "announced", "granted" or the text the message is answered with.
    std::string receive(const std::string& label, std::string_view text) {
        ChannelMessage message = webframe::read_channel_message(text);
        if (message.kind == ChannelMessage::Kind::Announcement) {
            current_[label] = message.document;
            return "announced";
        }
        if (message.kind != ChannelMessage::Kind::Call) return "not a call";
        auto refusal = webframe::refuse_call(&table_, label, current_[label], message);
        return refusal ? *refusal : "granted";
    }

private:
    AccessTable table_ = table();
    std::map<std::string, std::string> current_;
};

TEST(ChannelGate, OnlyTheCurrentDocumentOfTheWindowMayCall) {
    const std::string refused = "Command echo not allowed by ACL";
    Receiver channel;
    struct Step {
        const char* window;
        std::string message;
        std::string answer;
    } steps[] = {
        {"main", call_text("a1"), refused},  // nothing announced yet
        {"main", "h\na1", "announced"},
        {"main", call_text("a1"), "granted"},
        {"main", "h\nb2", "announced"},  // the window went to a new document
        {"main", call_text("a1"), refused},  // the earlier document's call
        {"main", call_text("b2"), "granted"},
        {"main", call_text(""), refused},
        {"tool-1", call_text("b2"), refused},  // another window's document
        {"tool-1", "h\nc3", "announced"},
        {"tool-1", call_text("c3"), "granted"},
        {"main", call_text("c3"), refused},
        {"main", call_text("b2"), "granted"},  // each window keeps its own
        // The access table still decides for the current document.
        {"main", call_text("b2", "other"), "Command other not allowed by ACL"},
        {"main", call_text("b2", "echo", "https://evil.test/"), refused},
        {"main", call_text("b2", "echo", "app://localhost/index.html"), "granted"},
        {"other", "h\nd4", "announced"},
        {"other", call_text("d4"), refused},  // a window the table does not name
    };
    for (const auto& step : steps) {
        EXPECT_EQ(channel.receive(step.window, step.message), step.answer) << step.window << ": " << step.message;
    }
}

TEST(ChannelGate, ReadsMessagesExactly) {
    auto call = webframe::read_channel_message("c\nid1\nhttps://app.kelvo.io/x?y\n\"plugin:window|title\"\n{\"a\":\"1\\n2\"}\nmore");
    ASSERT_EQ(call.kind, ChannelMessage::Kind::Call);
    EXPECT_EQ(call.document, "id1");
    EXPECT_EQ(call.page_url, "https://app.kelvo.io/x?y");
    EXPECT_EQ(call.command, "plugin:window|title");
    EXPECT_EQ(call.args, "{\"a\":\"1\\n2\"}\nmore");  // the rest of the message, as the page sent it
    EXPECT_EQ(webframe::read_channel_message("c\nid1\nu\n\"a\\nb\"").command, "a\nb");
    EXPECT_EQ(webframe::read_channel_message("c\nid1\nu\n\"echo\"").args, "");

    auto hello = webframe::read_channel_message("h\nabc");
    EXPECT_EQ(hello.kind, ChannelMessage::Kind::Announcement);
    EXPECT_EQ(hello.document, "abc");

    const std::string deep(100000, '[');
    for (const std::string& text : std::vector<std::string>{"", "h", "h\n", "x\nabc", "C\nid\nu\n\"echo\"\n{}", "c\nid\nu\necho\n{}",
                             "c\nid\nu\n5\n{}", "c\nid\nu\n\"echo\n{}", "c\nid\nu\n", "c\nid\nu\n" + deep,
                             "c\nid\nu\n[\"echo\"]\n{}"}) {
        EXPECT_EQ(webframe::read_channel_message(text).kind, ChannelMessage::Kind::Malformed) << text.substr(0, 40);
    }
}

}  // namespace
