// Text helpers of the shared sign-in: locale and address pieces. No state,
// no side effects, never fail.
#pragma once

#include <string>
#include <string_view>

namespace shared_signin {

// True when a locale setting names Persian: the part before the first "-",
// ".", "@" or "_", trimmed and lower-cased, is "fa", "fas", "per", "pes" or
// "prs". A list such as "fa:en" is not split.
bool is_persian_locale(std::string_view locale);

// Every byte but ASCII letters, digits and "-", ".", "_", "~" as "%XX"
// (upper-case hexadecimal); "/" is always encoded.
std::string percent_encode(std::string_view text);

// The path, query and fragment part of an address, always beginning with one
// "/", never naming another host.
std::string normalize_url_path(std::string_view address);

// The platform's hand-off page for a freshly minted ticket: the sign-in API
// base, "/api/sso/session?ticket=", the encoded ticket, "&next=" and the
// encoded path to go on to. Both values are always present, even when empty.
std::string session_handoff_url(std::string_view ticket, std::string_view next_path);

// White space trimmed from both ends: the characters with the Unicode
// White_Space property, read as UTF-8 (the ASCII ones, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Bytes that are
// not UTF-8 are never trimmed.
std::string_view trim(std::string_view text);

}  // namespace shared_signin
