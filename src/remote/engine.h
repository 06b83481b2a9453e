// The remote-desktop engine as the shell sees it: a separate program of the
// maker, found at fixed places, started with one argument, and read through
// the one-line JSON report it prints. The engine is a peer: the arguments it
// takes and the report it prints bind both sides, nothing else about it is
// ours.
//
// Everything here waits for programs: call it from the blocking pool, never
// from the GUI thread or a runtime worker.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace kelvo::remote {

inline constexpr const char* kEngineNotInstalled = "engine not installed";
inline constexpr const char* kBadPassword = "bad password";

// Where the engine's program file may be, in the order looked at: the
// "engine" folder beside the running program file (left out when
// "/proc/self/exe" cannot be read), then the two system places.
std::vector<std::string> remote_engine_places();

// The first of `places` that exists and is a regular file once links are
// followed. Nothing else about the file is checked (execute permission,
// owner): the engine's own start reports what is wrong with it.
std::optional<std::string> find_remote_engine(const std::vector<std::string>& places);

// Runs `engine` with the single `argument`, standard input empty, "APPDIR"
// set to the engine's folder over our own environment, and waits for it
// however long it takes (the engine's interface sets no limit). Gives its
// standard output as UTF-8 (invalid bytes as U+FFFD) trimmed of Unicode
// white space; the exit status and the error output are not looked at. A
// program that cannot be started gives the system's error text.
common::Expected<std::string> run_remote_engine(const std::string& engine, const std::string& argument);

// Whether the page's access password has a form the engine accepts: at least
// 8 code points, at most 128 bytes of UTF-8, and neither '"' nor '\''.
bool password_form_ok(std::string_view password);

// The reply of the information command from the engine's report: the first
// line (split at "\n", a closing "\r" dropped) that, trimmed, begins with
// "{", read as a JSON object (an empty one when there is no such line or it
// does not parse); `installed` set to true over whatever the engine said,
// and `id` set to null unless `service` is the boolean true. Every other key
// passes unchanged.
nlohmann::json engine_report(std::string_view output);

}  // namespace kelvo::remote
