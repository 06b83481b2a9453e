/*
 * Offers the user's shell first, then the accepted lines of the shells file, passing both through
 * one gate that skips missing paths and repeats. The result list and the set of added paths are
 * shared by reference across those calls, so call order is list order. Failures only shorten the
 * list.
 */
#include "terminal/shells.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string_view>

#include "common/utf8.h"

namespace kelvo::terminal {
namespace {

std::string file_name_of(const std::string& path) {
    std::string_view rest = path;
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    std::size_t slash = rest.rfind('/');
    std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    // "/usr/bin/fish/" gives "fish"; "/" leaves an empty name here, so the whole path is returned.
    if (name.empty() || name == "." || name == ".." || name == "/") return path;
    return std::string(name);
}

std::string_view trimmed(std::string_view line) {
    constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
    std::size_t first = line.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    std::size_t last = line.find_last_not_of(kWhiteSpace);
    return line.substr(first, last - first + 1);
}

bool offered_from_file(std::string_view line) {
    if (line.empty() || line.front() != '/') return false;  // blank, comment or relative
    if (line.find("nologin") != std::string_view::npos) return false;
    if (line.find("/usr/bin/sh") != std::string_view::npos) return false;
    // The slash ties the match to the whole file name: "/bin/rbash" is dropped, "/bin/bash" stays.
    return !line.ends_with("/rbash");
}

std::string read_text_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::ostringstream content;
    content << file.rdbuf();
    if (!file && !file.eof()) return {};
    std::string text = content.str();
    if (!common::is_valid_utf8(text)) return {};
    return text;
}

}  // namespace

void push_shell_entry(std::vector<ShellEntry>& list, std::set<std::string>& added, const std::string& path) {
    struct stat info {};
    // The NUL test comes first because stat would stop at the NUL and check a shorter path.
    if (path.find('\0') != std::string::npos || stat(path.c_str(), &info) != 0) return;
    // Repeats are compared as path text, so two links to one shell are both listed.
    if (!added.insert(path).second) return;
    std::string name = common::utf8_lossy(file_name_of(path));
    list.push_back(ShellEntry{name, name, path});
}

std::vector<ShellEntry> list_shells(const std::optional<std::string>& user_shell, const std::string& shells_file) {
    std::vector<ShellEntry> list;
    std::set<std::string> added;
    push_shell_entry(list, added, user_shell.value_or("/bin/bash"));
    std::string text = read_text_file(shells_file);
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        // Without a final newline `end` is npos, and substr then takes the whole last line.
        std::string_view line = trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (offered_from_file(line)) push_shell_entry(list, added, std::string(line));
    }
    return list;
}

}  // namespace kelvo::terminal
