// The sign-in calls' reply rules, and what they send (or not) to a local
// peer. Answers over TLS come from the platform stand-in in the end-to-end
// tests (test_signin_commands.py).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "internal.h"
#include "shared_signin/shared_signin.h"

namespace {

using namespace std::chrono_literals;
using shared_signin::HttpFailure;

// A TCP peer on the loopback that counts connections and either hangs up at
// once or keeps every connection open without a word.
class Peer {
public:
    // HangUp makes a call fail fast. Silent leaves the client waiting until one of its own time
    // limits ends the call.
    enum class Mode { HangUp, Silent };
    // The address is bound with port zero, so the kernel picks a free port and getsockname reads
    // it back; test runs side by side therefore cannot clash over a number. The thread starts last
    // because serve() uses listener_ right away.
    explicit Peer(Mode mode) : mode_(mode) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 8);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: after the join no other thread touches open_ or listener_, so both can be
    // closed without a lock. The join waits for at most about one poll timeout, since serve()
    // looks at stop_ on each turn.
    ~Peer() {
        stop_ = true;
        thread_.join();
        for (int fd : open_) close(fd);
        close(listener_);
    }
    // The default scheme is https although the peer speaks no TLS, so a client can connect but
    // never gets through the handshake.
    std::string base(const char* scheme = "https") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    int connections() const { return connections_; }

private:
    void serve() {
        while (!stop_) {
            pollfd wait{listener_, POLLIN, 0};
            // The 20 ms timeout bounds how long the destructor waits. A timeout and a poll error
            // both lead back to the check of stop_.
            if (poll(&wait, 1, 20) <= 0) continue;
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Counted before the hang-up, so a client that has already seen its connection closed
            // also finds it in the count.
            ++connections_;
            if (mode_ == Mode::HangUp) {
                close(fd);
            } else {
                // Kept for the destructor to close; closing it here would turn silence into a
                // hang-up.
                open_.push_back(fd);
            }
        }
    }

    Mode mode_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // This flag and the counter are shared between the test's thread and the serving thread while
    // both run, hence the atomics.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::vector<int> open_;
    std::thread thread_;
};

// Only the base address is replaced, so a test runs with the real time limits unless it changes
// them itself.
shared_signin::HttpClient client_for(const std::string& base) {
    shared_signin::HttpClient client = shared_signin::signin_http_client();
    client.api_base = base;
    return client;
}

TEST(SigninHttp, TheClientsSettings) {
    auto client = shared_signin::signin_http_client();
    EXPECT_EQ(client.api_base, "https://app.kelvo.io");
    EXPECT_EQ(client.connect_timeout, 4s);
    EXPECT_EQ(client.answer_timeout, 8s);
    EXPECT_EQ(client.body_timeout, 8s);
    EXPECT_EQ(client.user_agent, "KelvoDesktop-Signin/0.1.0");
}

TEST(SigninHttp, AHeaderValueHttpCannotCarrySendsNothing) {
    Peer peer(Peer::Mode::HangUp);
    auto client = client_for(peer.base());
    // The NUL case needs its explicit length of 3: built from a plain literal, the string would
    // end at the NUL and become "a", which can be sent.
    for (std::string token : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("a\x7f")}) {
        auto ticket = shared_signin::mint_ticket(client, token);
        ASSERT_FALSE(ticket);
        // A refused token gives the same error as a failed connection, so only the peer's count
        // shows that nothing was sent.
        EXPECT_EQ(ticket.error(), HttpFailure::Unavailable);
    }
    // Gives the serving thread time to accept a stray connection; without the pause a count of
    // zero could simply be read too early.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(peer.connections(), 0);
    // The same call with a token that can be sent does reach the peer.
    auto ticket = shared_signin::mint_ticket(client, " a\tb é ");
    // Space, tab and non-ASCII bytes pass the check, so the call connects and fails only when the
    // peer hangs up. A count of exactly one also shows that the failed call is not tried again.
    ASSERT_FALSE(ticket);
    EXPECT_EQ(ticket.error(), HttpFailure::Unavailable);
    EXPECT_EQ(peer.connections(), 1);
}

