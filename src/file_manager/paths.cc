#include "file_manager/paths.h"

#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace kelvo::file_manager {
namespace {

struct Piece {
    std::size_t begin;
    std::size_t end;
};

// The components of `path` with their places in the text. A "." counts only
// as the first component of a relative path.
std::vector<Piece> pieces_of(std::string_view path) {
    std::vector<Piece> pieces;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        pieces.push_back({0, 1});
        i = 1;
    }
    while (i < path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view piece = path.substr(i, end - i);
        bool leading = pieces.empty();
        if (!piece.empty() && (piece != "." || leading)) pieces.push_back({i, end});
        i = end + 1;
    }
    return pieces;
}

bool is_root_piece(std::string_view path, const Piece& piece) {
    return piece.begin == 0 && piece.end == 1 && path[0] == '/';
}

}  // namespace

common::Expected<const char*> system_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) return common::make_error(kNulInPathText);
    return path.c_str();
}

std::optional<std::string_view> last_component(std::string_view path) {
    auto pieces = pieces_of(path);
    if (pieces.empty()) return std::nullopt;
    const Piece& last = pieces.back();
    std::string_view text = path.substr(last.begin, last.end - last.begin);
    if (is_root_piece(path, last) || text == "." || text == "..") return std::nullopt;
    return text;
}

std::optional<std::string_view> parent_text(std::string_view path) {
    auto pieces = pieces_of(path);
    if (pieces.empty() || is_root_piece(path, pieces.back())) return std::nullopt;
    pieces.pop_back();
    if (pieces.empty()) return std::string_view();
    return path.substr(0, pieces.back().end);
}

std::string join_path(std::string_view base, std::string_view name) {
    if (!name.empty() && name[0] == '/') return std::string(name);
    std::string joined(base);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

std::string with_last_component(std::string_view path, std::string_view name) {
    if (!last_component(path)) return join_path(path, name);
    return join_path(*parent_text(path), name);
}

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> components;
    for (const Piece& piece : pieces_of(path)) {
        std::string_view text = path.substr(piece.begin, piece.end - piece.begin);
        if (text != ".") components.push_back(text);
    }
    return components;
}

bool lies_inside(std::string_view inner, std::string_view outer) {
    auto inner_components = path_components(inner);
    auto outer_components = path_components(outer);
    if (outer_components.size() > inner_components.size()) return false;
    for (std::size_t i = 0; i < outer_components.size(); ++i) {
        if (inner_components[i] != outer_components[i]) return false;
    }
    return true;
}

NameParts split_extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

std::string last_os_error() { return common::os_error_text(errno); }

}  // namespace kelvo::file_manager
