// Pieces of the shared sign-in that its own sources share and its unit tests
// reach: the rules behind the public calls, with their inputs (environment,
// timings, texts) passed in rather than read from the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shared_signin/shared_signin.h"

namespace shared_signin::detail {

using EnvLookup = std::function<const char*(const char*)>;

// `signin_dir` and `shared_signin_enabled` over a given environment.
std::string signin_dir_from(const EnvLookup& env);
bool shared_signin_enabled_from(const EnvLookup& env);

// The low 32 bits of the 64-bit FNV-1a hash of the bytes.
std::uint32_t home_hash(std::string_view bytes);

// The marker's value in a text: trimmed, an optional sign and decimal digits
// within the signed 64-bit range; 0 for anything else.
std::int64_t parse_signed_out_at(std::string_view text);
// The value a sign-out writes: the larger of now and the old value plus one.
std::int64_t next_signed_out_at(std::int64_t current, std::int64_t now);

struct LockTiming {
    std::chrono::milliseconds poll{40};
    std::chrono::milliseconds stale_after{20000};
    std::chrono::milliseconds refresh_every{5000};
    std::chrono::milliseconds refresh_for{40000};
};

Expected<DeviceLock, std::string> acquire_device_lock(const std::string& folder, std::chrono::milliseconds timeout,
                                                      const LockTiming& timing);

// A header value that HTTP cannot carry: a control character other than tab.
bool is_unsendable_header_value(std::string_view value);

// The required fields of each call's reply, read from the reply's body.
Expected<std::string, HttpFailure> ticket_from_reply(std::string_view body);
Expected<ClientSession, HttpFailure> client_session_from_reply(std::string_view body);
Expected<RenewedSession, HttpFailure> renewed_session_from_reply(std::string_view body);

}  // namespace shared_signin::detail
