// The shared sign-in: one sign-in per user, shared by every desktop
// application of the maker on the machine.
//
// What the applications share, and what another application must do to share
// it too:
//
// The record. One `SharedRecord`, kept as a JSON object without white space,
// keys in this order: {"v":1,"user_id":"...","refresh_token":"...",
// "updated_at":N}. `user_id` is 1 to 64 bytes of A-Z a-z 0-9 "_" "-";
// `refresh_token` is 16 to 4096 bytes of A-Z a-z 0-9 "+" "-" "." "/" "=" "_"
// "~"; `updated_at` is when it was written, in Unix milliseconds. Readers
// accept the keys in any order and skip unknown keys, but a text that is not
// exactly one JSON object, repeats a key, misses one of the four, has `v`
// other than 1, or has a number with a fraction or exponent or out of range,
// is no record. Readers never repair or delete what they cannot read.
//
// The keyring mapping (freedesktop Secret Service API). The record is the
// secret, as UTF-8 with the content type "text/plain", of the item in the
// collection that the alias "default" names, whose attributes are
//     "service" = the service name (a build setting, "io.kelvo.desktop.signin")
//     "account" = "shared"
// Items are matched by those two attributes alone; writers also set
// "xdg:schema" = "io.kelvo.desktop.SharedSignin", which readers never match
// on, and a label that is for people only. Should several items match,
// readers take the most recently modified one, and writers set the secret of
// all of them. The session with the keyring is encrypted
// (dh-ietf1024-sha256-aes128-cbc-pkcs7);
// a service that only offers a plain session is refused. A locked collection,
// or a service that is not reachable, is a failure, never "no record", and no
// unlock prompt is ever raised.
//
// The sign-in folder. "KELVO_SIGNIN_DIR" itself when set and not empty;
// otherwise "kelvo-signin-" and eight lower-case hexadecimal digits under
// "XDG_RUNTIME_DIR" (when set and not empty), else under "TMPDIR" (when set
// and not empty), else under "/tmp". The digits are the low 32 bits of the
// 64-bit FNV-1a hash of the bytes of "HOME" (no bytes when it is unset or not
// UTF-8): HOME=/home/user gives kelvo-signin-09ba673d. The folder is used only
// when it is a real folder (not a link) owned by this user; anything else is
// treated as an I/O failure. Lock holders set its mode to 0700.
//
// The device lock: "device.lock" in the folder. Whoever creates it with
// exclusive creation holds the lock, writes its process id and a line feed,
// and removes the file to release it. Every change of the record is made
// under the lock: read, change, store. A lock file whose modification time
// lies more than 20 s in the past is stale: a waiter removes it and takes the
// lock. Waiters poll every 40 ms up to their timeout (3 s in every
// application). A holder touches its file every 5 s while its bounded work
// runs (two HTTPS calls and keyring calls may outlast 20 s), for at most 40 s,
// so that a holder stuck in a hung call still goes stale. A holder removes
// only a lock file that is still its own (same device and inode).
//
// The sign-out marker: "signed-out-at" in the folder, a signed 64-bit decimal
// number and a line feed: the time of the latest shared sign-out in Unix
// milliseconds. Only lock holders write it, always raising it (to the larger
// of now and the old value plus one), by renaming a new file into place.
// Running applications poll it and, when it rose past the value they last
// saw, clear their web view's data and reload: another application signed
// the user out.
//
// The platform's HTTPS API: `SIGNIN_API_BASE` followed by "/api/sso/ticket",
// "/api/sso/client-session", "/api/auth/refresh", "/api/auth/logout", and the
// hand-off page "/api/sso/session" (see the calls below).
//
// Threads: every operation here blocks (keyring, files, network) and keeps no
// state between calls, apart from `last_seen_signed_out_at`. Nothing here
// takes a lock inside the process besides the device lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/expected.h"
#include "shared_signin/text.h"

namespace shared_signin {

// ---------------------------------------------------------------- settings

// "https://" + the panel host, without a trailing slash: the origin of every
// sign-in call. A build setting.
extern const char SIGNIN_API_BASE[];

// The sign-in clock: Unix time in milliseconds, rounded down; 0 before the
// epoch. Stamps `updated_at` and the sign-out marker.
std::int64_t now_unix_ms();

// ---------------------------------------------------------------- record

struct SharedRecord {
    std::uint8_t v = 1;
    std::string user_id;
    std::string refresh_token;
    std::int64_t updated_at = 0;
};

// True when the text holds a byte outside A-Z a-z 0-9 "+" "-" "." "/" "=" "_" "~".
bool has_bad_token_byte(std::string_view text);

// A record with `v` 1 and `updated_at` now, or nothing when either value
// breaks its rule.
std::optional<SharedRecord> new_shared_record(std::string_view user_id, std::string_view refresh_token);

// The record's JSON text, keys in the fixed order.
std::string shared_record_to_json(const SharedRecord& record);

// The strict reading of a stored text; nothing when it is no valid record.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

// ---------------------------------------------------------------- vault

struct VaultIdentity {
    std::string service;  // the build's service name
    std::string account;  // "shared"
};

VaultIdentity vault_identity();

// A failure carries the keyring's error text, which callers do not show.
using VaultRead = Expected<std::optional<SharedRecord>, std::string>;
using VaultStatus = Expected<void, std::string>;

// The stored record, no record (none stored, or not a valid one), or a failure
// (no service, a locked collection, a secret that is not UTF-8, ...).
VaultRead read_shared_record(const VaultIdentity& identity);
// Sets the secret, creating the item when there is none.
VaultStatus store_vault_secret(const VaultIdentity& identity, std::string_view secret);
// Removes the item; none there counts as success.
VaultStatus delete_vault_entry(const VaultIdentity& identity);

// ---------------------------------------------------------------- folder

// The sign-in folder's path; finding it never creates it.
std::string signin_dir();

// The device lock while held. Move-only; released when discarded.
class DeviceLock {
public:
    DeviceLock() = default;
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock();

