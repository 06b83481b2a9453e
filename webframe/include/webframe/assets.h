// Files carried inside the program and served on the application's scheme.
//
// Each file is stored as one Brotli stream (RFC 7932) and decompressed on
// every `get`, so the program holds only the compressed form. Keys are paths
// that begin with "/" and match exactly, letter case included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace webframe {

struct EmbeddedAsset {
    std::string_view key;           // "/splash.html"
    const std::uint8_t* stored;     // one Brotli stream
    std::size_t stored_size;
    std::size_t served_size;        // the size once decompressed
};

class AssetStore {
public:
    // `entries` must be sorted by key and outlive the store (the generated
    // tables are static).
    explicit AssetStore(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

    // The file's bytes, decompressed into a new buffer; nothing for an unknown key
    // (or, never expected, a stream that does not decode to its recorded size).
    std::optional<std::string> get(std::string_view key) const;
    const EmbeddedAsset* find(std::string_view key) const;
    std::span<const EmbeddedAsset> entries() const { return entries_; }

    // Content-security hashes to add to a page: this store carries none.
    std::vector<std::string> csp_hashes(std::string_view) const { return {}; }

private:
    std::span<const EmbeddedAsset> entries_;
};

// Asset keys to try for a request path on the application scheme, in order:
// one trailing "/" dropped, percent-decoded (invalid UTF-8 becomes U+FFFD),
// "" stands for "index.html", one leading "/" dropped; then the path, the path
// + ".html", the path + "/index.html" and "index.html", each with a leading "/".
std::vector<std::string> asset_candidate_keys(std::string_view request_path);

// Percent-decodes `text`; the bytes that are not valid UTF-8 afterwards become
// U+FFFD, one per maximal invalid subpart.
std::string percent_decode_lossy(std::string_view text);

// The MIME type served for an asset: from its name where we know the kind,
// else guessed from the bytes.
std::string asset_content_type(std::string_view key, std::string_view bytes);

}  // namespace webframe
