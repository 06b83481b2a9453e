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

// ASCII white space (space, tab, line feed, vertical tab, form feed, carriage
// return) trimmed from both ends.
std::string_view trim(std::string_view text);

}  // namespace shared_signin