TEST(SigninHttp, OnlyHttpsIsSpoken) {
    Peer peer(Peer::Mode::HangUp);
    auto client = client_for(peer.base("http"));
    EXPECT_EQ(shared_signin::mint_ticket(client, "token").error(), HttpFailure::Unavailable);
    EXPECT_EQ(shared_signin::redeem_ticket(client, "ticket").error(), HttpFailure::Unavailable);
    EXPECT_EQ(shared_signin::refresh_session(client, "refresh").error(), HttpFailure::Unavailable);
    // No result is looked at here, so the connection count below is the only check on this call.
    shared_signin::revoke_refresh_token(client, "refresh");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(peer.connections(), 0);
}

TEST(SigninHttp, APeerThatNeverSpeaksIsUnavailableWithinTheConnectionTimeout) {
    Peer peer(Peer::Mode::Silent);
    auto client = client_for(peer.base());
    // Shortened from 4 s to keep the test quick. The other limits stay at 8 s, so an end before
    // 1.5 s can only come from this one. The TCP connection itself succeeds, which means the limit
    // has to cover the TLS handshake as well.
    client.connect_timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    auto session = shared_signin::redeem_ticket(client, "ticket");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), HttpFailure::Unavailable);
    // The lower bound rules out an early failure such as a refused connection; the upper one
    // leaves slack for a busy machine.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 1500ms);
}

TEST(SigninHttp, HeaderValuesThatCannotBeSent) {
    using shared_signin::detail::is_unsendable_header_value;
    EXPECT_FALSE(is_unsendable_header_value("Bearer abc.DEF-123_~+/="));
    EXPECT_FALSE(is_unsendable_header_value("Bearer a\tb c"));
    EXPECT_FALSE(is_unsendable_header_value("Bearer é"));
    EXPECT_TRUE(is_unsendable_header_value("Bearer a\nb"));
    EXPECT_TRUE(is_unsendable_header_value("Bearer a\r"));
    // Length 8 is the seven bytes of "Bearer " plus the NUL, which a plain literal would lose.
    EXPECT_TRUE(is_unsendable_header_value(std::string("Bearer \0", 8)));
    EXPECT_TRUE(is_unsendable_header_value("Bearer \x7f"));
}

TEST(SigninHttp, TicketReplies) {
    // A ticket must be a string of at least 16 characters: the 16-character one passes and the
    // same text less its last character fails, as does a 20-digit number. The key's case counts,
    // extra keys do not matter, and text after the object spoils the reply.
    struct Case {
        std::string body;
        bool ok;
    } cases[] = {
        {R"({"ticket":"0123456789abcdef"})", true},
        {R"({"ticket":"0123456789abcdef","extra":[1,2]})", true},
        {R"({"ticket":"0123456789abcde"})", false},
        {R"({"ticket":12345678901234567890})", false},
        {R"({"ticket":null})", false},
        {R"({"Ticket":"0123456789abcdef"})", false},
        {R"([{"ticket":"0123456789abcdef"}])", false},
        {R"("0123456789abcdef")", false},
        {"", false},
        {"{", false},
        {R"({"ticket":"0123456789abcdef"} trailing)", false},
    };
    for (const auto& c : cases) {
        auto ticket = shared_signin::detail::ticket_from_reply(c.body);
        EXPECT_EQ(ticket.ok(), c.ok) << c.body;
        if (!ticket) {
            // BadReply is kept apart from Unavailable: an answer did arrive, but its content
            // cannot be used.
            EXPECT_EQ(ticket.error(), HttpFailure::BadReply);
        }
    }
    EXPECT_EQ(*shared_signin::detail::ticket_from_reply(R"({"ticket":"0123456789abcdef"})"), "0123456789abcdef");
}

