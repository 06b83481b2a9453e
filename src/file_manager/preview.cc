#include "file_manager/preview.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "file_manager/entry.h"
#include "file_manager/paths.h"

namespace kelvo::file_manager {
namespace {

struct MediaType {
    const char* extension;
    const char* mime;
};

constexpr MediaType kMediaTypes[] = {
    {"png", "image/png"},    {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"}, {"webp", "image/webp"},
    {"gif", "image/gif"},    {"avif", "image/avif"},     {"bmp", "image/bmp"},   {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"}, {"pdf", "application/pdf"}, {"mp3", "audio/mpeg"},  {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},    {"mp4", "video/mp4"},       {"webm", "video/webm"},
};

// One read call into `buffer`; no data yet (a pipe with a writer) reads as
// nothing.
common::Expected<std::size_t> read_once(int fd, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return std::size_t{0};
        return common::make_error(last_os_error());
    }
}

// Up to `bound` bytes of the file, read until its end.
common::Expected<std::string> read_up_to(int fd, std::size_t bound) {
    std::string content;
    std::size_t filled = 0;
    while (filled < bound) {
        if (content.size() == filled) content.resize(std::min(bound, std::max<std::size_t>(filled * 2, 65536)));
        std::size_t got = TRY(read_once(fd, content.data() + filled, content.size() - filled));
        if (got == 0) break;
        filled += got;
    }
    content.resize(filled);
    return content;
}

std::string media_json(std::string_view mime, const std::string& content) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(content.data()), content.size());
    std::string out = "{\"data\":\"";
    out += encoded;
    g_free(encoded);
    out += "\",\"kind\":\"media\",\"mime\":";
    common::append_json_string(out, mime);
    out += '}';
    return out;
}

common::Expected<std::string> media_preview(const char* path, std::uint64_t size, std::string_view mime) {
    if (size > kMediaBound) return std::string("{\"kind\":\"big\"}");
    auto file = TRY(common::open_for_reading(path));
    std::string content = TRY(read_up_to(file.get(), kMediaBound + 1));
    if (content.size() > kMediaBound) return std::string("{\"kind\":\"big\"}");
    return media_json(mime, content);
}

common::Expected<std::string> text_preview(const char* path, std::uint64_t size) {
    auto file = TRY(common::open_for_reading(path));
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kTextReadBound)));
    std::size_t kept = TRY(read_once(file.get(), buffer.data(), buffer.size()));
    std::string_view bytes(buffer.data(), kept);
    if (bytes.substr(0, kZeroByteWindow).find('\0') != std::string_view::npos) {
        return std::string("{\"kind\":\"binary\"}");
    }
    std::string out = "{\"kind\":\"text\",\"text\":";
    common::append_json_string(out, common::utf8_lossy(bytes));
    out += ",\"truncated\":";
    out += kept < size ? "true" : "false";
    out += '}';
    return out;
}

}  // namespace

const char* media_type_of(const std::string& extension) {
    for (const MediaType& type : kMediaTypes) {
        if (extension == type.extension) return type.mime;
    }
    return "";
}

common::Expected<std::string> preview_json(const std::string& path) {
    const char* system = TRY(system_path(path));
    struct stat meta {};
    if (::stat(system, &meta) != 0) return common::make_error(last_os_error());
    auto size = static_cast<std::uint64_t>(meta.st_size);
    auto name = last_component(path);
    const char* mime = media_type_of(name ? extension_of(*name) : std::string());
    if (*mime) return media_preview(system, size, mime);
    return text_preview(system, size);
}

}  // namespace kelvo::file_manager
