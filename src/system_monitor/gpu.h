// The graphics adapters: one background sampler (started by the first GPU
// query) runs the NVIDIA tool and walks the DRM folders about every 2.5 s
// into a process-wide cache; the command only copies the cache.
//
// Also `command_stdout`, through which the subsystem runs every system
// program whose output it reads.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system_monitor/text_rules.h"

namespace kelvo::system_monitor {

// How long a command waits for a system program whose output it reads.
inline constexpr std::chrono::milliseconds kProgramLimit = std::chrono::seconds(10);

// Runs the program (looked up on PATH) with `arguments`, standard input
// from /dev/null, and answers its standard output as lossy UTF-8; standard
// error and the exit status are dropped. "" when it cannot be started or
// runs longer than `limit`, closed output or not (it is then killed): a
// command on the GUI thread waits for it that long at most.
std::string command_stdout(const std::string& program, const std::vector<std::string>& arguments,
                           std::chrono::milliseconds limit = kProgramLimit);

using CommandRunner = std::function<std::string(const std::string&, const std::vector<std::string>&)>;

// The trimmed text as a decimal floating-point number (sign, fraction,
// exponent, or the words for infinity and not-a-number).
std::optional<double> parse_trimmed_number(std::string_view text);

// The adapters of the NVIDIA tool's query output (lines of at least 8
// comma-separated columns).
nlohmann::json nvidia_records(std::string_view query_output);

// Adds the "sm" use of each process in the tool's "pmon" output to `procs`,
// keeping the largest figure of a process seen on several adapters.
void merge_process_use(std::string_view pmon_output, nlohmann::json& procs);

// The adapters under /sys/class/drm other than NVIDIA's.
nlohmann::json drm_records(const Root& root);

// One full sample: {"gpus", "procs", "t"}.
nlohmann::json sample_gpus(const Root& root, const CommandRunner& run);

// Starts the sampler once per process (later and concurrent callers wait
// until the cache exists) and answers a copy of the cache.
nlohmann::json gpu_cache_copy();

}  // namespace kelvo::system_monitor
