// The shells a new terminal session can run: the user's own first, then the
// login shells that "/etc/shells" lists, each only if it exists and once.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvo::terminal {

struct ShellEntry {
    std::string id;    // the path's file name (the whole path when it has none)
    std::string name;  // the same as `id`
    std::string path;  // as found
};

// Adds `path` when it exists (links followed) and was not added before.
void push_shell_entry(std::vector<ShellEntry>& list, std::set<std::string>& added, const std::string& path);

// `user_shell`: "SHELL" when it is set and valid UTF-8. It is offered first
// (or "/bin/bash" in its place), unfiltered; then the lines of the file at
// `shells_file` that are absolute paths and not nologin, "/usr/bin/sh" or
// rbash entries, in file order. A file that cannot be read, or is not valid
// UTF-8 as a whole, counts as empty.
std::vector<ShellEntry> list_shells(const std::optional<std::string>& user_shell, const std::string& shells_file);

}  // namespace kelvo::terminal
