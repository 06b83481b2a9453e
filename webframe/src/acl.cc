/*
 * Decides which command keys a page may call, judged by the page's address and the labels of its
 * window and web view. Building the table indexes the manifests, expands each capability's
 * permission references into allowed and denied keys, and files a copy of that capability's
 * entries under each such key. A lookup then reads just the two lists of its key: a matching
 * denied entry ends it, otherwise the matching allowed entries are the answer. Label and origin
 * patterns go through the same glob matcher. An error while building is returned in place of the
 * table, so a half-filled one never reaches a caller.
 */
#include "webframe/acl.h"

#include <algorithm>
#include <set>
#include <utility>

#include "webframe/scheme.h"

namespace webframe {

namespace {

// Where `needle` first occurs in `haystack` at or after `from`, or npos.
// Knuth-Morris-Pratt, so a search costs at most one pass over the text it
// scans and the glob matcher below stays linear however the pattern looks.
std::size_t find_linear(std::string_view haystack, std::string_view needle, std::size_t from) {
    // The scan below reads needle[0], so an empty needle has to be answered before it.
    if (needle.empty()) return from;
    // fallback[i] is the length of the longest proper prefix of the needle that also ends at
    // position i. For "abab" the values are 0, 0, 1, 2.
    std::vector<std::size_t> fallback(needle.size(), 0);
    for (std::size_t i = 1, length = 0; i < needle.size();) {
        if (needle[i] == needle[length]) {
            fallback[i++] = ++length;
        } else if (length > 0) {
            // Tries the next shorter prefix without moving i. The length shrinks each time, so
            // this cannot go on for ever.
            length = fallback[length - 1];
        } else {
            fallback[i++] = 0;
        }
    }
    // i never steps back; a mismatch only shortens the matched prefix. Looking for "abab" in
    // "abaabab", the mismatch at index 3 drops matched from 3 to 1 and then to 0, and the match
    // that starts at index 3 is still found.
    for (std::size_t i = from, matched = 0; i < haystack.size();) {
        if (haystack[i] == needle[matched]) {
            ++i;
            if (++matched == needle.size()) return i - matched;
        } else if (matched > 0) {
            matched = fallback[matched - 1];
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

// Whole-text glob: "*" stands for any run of characters, the empty run
// included; every other character stands for itself, case-sensitively.
//
// The pattern is literal pieces between stars. The first piece must start
// the text, the last must end it, and the pieces between are taken at their
// leftmost place in order: with only "*" as a wildcard, the leftmost place
// never loses a match that a later place would find, so no backtracking is
// needed.
bool glob_matches(std::string_view pattern, std::string_view text) {
    std::size_t first_star = pattern.find('*');
    if (first_star == std::string_view::npos) return pattern == text;
    std::size_t last_star = pattern.rfind('*');
    std::string_view head = pattern.substr(0, first_star);
    std::string_view tail = pattern.substr(last_star + 1);
    // Keeps head and tail from sharing characters and the subtraction below from wrapping. "ab*ba"
    // must not match "aba", although that text starts with "ab" and ends with "ba": 3 is less than
    // 2 + 2.
    if (text.size() < head.size() + tail.size()) return false;
    if (text.substr(0, head.size()) != head) return false;
    if (text.substr(text.size() - tail.size()) != tail) return false;

    std::string_view middle_text = text.substr(head.size(), text.size() - head.size() - tail.size());
    // For "a*b*c" the stars are at 1 and 3, so this is "b*". With a single star it is empty and
    // the loop does not run. The closing star means that the find in the loop succeeds, so star +
    // 1 is a valid length to remove.
    std::string_view middle = pattern.substr(first_star + 1, last_star - first_star);  // ends with '*'
    std::size_t position = 0;
    while (!middle.empty()) {
        std::size_t star = middle.find('*');
        std::string_view piece = middle.substr(0, star);
        middle.remove_prefix(star + 1);
        // Neighbouring stars, as in "a**c", leave an empty piece, which asks for nothing.
        if (piece.empty()) continue;
        std::size_t found = find_linear(middle_text, piece, position);
        if (found == std::string_view::npos) return false;
        // The next search starts behind this piece, so two pieces cannot share text: "*ab*ab*"
        // does not match "ab".
        position = found + piece.size();
    }
    return true;
}

// Folds ASCII letters only and ignores the locale; other bytes pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Expects a character already folded to lower case. Digits and "+", "-", "." may not come first.
bool is_scheme_character(char c, bool first) {
    if (c >= 'a' && c <= 'z') return true;
    if (first) return false;
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// What a host of a parsed address can hold (it is lower-case ASCII), plus
// the wildcard.
bool is_host_glob_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '*';
}

Error pattern_error(std::string_view pattern, std::string_view why) {
    std::string message = "invalid origin pattern \"";
    message.append(pattern).append("\": ").append(why);
    return make_error(std::move(message));
}

// A reference "manifest:identifier" split at its last colon, since manifest
// keys hold colons themselves ("core:path:default").
std::optional<std::pair<std::string_view, std::string_view>> split_reference(std::string_view reference) {
    // "core:path:default" gives "core:path" and "default". A text with nothing before or after its
    // last colon is no reference.
    std::size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == reference.size()) return std::nullopt;
    return std::pair{reference.substr(0, colon), reference.substr(colon + 1)};
}

// Turns permission references into the command keys they allow and deny.
class PermissionResolver {
public:
    // Holds the manifests by reference, so the map must outlive the resolver. The sets below
    // remember what was already taken, so a resolver serves a single capability.
    explicit PermissionResolver(const std::map<std::string, Manifest>& manifests) : manifests_(manifests) {}

    Status add_reference(std::string_view reference) {
        auto parts = split_reference(reference);
        if (!parts) return make_error("permission \"" + std::string(reference) + "\" names no manifest");
        return add(parts->first, parts->second);
    }

    // Moves the list out, so it is to be called once, after the last reference has been added.
    std::vector<std::string> take_allowed() { return std::move(allowed_); }
    std::vector<std::string> take_denied() { return std::move(denied_); }

private:
    Status add(std::string_view manifest_key, std::string_view identifier) {
        std::string reference = std::string(manifest_key) + ":" + std::string(identifier);
        auto manifest = manifests_.find(std::string(manifest_key));
        if (manifest == manifests_.end()) return make_error("permission \"" + reference + "\": unknown manifest");

        // "default" means the manifest's set only if that set has members; otherwise it is looked
        // up below like any other permission name.
        if (identifier == "default" && !manifest->second.default_set.empty()) {
            // A set may be reached along several paths; it is expanded once.
            // Reaching it again while it is being expanded is a cycle.
            if (expanding_.count(reference)) return make_error("permission set \"" + reference + "\" includes itself");
            // The cycle check has to come first: a set still being expanded is in expanded_ as
            // well, and this line alone would take a cycle for a finished set.
            if (!expanded_.insert(reference).second) return {};
            expanding_.insert(reference);
            for (const std::string& member : manifest->second.default_set) {
                // A member without a colon belongs to this same manifest; one with a colon is a
                // full reference and may lead into another manifest.
                Status status =
                    member.find(':') == std::string::npos ? add(manifest_key, member) : add_reference(member);
                // Leaves the reference in expanding_, which does no harm because build gives up on
                // the resolver after an error.
                if (!status) return status;
            }
            expanding_.erase(reference);
            return {};
        }

        auto permission = manifest->second.permissions.find(std::string(identifier));
        if (permission == manifest->second.permissions.end()) {
            return make_error("permission \"" + reference + "\": unknown permission");
        }
        // A permission can feed both lists, and the same key may end up in both. The conflict is
        // settled at lookup, where denial is checked first.
        for (const std::string& key : permission->second.allow) append_once(allowed_, allowed_seen_, key);
        for (const std::string& key : permission->second.deny) append_once(denied_, denied_seen_, key);
        return {};
    }

    static void append_once(std::vector<std::string>& keys, std::set<std::string>& seen, const std::string& key) {
        // Keeps the order of first appearance. A key named by two permissions would otherwise get
        // the capability's entries filed twice.
        if (seen.insert(key).second) keys.push_back(key);
    }

    const std::map<std::string, Manifest>& manifests_;
    std::set<std::string> expanding_;
    std::set<std::string> expanded_;
    std::vector<std::string> allowed_;
    std::set<std::string> allowed_seen_;
    std::vector<std::string> denied_;
    std::set<std::string> denied_seen_;
};

Result<std::vector<LabelPattern>> parse_labels(const std::vector<std::string>& patterns) {
    std::vector<LabelPattern> parsed;
    for (const std::string& text : patterns) {
        auto pattern = LabelPattern::parse(text);
        if (!pattern) return std::move(pattern).take_error();
        parsed.push_back(std::move(*pattern));
    }
    return parsed;
}

// The entries one capability gives each command key it names: local first,
// then one per remote origin, in the capability's order.
Result<std::vector<AccessEntry>> capability_entries(const Capability& capability) {
    // Label patterns are parsed once and copied into each entry. A local capability with two
    // remote origins yields three entries with equal labels; one that is neither local nor remote
    // yields none, and so grants and denies nothing.
    auto windows = parse_labels(capability.windows);
    if (!windows) return std::move(windows).take_error();
    auto webviews = parse_labels(capability.webviews);
    if (!webviews) return std::move(webviews).take_error();

    std::vector<AccessEntry> entries;
    auto add_entry = [&](AccessEntry::Context context, std::optional<OriginPattern> origin) {
        AccessEntry entry;
        entry.context = context;
        entry.origin = std::move(origin);
        entry.windows = *windows;
        entry.webviews = *webviews;
        entries.push_back(std::move(entry));
    };
    if (capability.local) add_entry(AccessEntry::Context::Local, std::nullopt);
    for (const std::string& text : capability.remote_origins) {
        auto origin = OriginPattern::parse(text);
        if (!origin) return std::move(origin).take_error();
        add_entry(AccessEntry::Context::Remote, std::move(*origin));
    }
    return entries;
}

Error capability_error(const Capability& capability, std::string_view why) {
    std::string message = "capability \"";
    message.append(capability.identifier).append("\": ").append(why);
    return make_error(std::move(message));
}

}  // namespace

Result<LabelPattern> LabelPattern::parse(std::string_view pattern) {
    // Every text is a pattern: characters other than "*" are literal.
    LabelPattern parsed;
    parsed.text_ = std::string(pattern);
    return parsed;
}

// The pattern must cover the whole label: "main*" matches "main" and "main-2", while "main"
// matches only itself.
bool LabelPattern::matches(std::string_view label) const { return glob_matches(text_, label); }

Result<OriginPattern> OriginPattern::parse(std::string_view pattern) {
    std::size_t separator = pattern.find("://");
    if (separator == std::string_view::npos || separator == 0) return pattern_error(pattern, "no scheme");

    OriginPattern parsed;
    // text_ keeps the pattern as it was written; the scheme and host are stored folded, because
    // they are compared case-sensitively later.
    parsed.text_ = std::string(pattern);
    for (std::size_t i = 0; i < separator; ++i) {
        char c = lower(pattern[i]);
        // A star is refused here, so the wildcard can stand in the host but not in the scheme.
        if (!is_scheme_character(c, i == 0)) return pattern_error(pattern, "not a scheme");
        parsed.scheme_.push_back(c);
    }

    std::string_view host = pattern.substr(separator + 3);
    if (host.empty()) return pattern_error(pattern, "no host");
    for (char c : host) {
        // The general character test below would refuse these as well; they are picked out first
        // for a clearer message.
        if (c == '/' || c == '?' || c == '#') return pattern_error(pattern, "only a scheme and a host may be named");
        if (c == ':') return pattern_error(pattern, "a port may not be named");
        if (c == '@') return pattern_error(pattern, "a user name may not be named");
        char folded = lower(c);
        if (!is_host_glob_character(folded)) return pattern_error(pattern, "a host cannot hold this character");
        parsed.host_glob_.push_back(folded);
    }
    return parsed;
}

bool OriginPattern::matches(const common::Url& page) const {
    if (page.scheme != scheme_) return false;
    // parse refuses a port in the pattern and leaves port_ at its initial value, so a page with a
    // different port does not match.
    if (page.port != port_) return false;
    // A page without a host matches no pattern, not even "*".
    if (!page.host) return false;
    return glob_matches(host_glob_, *page.host);
}

PageOrigin PageOrigin::classify(std::string_view page_address) {
    // Read through the one address module like every other check, so a text
    // it refuses is neither local nor any remote origin.
    PageOrigin origin;
    std::optional<common::Url> address = common::parse_url(page_address);
    if (address && address->scheme == kAppScheme) {
        origin.kind = Kind::Local;
        return origin;
    }
    // An address that could not be parsed ends here too, as Remote with an empty address, which
    // AccessEntry::matches refuses for local and remote entries alike.
    origin.kind = Kind::Remote;
    origin.address = std::move(address);
    return origin;
}

bool AccessEntry::matches(const PageOrigin& page, std::string_view window_label, std::string_view webview_label) const {
    if (context == Context::Local && page.kind != PageOrigin::Kind::Local) return false;
    if (context == Context::Remote) {
        if (page.kind != PageOrigin::Kind::Remote || !page.address || !origin) return false;
        if (!origin->matches(*page.address)) return false;
    }
    auto label_matches = [](const std::vector<LabelPattern>& patterns, std::string_view label) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const LabelPattern& pattern) { return pattern.matches(label); });
    };
    // One matching label is enough: an entry naming the window covers each web view in it. Empty
    // pattern lists match nothing.
    return label_matches(webviews, webview_label) || label_matches(windows, window_label);
}

