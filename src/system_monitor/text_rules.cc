#include "system_monitor/text_rules.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "common/text.h"
#include "common/utf8.h"

namespace kelvo::system_monitor {
namespace {

template <typename T>
std::optional<T> parse_whole(std::string_view text) {
    if (text.empty()) return std::nullopt;
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

template <typename T>
std::optional<T> parse_signed_allowing_plus(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    return parse_whole<T>(text);
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    return parse_whole<std::uint64_t>(text);
}

std::optional<std::uint32_t> parse_u32_allowing_plus(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    return parse_whole<std::uint32_t>(text);
}

std::optional<std::int32_t> parse_i32_allowing_plus(std::string_view text) {
    return parse_signed_allowing_plus<std::int32_t>(text);
}

std::optional<std::int64_t> parse_i64_allowing_plus(std::string_view text) {
    return parse_signed_allowing_plus<std::int64_t>(text);
}

std::uint64_t leading_digits_value(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return parse_whole<std::uint64_t>(text.substr(0, end)).value_or(0);
}

std::string_view trim_end_white_space(std::string_view text) {
    std::string_view trimmed = common::trim_white_space(text);
    if (trimmed.empty()) return text.substr(0, 0);
    return text.substr(0, static_cast<std::size_t>(trimmed.data() + trimmed.size() - text.data()));
}

std::optional<std::string> read_link(const std::string& path) {
    char buffer[PATH_MAX];
    ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (length < 0 || static_cast<std::size_t>(length) == sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<std::string> canonical_path(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::optional<std::vector<FolderEntry>> list_folder(const std::string& path) {
    DIR* folder = ::opendir(path.c_str());
    if (!folder) return std::nullopt;
    std::vector<FolderEntry> entries;
    while (dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        entries.push_back({entry->d_name, entry->d_type});
    }
    ::closedir(folder);
    return entries;
}

Root::Root(std::string root) : prefix_(std::move(root)) {
    while (!prefix_.empty() && prefix_.back() == '/') prefix_.pop_back();
}

std::string Root::at(std::string_view absolute) const { return prefix_ + std::string(absolute); }

std::string Root::inside(std::string_view path) const {
    if (!prefix_.empty() && path.substr(0, prefix_.size()) == prefix_ &&
        (path.size() == prefix_.size() || path[prefix_.size()] == '/')) {
        path.remove_prefix(prefix_.size());
        if (path.empty()) return "/";
    }
    return std::string(path);
}

}  // namespace kelvo::system_monitor