TEST(SigninHttp, ClientSessionReplies) {
    // The user's id must be a non-empty string, while token and refreshToken must be strings but
    // may be empty. The key is refreshToken; the spelling refresh_token counts as missing.
    struct Case {
        std::string body;
        bool ok;
    } cases[] = {
        {R"({"user":{"id":"u1"},"token":"t","refreshToken":"r"})", true},
        {R"({"user":{"id":"u1","name":"N"},"token":"","refreshToken":""})", true},
        {R"({"user":{"id":""},"token":"t","refreshToken":"r"})", false},
        {R"({"user":{"id":7},"token":"t","refreshToken":"r"})", false},
        {R"({"user":"u1","token":"t","refreshToken":"r"})", false},
        {R"({"id":"u1","token":"t","refreshToken":"r"})", false},
        {R"({"user":{"id":"u1"},"refreshToken":"r"})", false},
        {R"({"user":{"id":"u1"},"token":"t","refresh_token":"r"})", false},
        {R"({"user":{"id":"u1"},"token":1,"refreshToken":"r"})", false},
        {"[]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shared_signin::detail::client_session_from_reply(c.body).ok(), c.ok) << c.body;
    auto session =
        shared_signin::detail::client_session_from_reply(R"({"user":{"id":"u1"},"token":"t","refreshToken":"r"})");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, "u1");
    EXPECT_EQ(session->token, "t");
    EXPECT_EQ(session->refresh_token, "r");
}

// The platform's replies are read with no depth limit; the JSON library
// reads and releases them without recursing, and the readers copy nothing
// deep, so a million levels neither crash nor hang them. Their answers
// stay as for any reply: a ticket beside a deep value is still a ticket.
TEST(SigninHttp, AMillionLevelReplyNeitherCrashesNorHangs) {
    constexpr std::size_t kLevels = 1'000'000;
    const std::string deep = std::string(kLevels, '[') + std::string(kLevels, ']');
    std::string deep_object;
    // Each turn opens one more object as the value of "a". With the 1 and the closing braces the
    // text is valid JSON, so it is refused for its shape and not for its syntax.
    for (std::size_t i = 0; i < kLevels; ++i) deep_object += R"({"a":)";
    deep_object += "1" + std::string(kLevels, '}');
    // The readers run in a child process, so a stack overflow there fails this test without ending
    // the whole run. The alarm kills a child that hangs, which is not an exit with code 0 either.
    // Exit code 1 means that some reader gave the wrong answer, and _Exit leaves without running
    // destructors or exit handlers.
    EXPECT_EXIT(
        {
            ::alarm(30);
            using shared_signin::detail::client_session_from_reply;
            using shared_signin::detail::renewed_session_from_reply;
            using shared_signin::detail::ticket_from_reply;
            bool answers = !ticket_from_reply(deep) && !client_session_from_reply(deep) &&
                           !renewed_session_from_reply(deep) && !ticket_from_reply(deep_object) &&
                           !client_session_from_reply(R"({"user":)" + deep + R"(,"token":"t","refreshToken":"r"})") &&
                           ticket_from_reply(R"({"ticket":"0123456789abcdef","x":)" + deep_object + "}").ok() &&
                           renewed_session_from_reply(R"({"token":"t","refreshToken":"r","x":)" + deep + "}").ok();
            std::_Exit(answers ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Both strings are required, but no user, unlike in a client session reply. The last case is valid
// JSON that is not an object.
TEST(SigninHttp, RefreshReplies) {
    EXPECT_TRUE(shared_signin::detail::renewed_session_from_reply(R"({"token":"t","refreshToken":"r","x":1})"));
    EXPECT_FALSE(shared_signin::detail::renewed_session_from_reply(R"({"token":"t"})"));
    EXPECT_FALSE(shared_signin::detail::renewed_session_from_reply(R"({"token":"t","refreshToken":5})"));
    EXPECT_FALSE(shared_signin::detail::renewed_session_from_reply("null"));
}

}  // namespace
