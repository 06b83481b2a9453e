// Reads absolute addresses as the WHATWG URL Standard does, which is how WebKit reads them.
//
// Hand-written, not a library: GUri and Boost.URL follow RFC 3986, which parts from WebKit where hosts are decided.
//
// Only the subset of the standard without a base address is needed. Where the standard repairs a malformed
// address (strips white space, ignores extra slashes, reads hex or octal host numbers, decodes percent signs or
// maps Unicode in host names), this reader refuses it instead: any disagreement with the web view is then a
// refusal here, never a different host.
#include "common/url.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "common/utf8.h"

namespace common {
namespace {

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return to_lower(c) - 'a' + 10;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (to_lower(text[i]) != lower[i]) return false;
    }
    return true;
}

// Bytes refused anywhere in an address. C0 controls and spaces: the standard strips them at both ends and drops
// tabs and newlines inside, so "https://ev\til.test" would be evil.test to the web view. Backslashes: read as "/"
// in some schemes and kept in others.
bool has_refused_byte(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '\\') return true;
    }
    return false;
}

// ------------------------------------------------------------------ percent-encoding

enum class EncodeSet { Opaque, Fragment, Query, SpecialQuery, Path };

// The standard's percent-encode sets: C0 controls and everything above "~" in all of them, plus a few printable
// characters that depend on where in the address they stand.
bool must_encode(unsigned char byte, EncodeSet set) {
    if (byte < 0x20 || byte > 0x7E) return true;
    if (set == EncodeSet::Opaque) return false;
    char c = static_cast<char>(byte);
    if (c == ' ' || c == '"' || c == '<' || c == '>') return true;
    switch (set) {
        case EncodeSet::Fragment: return c == '`';
        case EncodeSet::Query: return c == '#';
        case EncodeSet::SpecialQuery: return c == '#' || c == '\'';
        case EncodeSet::Path: return c == '#' || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Opaque: return false;
    }
    return false;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (!must_encode(byte, set)) {
            out.push_back(c);
            continue;
        }
        out.push_back('%');
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
}

// ------------------------------------------------------------------ hosts

