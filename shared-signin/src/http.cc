// The sign-in calls to the platform's HTTPS API, over libcurl.
//
// The time-outs come in two phases, which libcurl has no setting for (its
// own time-out covers the whole transfer): the answer's status and headers
// must arrive within `answer_timeout` of the start, and then the body within
// `body_timeout` of the end of the headers. So the transfer runs on a multi
// handle, and this loop watches the phase and its deadline.
//
// Tokens and tickets travel only in request headers and bodies; no text made
// here, failure or diagnostic, carries them.
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal.h"
#include "shared_signin/shared_signin.h"

namespace shared_signin {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::size_t kBodyLimit = 1 << 20;  // replies are a few hundred bytes

// Both signin_http_client and post call this, so an HttpClient built by hand still finds libcurl
// set up. The once flag makes concurrent first calls wait for a single global initialisation. A
// failure ends the process, so code after this call can rely on an initialised library.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            std::fputs("[kelvo-signin] the HTTP client cannot be set up\n", stderr);
            std::abort();
        }
    });
}

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// State of one transfer, kept on the stack of post and filled by the two callbacks while post
// drives libcurl. It has to outlive the transfer, since libcurl holds a plain pointer to it.
struct Exchange {
    CURL* easy = nullptr;
    bool headers_done = false;
    long status = 0;
    std::string body;
    bool body_too_large = false;
};

// libcurl calls this once per complete header line. It must return the full length, because any
// other count makes libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    // A blank line ends a header block; interim (1xx) blocks are passed over.
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &code);
        // A 100 or 103 block leaves headers_done false, so the answer deadline keeps running. A
        // final 401 sets it, and post judges the status on its next look.
        if (code >= 200) {
            exchange->headers_done = true;
            exchange->status = code;
        }
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::size_t length = size * count;
    // The size is checked before appending, so the body never grows beyond 1,048,576 bytes, and a
    // reply of exactly that size still passes. Returning 0 makes libcurl finish with a write
    // error, which post reports as BadReply for a 2xx answer.
    if (exchange->body.size() + length > kBodyLimit) {
        exchange->body_too_large = true;
        return 0;  // ends the transfer
    }
    exchange->body.append(data, length);
    return length;
}

enum class Reading { Body, StatusOnly };

// Sends one POST and reads its answer by the reply rule: 401 and 403 are
// Unauthorized (body unread), other statuses outside 2xx Unavailable, a 2xx
// body that does not arrive in time BadReply. Gives the body of a 2xx answer.
Expected<std::string, HttpFailure> post(const HttpClient& client, std::string_view path, const json& body,
                                        std::optional<std::string> authorization, Reading reading) {
    // Checked before anything is sent: a line feed inside the value would end the header early and
    // start another one.
    if (authorization && detail::is_unsendable_header_value(*authorization)) return fail(HttpFailure::Unavailable);
    ensure_curl();
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
    if (!easy || !multi) return fail(HttpFailure::Unavailable);

    std::string address = client.api_base + std::string(path);
    // With the replace handler, bytes that are not UTF-8 become U+FFFD. The default handler would
    // throw from dump instead.
    std::string payload = body.dump(-1, ' ', false, json::error_handler_t::replace);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round for bodies over 1 KiB
    if (authorization) headers = curl_slist_append(headers, ("Authorization: " + *authorization).c_str());
    // libcurl does not copy the list, so this owner keeps it alive until the transfer has been
    // detached.
    std::unique_ptr<curl_slist, ListCleanup> header_list(headers);
    if (!headers) return fail(HttpFailure::Unavailable);

    Exchange exchange;
    exchange.easy = easy.get();
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, address.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A redirect is not followed. A 302 therefore reaches the status check as it is and becomes
    // Unavailable, and the token or ticket goes to no second address.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its time-outs, which matters in a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count()));
    if (!client.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, client.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    // The size must be set before COPYPOSTFIELDS, which copies the payload at once and uses this
    // size to know how much to take.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, payload.c_str());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return fail(HttpFailure::Unavailable);
    // Declared last, so it is destroyed first on every return below: the easy handle leaves the
    // multi handle before either is cleaned up and while the exchange and header list still exist.
    // It also ends a transfer that is abandoned halfway.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), e};

    // Covers connecting, the TLS handshake, sending the request and waiting for the headers
    // together.
    const auto answer_deadline = Clock::now() + client.answer_timeout;
    // Empty until a 2xx header block has been seen, so it also tells the phase: a failure while it
    // is empty is Unavailable, and one after that is BadReply.
    std::optional<Clock::time_point> body_deadline;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            return fail(body_deadline ? HttpFailure::BadReply : HttpFailure::Unavailable);
        }
        std::optional<CURLcode> finished;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE) finished = message->data.result;
        }
        // Judged before the finished result, since a short reply can deliver its headers and
        // finish in the same round. A 401 whose connection then breaks is thus still Unauthorized,
        // and a 2xx cut off in its body is BadReply.
        if (exchange.headers_done && !body_deadline) {
            if (exchange.status == 401 || exchange.status == 403) return fail(HttpFailure::Unauthorized);
            if (exchange.status < 200 || exchange.status > 299) return fail(HttpFailure::Unavailable);
            // Returns without waiting for the body; leaving the function detaches the unfinished
            // transfer.
            if (reading == Reading::StatusOnly) return std::string();
            body_deadline = Clock::now() + client.body_timeout;
        }
        if (finished) {
            if (*finished == CURLE_OK && exchange.headers_done) return std::move(exchange.body);
            return fail(body_deadline ? HttpFailure::BadReply : HttpFailure::Unavailable);
        }
        const auto deadline = body_deadline.value_or(answer_deadline);
        const auto now = Clock::now();
        if (now >= deadline) return fail(body_deadline ? HttpFailure::BadReply : HttpFailure::Unavailable);
        // The cast rounds down, so 1 is added: with 0.4 ms left the wait is 1 ms rather than a
        // busy loop of zero waits. The clamp caps one wait at a second, so 30 s left gives 1000
        // ms, after which the loop looks at the deadline again.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 1000)), nullptr);
    }
}