    const std::string& path() const { return path_; }
    bool held() const { return held_; }

private:
    friend struct LockAccess;
    struct Keeper;

    std::string path_;
    bool held_ = false;
    int folder_fd_ = -1;
    int file_fd_ = -1;
    std::unique_ptr<Keeper> keeper_;  // keeps the file fresh while held
};

// Creates the folder (and its parents) when missing, then takes the lock,
// waiting at most `timeout`. Fails with the system's error text, or with
// "timed out waiting for the device lock".
Expected<DeviceLock, std::string> acquire_device_lock(const std::string& folder, std::chrono::milliseconds timeout);
// Removes the lock file when it is held and still ours; a failure is ignored.
void release_device_lock(DeviceLock& lock);

// The sign-out marker; 0 when missing, unreadable or garbled.
std::int64_t read_signed_out_at(const std::string& folder);
// Raises the marker; a failure leaves the old value and is not reported.
void write_signed_out_at(const std::string& folder);

// ---------------------------------------------------------------- HTTPS calls

// Why a call failed: 401 or 403; not sent or not answered (name lookup,
// connection, TLS, time-out, a header value that cannot be sent, any status
// but 2xx, 401 and 403); or a 2xx answer whose body is late, not JSON or
// lacks a required field.
enum class HttpFailure { Unauthorized, Unavailable, BadReply };

// The sign-in client's settings. Each call makes its own connection: https
// only, peer verification on, no redirects followed.
struct HttpClient {
    std::string api_base = SIGNIN_API_BASE;
    std::chrono::milliseconds connect_timeout{4000};
    // Connecting, sending and receiving the status and headers.
    std::chrono::milliseconds answer_timeout{8000};
    // Reading the body, counted from the end of the headers.
    std::chrono::milliseconds body_timeout{8000};
    std::string user_agent = "KelvoDesktop-Signin/0.1.0";
};

HttpClient signin_http_client();

struct ClientSession {
    std::string user_id;  // never empty
    std::string token;
    std::string refresh_token;
};

struct RenewedSession {
    std::string token;
    std::string refresh_token;
};

// POST /api/sso/ticket {"panel":"quba-desktop"}, "Authorization: Bearer "
// + the token as given: a one-time ticket of at least 16 bytes.
Expected<std::string, HttpFailure> mint_ticket(const HttpClient& client, std::string_view access_token);
// POST /api/sso/client-session {"ticket":...}.
Expected<ClientSession, HttpFailure> redeem_ticket(const HttpClient& client, std::string_view ticket);
// POST /api/auth/refresh {"refreshToken":...}.
Expected<RenewedSession, HttpFailure> refresh_session(const HttpClient& client, std::string_view refresh_token);
// POST /api/auth/logout {"refreshToken":...,"everywhere":true}; the outcome
// and the answer are ignored.
void revoke_refresh_token(const HttpClient& client, std::string_view refresh_token);

// ---------------------------------------------------------------- sign-out

struct SigninContext {
    VaultIdentity vault;
    HttpClient http;
    std::string signin_dir;
    std::chrono::milliseconds lock_timeout{3000};
};

// The context every caller builds: the build's vault, the sign-in client,
// the sign-in folder and a lock timeout of 3 s.
SigninContext signin_context();

// The failure of a shared sign-in operation, as one word.
struct VaultOutcome {
    enum class Kind { Busy, Refused, NoVault, Other };
    Kind kind = Kind::Other;
    std::string other;  // the text of `Other`

    static VaultOutcome busy() { return {Kind::Busy, {}}; }
    static VaultOutcome refused() { return {Kind::Refused, {}}; }
    static VaultOutcome no_vault() { return {Kind::NoVault, {}}; }
    static VaultOutcome text(std::string word) { return {Kind::Other, std::move(word)}; }

    // "busy", "refused", "no-vault" or the text.
    std::string word() const;
};

// False only when "KELVO_SHARED_SIGNIN", trimmed, is exactly "0".
bool shared_signin_enabled();

// Under the device lock: revokes the stored refresh token at the platform
// (best effort), deletes the vault item and raises the marker. True when a
// valid record was signed out. Fails only as Busy or NoVault (the marker is
// then not raised).
Expected<bool, VaultOutcome> sign_out_shared(const SigninContext& context);

// The newest marker value this process has acted on; 0 at start.
extern std::atomic<std::int64_t> last_seen_signed_out_at;

// What the watcher needs of a web view. Any thread may call it; each request
// fails once the window is gone.
class WebView {
public:
    virtual ~WebView() = default;
    // The current address; nothing once the window is gone.
    virtual std::optional<std::string> address() = 0;
    // Starts clearing every kind of website data, for all time; `then` runs
    // once that has ended, with whether it worked (false once the window is gone).
    virtual void clear_website_data(std::function<void(bool)> then) = 0;
    // Starts loading an address; false once the window is gone.
    virtual bool load(const std::string& address) = 0;
};

// When the marker rose past `last_seen_signed_out_at`: records it, clears the
// view's website data and then loads `address` (when it parses). Answers
// whether the view's window still answers.
bool check_signed_out_elsewhere(const std::shared_ptr<WebView>& view, const std::string& address);

// The watcher thread's body: a check every 1.5 s until the window is gone.
void signin_watch_thread(std::shared_ptr<WebView> view, std::string address);

// Writes "[kelvo-signin] " + message + line feed to standard error.
void signin_log(std::string_view message);

}  // namespace shared_signin