// "[...]" holding an IPv6 address, written back in the standard's one form: lower-case hex without leading
// zeros, the first longest run of two or more zero pieces as "::". An embedded dotted IPv4 tail is accepted as
// the standard accepts it (four decimal parts, no leading zeros) and written as hex pieces.
std::optional<std::string> parse_ipv6(std::string_view text) {
    std::array<std::uint16_t, 8> pieces{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };

    if (at(0) == ':') {
        if (at(1) != ':') return std::nullopt;
        i = 2;
        compress = ++piece;
    }
    while (i < text.size()) {
        if (piece == 8) return std::nullopt;
        if (text[i] == ':') {
            if (compress) return std::nullopt;
            ++i;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_hex(at(i))) {
            value = value * 16 + static_cast<unsigned>(hex_value(text[i]));
            ++i;
            ++length;
        }
        if (at(i) == '.') {
            if (length == 0 || piece > 6) return std::nullopt;
            i -= length;
            int numbers_seen = 0;
            while (i < text.size()) {
                if (numbers_seen > 0) {
                    if (text[i] != '.' || numbers_seen >= 4) return std::nullopt;
                    ++i;
                }
                if (!is_digit(at(i))) return std::nullopt;
                std::optional<unsigned> number;
                while (is_digit(at(i))) {
                    unsigned digit = static_cast<unsigned>(text[i] - '0');
                    if (number && *number == 0) return std::nullopt;
                    number = number ? *number * 10 + digit : digit;
                    if (*number > 255) return std::nullopt;
                    ++i;
                }
                pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + *number);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(i) == ':') {
            ++i;
            if (i == text.size()) return std::nullopt;
        } else if (i < text.size()) {
            return std::nullopt;
        }
        pieces[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(pieces[piece], pieces[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // The first longest run of zero pieces, if it is at least two long.
    std::size_t run_start = 8;
    std::size_t run_length = 1;
    for (std::size_t start = 0; start < 8;) {
        if (pieces[start] != 0) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < 8 && pieces[end] == 0) ++end;
        if (end - start > run_length) {
            run_start = start;
            run_length = end - start;
        }
        start = end;
    }

    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t k = 0; k < 8; ++k) {
        if (k == run_start) {
            out.append(k == 0 ? "::" : ":");
            k += run_length - 1;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned nibble = (pieces[k] >> shift) & 0x0F;
            if (nibble == 0 && !started && shift != 0) continue;
            started = true;
            out.push_back(kDigits[nibble]);
        }
        if (k != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// A host the standard would hand to its IPv4 reader: the last label (a trailing dot aside) is a decimal number,
// or "0x" followed by hex digits.
bool ends_in_number(std::string_view host) {
    if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
    std::size_t dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
    if (last.size() < 2 || last[0] != '0' || to_lower(last[1]) != 'x') return false;
    for (char c : last.substr(2)) {
        if (!is_hex(c)) return false;
    }
    return true;
}

// Four decimal parts from 0 to 255, no leading zeros, no trailing dot: the one form that the standard writes
// back unchanged. Every other numeric form (hex, octal, fewer parts) is refused.
bool is_canonical_ipv4(std::string_view host) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        unsigned value = 0;
        while (i < host.size() && is_digit(host[i]) && i - start < 3) {
            value = value * 10 + static_cast<unsigned>(host[i] - '0');
            ++i;
        }
        std::size_t length = i - start;
        if (length == 0 || value > 255 || (length > 1 && host[start] == '0')) return false;
        ++parts;
        if (i == host.size()) return parts == 4;
        if (host[i] != '.' || parts == 4) return false;
        ++i;
    }
}

// Host names are restricted to ASCII letters, digits, "-", "_" and "." after lower-casing: every other character
// is either refused by the web view, decoded or mapped by it, or simply has no use here.
bool is_host_character(char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '_' || c == '.'; }

// Host of http, https, ws, wss, ftp and file addresses: lower-cased; IPv6 normalised; IPv4 only in canonical
// form; no empty label except one trailing dot, which the web view keeps (so "a.test." is not "a.test").
// "xn--" labels are refused: the web view checks and may reject them where this reader cannot follow.
std::optional<std::string> parse_special_host(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.front() == '[') return parse_ipv6(text.substr(1, text.size() - 2));
    std::string host(text);
    for (char& c : host) {
        c = to_lower(c);
        if (!is_host_character(c)) return std::nullopt;
    }
    if (ends_in_number(host)) {
        if (!is_canonical_ipv4(host)) return std::nullopt;
        return host;
    }
    std::string_view labels = host;
    if (labels.size() > 1 && labels.back() == '.') labels.remove_suffix(1);
    std::size_t start = 0;
    while (start <= labels.size()) {
        std::size_t end = labels.find('.', start);
        if (end == std::string_view::npos) end = labels.size();
        std::string_view label = labels.substr(start, end - start);
        if (label.empty() || label.starts_with("xn--")) return std::nullopt;
        start = end + 1;
    }
    return host;
}

// Host of other schemes with "//": kept as written by the web view, upper case included, so only lower-case
// names are accepted (the guarantee of Url::host holds, and "app://LOCALHOST" is never taken for "localhost").
std::optional<std::string> parse_opaque_host(std::string_view text) {
    if (!text.empty() && text.front() == '[') return parse_ipv6(text.substr(1, text.size() - 2));
    for (char c : text) {
        if (!is_host_character(c)) return std::nullopt;
    }
    return std::string(text);
}

// ------------------------------------------------------------------ schemes and authority

enum class Kind { Special, File, Other };

struct SchemeInfo {
    std::string_view name;
    std::uint16_t default_port;
};

constexpr SchemeInfo kSpecialSchemes[] = {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}};

// Length of a valid scheme ("a-z" first, then letters, digits, "+", "-", ".") ending in ":", or 0 when the
// text does not start with one: a relative address, which needs a base and so does not parse here.
std::size_t scheme_length(std::string_view text) {
    if (text.empty() || !is_alpha(text[0])) return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') return i;
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

// Port digits; an empty port is no port, as in the standard. Leading zeros are allowed, values above 65535 not.
bool parse_port(std::string_view text, std::optional<std::uint16_t>& port) {
    if (text.empty()) return true;
    unsigned long value = 0;
    for (char c : text) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Reads "host[:port]" (what stands between "//" and the path) into url.
bool read_authority(std::string_view authority, Kind kind, std::uint16_t default_port, Url& url) {
    // User names and passwords: "https://app.kelvo.io@evil.test/" is a visit to evil.test.
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    std::optional<std::string_view> port;
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
        }
    } else if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }

    if (kind == Kind::File) {
        if (port) return false;
        if (host.empty()) {
            url.host = std::string();
            return true;
        }
        url.host = parse_special_host(host);
        if (url.host == "localhost") url.host = std::string();
        return url.host.has_value();
    }
    if (host.empty()) {
        // "https://" and "https://:443" have no host; "app://" has an empty one, but then no port.
        if (kind == Kind::Special || port) return false;
        url.host = std::string();
        return true;
    }
    url.host = kind == Kind::Special ? parse_special_host(host) : parse_opaque_host(host);
    if (!url.host) return false;
    if (port && !parse_port(*port, url.port)) return false;
    if (kind == Kind::Special && url.port == default_port) url.port.reset();
    return true;
}

