// The command access table: which commands a page may call, decided from the
// calling window's label and the page's origin before any handler runs.
//
// Built once from permission manifests and capabilities; read-only
// afterwards, so lookups from any thread need no lock. Window and web-view
// labels match glob patterns ("*" any run, case-sensitive, whole label);
// remote origins match URL patterns of the URL Pattern standard made from a
// text that names only scheme and host ("https://*.kelvo.io": the path,
// query and fragment the text leaves out are "*"; "*" in the host spans
// dots; no port in the text means only the scheme's default port). A text
// naming anything more (a path, a port, a user) is refused when the table
// is built.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/url.h"
#include "webframe/result.h"

namespace webframe {

class LabelPattern {
public:
    static Result<LabelPattern> parse(std::string_view pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

class OriginPattern {
public:
    static Result<OriginPattern> parse(std::string_view pattern);
    bool matches(const common::Url& page) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::string scheme_;
    std::string host_glob_;
    std::optional<std::uint16_t> port_;
};

// Where the calling page comes from: the application's own scheme (local),
// or an outside address.
struct PageOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Remote;
    std::optional<common::Url> address;  // remote only; none when it did not parse

    static PageOrigin classify(std::string_view page_address);
};

struct AccessEntry {
    enum class Context { Local, Remote };
    Context context = Context::Local;
    std::optional<OriginPattern> origin;  // remote only
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    std::optional<std::uint64_t> scope_id;

    bool matches(const PageOrigin& origin, std::string_view window_label, std::string_view webview_label) const;
};

struct Permission {
    std::string identifier;             // "allow-fm-list"
    std::vector<std::string> allow;     // command keys
    std::vector<std::string> deny;
};

struct Manifest {
    std::string key;                                // "__app-acl__", "core:window", ...
    std::map<std::string, Permission> permissions;  // by identifier
    // Names of the default set: permission identifiers of this manifest, or
    // "manifest:default" / "manifest:identifier" references to others.
    std::vector<std::string> default_set;
};

// One grant: permissions ("__app-acl__:allow-fm-list", "core:default") to
// windows and web views, for local pages and remote origin patterns.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local = true;
    std::vector<std::string> remote_origins;
    std::vector<std::string> permissions;
};

class AccessTable {
public:
    // Resolves every permission reference and parses every pattern; an
    // unknown reference or a pattern that does not parse is an error.
    static Result<AccessTable> build(std::vector<Manifest> manifests, const std::vector<Capability>& capabilities);

    // The entries that grant the call, or nothing when it is refused.
    std::optional<std::vector<const AccessEntry*>> resolve(std::string_view key, std::string_view window_label,
                                                            std::string_view webview_label,
                                                            const PageOrigin& origin) const;

    const std::map<std::string, Manifest>& manifests() const { return manifests_; }
    const std::map<std::string, std::vector<AccessEntry>, std::less<>>& allowed() const { return allowed_; }
    const std::map<std::string, std::vector<AccessEntry>, std::less<>>& denied() const { return denied_; }

private:
    std::map<std::string, Manifest> manifests_;
    std::map<std::string, std::vector<AccessEntry>, std::less<>> allowed_;
    std::map<std::string, std::vector<AccessEntry>, std::less<>> denied_;
};

// The text a refused call answers: "Command {key} not allowed by ACL".
std::string not_allowed_text(std::string_view key);

}  // namespace webframe