// Parses without exceptions: malformed text comes back as a discarded value. Valid JSON that is
// not an object, such as [1], is refused too, so callers can look up keys directly.
std::optional<json> parse_object(std::string_view body) {
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// The pointer refers into the given object and is valid only as long as that object. A missing key
// and a value of another type both give null.
const std::string* string_field(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

namespace detail {

bool is_unsendable_header_value(std::string_view value) {
    return std::any_of(value.begin(), value.end(), [](char c) {
        // Without the conversion, a byte such as 0xC3 would be negative where char is signed and
        // would count as a control character. Bytes above 0x7F pass; a line feed (0x0A) does not.
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

Expected<std::string, HttpFailure> ticket_from_reply(std::string_view body) {
    auto reply = parse_object(body);
    if (!reply) return fail(HttpFailure::BadReply);
    const std::string* ticket = string_field(*reply, "ticket");
    // The length counts bytes: a ticket of 15 is refused and one of 16 is accepted.
    if (!ticket || ticket->size() < 16) return fail(HttpFailure::BadReply);
    return *ticket;
}

// The id is nested under "user", while both tokens stand at the top level. One missing or mistyped
// field refuses the whole reply, so no partly filled session is returned. Other fields are
// ignored.
Expected<ClientSession, HttpFailure> client_session_from_reply(std::string_view body) {
    auto reply = parse_object(body);
    if (!reply) return fail(HttpFailure::BadReply);
    auto user = reply->find("user");
    if (user == reply->end() || !user->is_object()) return fail(HttpFailure::BadReply);
    const std::string* id = string_field(*user, "id");
    const std::string* token = string_field(*reply, "token");
    const std::string* refresh = string_field(*reply, "refreshToken");
    if (!id || id->empty() || !token || !refresh) return fail(HttpFailure::BadReply);
    return ClientSession{*id, *token, *refresh};
}

// Both tokens are required: a reply with only a new access token is BadReply, and the old refresh
// token is not carried over.
Expected<RenewedSession, HttpFailure> renewed_session_from_reply(std::string_view body) {
    auto reply = parse_object(body);
    if (!reply) return fail(HttpFailure::BadReply);
    const std::string* token = string_field(*reply, "token");
    const std::string* refresh = string_field(*reply, "refreshToken");
    if (!token || !refresh) return fail(HttpFailure::BadReply);
    return RenewedSession{*token, *refresh};
}

}  // namespace detail

// Sets libcurl up when the client is made, so a failure shows here rather than at the first call.
HttpClient signin_http_client() {
    ensure_curl();
    return HttpClient{};
}

// The access token goes into the Authorization header. If it holds a control character other than
// tab, the result is Unavailable and no request is made.
Expected<std::string, HttpFailure> mint_ticket(const HttpClient& client, std::string_view access_token) {
    auto body = post(client, "/api/sso/ticket", json{{"panel", "quba-desktop"}}, "Bearer " + std::string(access_token),
                     Reading::Body);
    if (!body) return fail(body.error());
    return detail::ticket_from_reply(*body);
}

// No Authorization header is sent: the ticket in the body is the only credential of this call.
Expected<ClientSession, HttpFailure> redeem_ticket(const HttpClient& client, std::string_view ticket) {
    auto body =
        post(client, "/api/sso/client-session", json{{"ticket", std::string(ticket)}}, std::nullopt, Reading::Body);
    if (!body) return fail(body.error());
    return detail::client_session_from_reply(*body);
}

Expected<RenewedSession, HttpFailure> refresh_session(const HttpClient& client, std::string_view refresh_token) {
    auto body = post(client, "/api/auth/refresh", json{{"refreshToken", std::string(refresh_token)}}, std::nullopt,
                     Reading::Body);
    if (!body) return fail(body.error());
    return detail::renewed_session_from_reply(*body);
}

// Best effort: the outcome is dropped, so the caller cannot tell whether the platform accepted it.
// The call still blocks until the status arrives, the transfer fails or the answer deadline
// passes.
void revoke_refresh_token(const HttpClient& client, std::string_view refresh_token) {
    json body{{"refreshToken", std::string(refresh_token)}, {"everywhere", true}};
    (void)post(client, "/api/auth/logout", body, std::nullopt, Reading::StatusOnly);
}

}  // namespace shared_signin