Result<AccessTable> AccessTable::build(std::vector<Manifest> manifests, const std::vector<Capability>& capabilities) {
    AccessTable table;
    for (Manifest& manifest : manifests) {
        // Copied first, because the manifest is moved into the map while the error text still
        // needs its key.
        std::string key = manifest.key;
        if (!table.manifests_.emplace(key, std::move(manifest)).second) {
            return make_error("manifest \"" + key + "\" is defined twice");
        }
    }

    for (const Capability& capability : capabilities) {
        // A new resolver for each capability ties its keys to its own entries alone.
        PermissionResolver resolver(table.manifests_);
        for (const std::string& reference : capability.permissions) {
            Status status = resolver.add_reference(reference);
            if (!status) return capability_error(capability, status.error());
        }
        auto entries = capability_entries(capability);
        if (!entries) return capability_error(capability, entries.error());

        for (const std::string& key : resolver.take_allowed()) {
            auto& list = table.allowed_[key];
            list.insert(list.end(), entries->begin(), entries->end());
        }
        // A denial reaches as far as this capability's windows, web views and origins, but there
        // it also overrides what other capabilities allow.
        for (const std::string& key : resolver.take_denied()) {
            auto& list = table.denied_[key];
            list.insert(list.end(), entries->begin(), entries->end());
        }
    }
    return table;
}

std::optional<std::vector<const AccessEntry*>> AccessTable::resolve(std::string_view key, std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const PageOrigin& origin) const {
    // Denial goes first, so the order of capabilities cannot weaken it. If one allows a key for
    // windows "*" and another denies it for "main", a page in "main" gets nothing and one in
    // "other" gets the grant.
    if (auto denied = denied_.find(key); denied != denied_.end()) {
        for (const AccessEntry& entry : denied->second) {
            if (entry.matches(origin, window_label, webview_label)) return std::nullopt;
        }
    }
    auto allowed = allowed_.find(key);
    if (allowed == allowed_.end()) return std::nullopt;
    std::vector<const AccessEntry*> granting;
    for (const AccessEntry& entry : allowed->second) {
        // The pointers lead into this table's own lists, so they hold only while the table lives
        // unchanged.
        if (entry.matches(origin, window_label, webview_label)) granting.push_back(&entry);
    }
    // A result that is present therefore has at least one entry.
    if (granting.empty()) return std::nullopt;
    return granting;
}

std::string not_allowed_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

}  // namespace webframe
