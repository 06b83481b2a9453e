#include "webframe/assets.h"

#include <brotli/decode.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <utility>

#include "common/utf8.h"

namespace webframe {

const EmbeddedAsset* AssetStore::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const EmbeddedAsset& entry, std::string_view k) { return entry.key < k; });
    if (it == entries_.end() || it->key != key) return nullptr;
    return &*it;
}

std::optional<std::string> AssetStore::get(std::string_view key) const {
    const EmbeddedAsset* entry = find(key);
    if (!entry) return std::nullopt;
    std::string out(entry->served_size, '\0');
    std::size_t decoded = out.size();
    auto status = BrotliDecoderDecompress(entry->stored_size, entry->stored, &decoded,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->served_size) return std::nullopt;
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return common::utf8_lossy(bytes);
}

std::vector<std::string> asset_candidate_keys(std::string_view request_path) {
    std::string_view path = request_path;
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded = percent_decode_lossy(path);
    if (decoded.empty()) {
        decoded = "index.html";
    } else if (decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    auto as_key = [](std::string candidate) {
        if (candidate.empty() || candidate.front() != '/') candidate.insert(0, "/");
        return candidate;
    };
    return {as_key(decoded), as_key(decoded + ".html"), as_key(decoded + "/index.html"), as_key("index.html")};
}

std::string asset_content_type(std::string_view key, std::string_view bytes) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> known{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
    }};
    for (auto [suffix, type] : known) {
        if (key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix) return std::string(type);
    }
    std::string name(key);
    gboolean uncertain = FALSE;
    char* guessed = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                         &uncertain);
    char* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
    std::string result = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(guessed);
    return result;
}

}  // namespace webframe
