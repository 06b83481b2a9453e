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

// A call as the channel script sends it: its arguments end the message,
// followed by kCallEnd, which the JSON reader may read past them.
TEST(ChannelGate, TheCallEndIsNotPartOfTheArguments) {
    const std::string end(webframe::kCallEnd);
    struct Case {
        std::string message;
        std::string args;
        bool read_ahead;
    } cases[] = {
        {call_text("id1") + end, "{}", true},
        {"c\nid1\nu\n\"echo\"\n{\"a\": 1}   " + end, "{\"a\": 1}   ", true},  // the page's own spaces stay
        {"c\nid1\nu\n\"echo\"\n" + end, "", true},
        {call_text("id1"), "{}", false},  // without it: to the end, copied to be read
        {call_text("id1") + end.substr(1), "{}" + end.substr(1), false},  // one space short
        {call_text("id1") + end + end, "{}" + end, true},
    };
    for (const auto& c : cases) {
        auto call = webframe::read_channel_message(c.message);
        ASSERT_EQ(call.kind, ChannelMessage::Kind::Call) << c.message;
        EXPECT_EQ(call.args, c.args) << c.message;
        EXPECT_EQ(call.args_read_ahead, c.read_ahead) << c.message;
        EXPECT_EQ(call.command, "echo");
    }
}

TEST(ChannelGate, LoneSurrogateEscapesBecomeTheReplacementCharacter) {
    struct Case {
        const char* text;
        const char* replaced;
    } cases[] = {
        {R"("\ud800")", R"("\ufffd")"},                            // a high one alone
        {R"("\udc00x")", R"("\ufffdx")"},                          // a low one alone
        {R"("\uD83D")", R"("\ufffd")"},                            // capital digits
        {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},                // a pair stays
        {R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},    // the second high one pairs
        {R"("\ude00\ud83d")", R"("\ufffd\ufffd")"},                // low before high is no pair
        {R"("\ud83dx\ude00")", R"("\ufffdx\ufffd")"},              // not next to each other
        {R"("\ud83d\u0041")", R"("\ufffd\u0041")"},                // a high one before another escape
        {R"("\\ud800")", R"("\\ud800")"},                          // an escaped backslash, then text
        {R"("\\\ud800")", R"("\\\ufffd")"},                        // the same, then an escape
        {R"("\ud80")", R"("\ud80")"},                              // too short to be one
        {R"("\ud80g")", R"("\ud80g")"},                            // not hex
        {R"("\u0041\n")", R"("\u0041\n")"},                        // no surrogate
        {R"(["\ud800", "\udfff", "\ud7ff", "\ue000"])", R"(["\ufffd", "\ufffd", "\ud7ff", "\ue000"])"},
        {"\"ab\\", "\"ab\\"},                                      // a backslash last
        {"\\u", "\\u"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        webframe::replace_lone_surrogate_escapes(text);
        EXPECT_EQ(text, c.replaced) << c.text;
        EXPECT_EQ(webframe::has_lone_surrogate_escapes(c.text), std::string(c.text) != c.replaced) << c.text;
    }
}

// In place or from a copy, the channel reads the same value; a lone
// surrogate is read as U+FFFD either way, never refused.
TEST(ChannelGate, CallArgumentsReadTheSameInPlaceOrCopied) {
    const std::string big(3 * 1024 * 1024, 'A');  // a chunk of base64 text
    struct Case {
        std::string args;
        nlohmann::json value;  // discarded: not JSON
    } cases[] = {
        {R"({"text": "ab\ud83d", "n": 1})", {{"text", "ab\xEF\xBF\xBD"}, {"n", 1}}},
        {R"({"s": "\ud83d\ude00"})", {{"s", "\xF0\x9F\x98\x80"}}},
        {"{\"data\": \"" + big + "\"}", {{"data", big}}},
        {"[1, 2]\n", nlohmann::json::array({1, 2})},
        {"{\"a\": ", nlohmann::json(nlohmann::json::value_t::discarded)},
        {"{} {}", nlohmann::json(nlohmann::json::value_t::discarded)},
        {"", nlohmann::json(nlohmann::json::value_t::discarded)},
    };
    for (const auto& c : cases) {
        for (bool with_end : {true, false}) {
            std::string message = "c\nid\nu\n\"echo\"\n" + c.args + (with_end ? std::string(webframe::kCallEnd) : "");
            auto call = webframe::read_channel_message(message);
            ASSERT_EQ(call.args_read_ahead, with_end);
            nlohmann::json value = webframe::read_call_arguments(call);
            std::string shown = c.args.substr(0, 40) + (with_end ? " (in place)" : " (copied)");
            if (c.value.is_discarded()) {
                EXPECT_TRUE(value.is_discarded()) << shown;
            } else {
                EXPECT_EQ(value, c.value) << shown;
            }
            EXPECT_EQ(message.substr(message.size() - c.args.size() - (with_end ? 64 : 0), c.args.size()), c.args)
                << shown << ": the message is left as it came";
        }
    }
}

}  // namespace
