#include "file_manager/paths.h"

#include <cerrno>

#include "common/os_error.h"

namespace kelvo::file_manager {
namespace {

// Where one component lies in a path's text.
struct ComponentSpan {
    std::size_t begin;
    std::size_t end;
};

// The components of `path` with their places in the text. A "." counts only
// as the first component of a relative path.
std::vector<ComponentSpan> component_spans(std::string_view path) {
    std::vector<ComponentSpan> spans;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        spans.push_back({0, 1});
        i = 1;
    }
    while (i < path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(i, end - i);
        bool leading = spans.empty();
        if (!component.empty() && (component != "." || leading)) spans.push_back({i, end});
        i = end + 1;
    }
    return spans;
}

bool is_root_span(std::string_view path, const ComponentSpan& span) {
    return span.begin == 0 && span.end == 1 && path[0] == '/';
}

}  // namespace

common::Expected<const char*> system_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) return common::make_error(kNulInPathText);
    return path.c_str();
}

std::optional<std::string_view> last_component(std::string_view path) {
    auto spans = component_spans(path);
    if (spans.empty()) return std::nullopt;
    const ComponentSpan& last = spans.back();
    std::string_view text = path.substr(last.begin, last.end - last.begin);
    if (is_root_span(path, last) || text == "." || text == "..") return std::nullopt;
    return text;
}

std::optional<std::string_view> parent_text(std::string_view path) {
    auto spans = component_spans(path);
    if (spans.empty() || is_root_span(path, spans.back())) return std::nullopt;
    spans.pop_back();
    if (spans.empty()) return std::string_view();
    return path.substr(0, spans.back().end);
}

std::string with_last_component(std::string_view path, std::string_view name) {
    if (!last_component(path)) return join_path(path, name);
    return join_path(*parent_text(path), name);
}

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> components;
    for (const ComponentSpan& span : component_spans(path)) {
        std::string_view text = path.substr(span.begin, span.end - span.begin);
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

std::string last_os_error() { return common::os_error_text(errno); }

}  // namespace kelvo::file_manager
