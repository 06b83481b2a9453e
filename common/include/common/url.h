// Absolute addresses, read the way the web view reads them.
//
// Every check in the programs (access control, own-page checks, start
// addresses, window opening, sign-in) reads addresses through this one
// module, so they all agree with each other and with WebKit. Where an address
// could be read differently by WebKit (backslashes, white space or control
// characters inside it, user names or passwords, non-ASCII or percent-encoded
// host names, numeric host forms other than dotted decimal, bad ports), it
// does not parse at all: callers fail closed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

struct Url {
    std::string scheme;               // lower-case, without ":"
    // Lower-case ASCII; IPv6 in brackets ("[::1]"). None without "//" ("data:", "about:", "app:/x"); "" when
    // "//" is followed by no host, and for "file:" addresses of this machine ("file:///x", "file://localhost/x").
    std::optional<std::string> host;
    // Only a port other than the scheme's default (http, ws 80; https, wss 443; ftp 21; no others have one).
    std::optional<std::uint16_t> port;
    std::string path;  // "/" at least for http(s) and file; dot segments resolved; as written after "about:" etc.
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    // The normalised address, as WebKit's `URL.href` writes it.
    std::string serialize() const;
    // "scheme://host[:port]"; empty when the host is none or "".
    std::string origin() const;
};

// Parses an absolute address (no base). Nothing when it does not parse, or
// when it holds anything that WebKit might read another way.
//
// Also refused, though WebKit may accept them: anything but exactly "//" after
// http, https, ws, wss, ftp and file ("https:host", "https:///host"); C0
// controls and spaces anywhere, at the ends too; "xn--" labels; empty labels
// other than one trailing dot (kept, as WebKit keeps it: "a.test." is not
// "a.test"); host characters other than letters, digits, "-", "_" and ".";
// upper case in the hosts of other schemes (WebKit keeps their case); drive
// letters in file paths; bytes that are not UTF-8. Non-ASCII text in the
// path, query or fragment is UTF-8 percent-encoded, as WebKit does.
std::optional<Url> parse_url(std::string_view text);

}  // namespace common