// ------------------------------------------------------------------ paths

bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
    return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
           equals_ignoring_case(segment, "%2e%2e");
}

// A segment starting like "C:" or "C|": file addresses give these a meaning of their own (drive letters).
bool starts_with_drive_letter(std::string_view segment) {
    return segment.size() >= 2 && is_alpha(segment[0]) && (segment[1] == ':' || segment[1] == '|');
}

// Appends the path of a hierarchical address to out, one "/segment" at a time, resolving "." and ".." (and
// their percent-encoded forms) as the standard does. `text` is empty or starts with "/". Special schemes always
// have at least "/". Returns false for file paths with drive letters.
bool append_path(std::string& out, std::string_view text, Kind kind) {
    if (text.empty()) {
        if (kind != Kind::Other) out.push_back('/');
        return true;
    }
    text.remove_prefix(1);
    while (true) {
        std::size_t slash = text.find('/');
        bool last = slash == std::string_view::npos;
        std::string_view segment = last ? text : text.substr(0, slash);
        if (kind == Kind::File && starts_with_drive_letter(segment)) return false;
        if (is_double_dot(segment)) {
            std::size_t cut = out.rfind('/');
            if (cut != std::string::npos) out.resize(cut);
            if (last) out.push_back('/');
        } else if (is_single_dot(segment)) {
            if (last) out.push_back('/');
        } else {
            out.push_back('/');
            append_encoded(out, segment, EncodeSet::Path);
        }
        if (last) return true;
        text.remove_prefix(slash + 1);
    }
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
    // The web view only ever sees text, so bytes that are not text have no reading there to agree with.
    if (has_refused_byte(text) || !is_valid_utf8(text)) return std::nullopt;
    std::size_t scheme_end = scheme_length(text);
    if (scheme_end == 0) return std::nullopt;

    Url url;
    url.scheme.reserve(scheme_end);
    for (char c : text.substr(0, scheme_end)) url.scheme.push_back(to_lower(c));
    std::string_view rest = text.substr(scheme_end + 1);

    // The first "#" starts the fragment and the first "?" before it the query, in every kind of address.
    std::optional<std::string_view> fragment;
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    std::optional<std::string_view> query;
    if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }

    Kind kind = Kind::Other;
    std::uint16_t default_port = 0;
    if (url.scheme == "file") kind = Kind::File;
    for (const SchemeInfo& special : kSpecialSchemes) {
        if (url.scheme != special.name) continue;
        kind = Kind::Special;
        default_port = special.default_port;
    }

    // Special schemes need exactly "scheme://": the standard also reads "https:host" and "https:///host" as
    // addresses of host, and those are better refused than guessed at.
    if (kind != Kind::Other && !rest.starts_with("//")) return std::nullopt;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view authority = slash == std::string_view::npos ? rest : rest.substr(0, slash);
        if (!read_authority(authority, kind, default_port, url)) return std::nullopt;
        rest.remove_prefix(authority.size());
        if (!append_path(url.path, rest, kind)) return std::nullopt;
    } else if (rest.starts_with("/")) {
        append_path(url.path, rest, kind);
    } else {
        // An opaque path ("about:blank", "data:...", "javascript:..."): kept as written, non-ASCII encoded.
        append_encoded(url.path, rest, EncodeSet::Opaque);
    }

    if (query) {
        url.query.emplace();
        append_encoded(*url.query, *query, kind == Kind::Other ? EncodeSet::Query : EncodeSet::SpecialQuery);
    }
    if (fragment) {
        url.fragment.emplace();
        append_encoded(*url.fragment, *fragment, EncodeSet::Fragment);
    }
    return url;
}

std::string Url::serialize() const {
    std::string out;
    out.reserve(scheme.size() + (host ? host->size() + 8 : 0) + path.size() + (query ? query->size() + 1 : 0) +
                (fragment ? fragment->size() + 1 : 0) + 2);
    out.append(scheme);
    out.push_back(':');
    if (host) {
        out.append("//");
        out.append(*host);
        if (port) {
            out.push_back(':');
            out.append(std::to_string(*port));
        }
    } else if (path.starts_with("//")) {
        // Without a host, a path starting with "//" would read back as a host: the standard writes "/." first.
        out.append("/.");
    }
    out.append(path);
    if (query) {
        out.push_back('?');
        out.append(*query);
    }
    if (fragment) {
        out.push_back('#');
        out.append(*fragment);
    }
    return out;
}

std::string Url::origin() const {
    if (!host || host->empty()) return {};
    std::string out = scheme + "://" + *host;
    if (port) {
        out.push_back(':');
        out.append(std::to_string(*port));
    }
    return out;
}

}  // namespace common
