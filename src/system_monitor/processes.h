// The process view: listing the table, ending a process or a process tree,
// and changing a process's priority.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/expected.h"
#include "system_monitor/reader.h"

namespace kelvo::system_monitor {

inline constexpr const char* kCannotEndText = "this process cannot be ended";
inline constexpr const char* kNotAllowedText = "not allowed";
inline constexpr const char* kPriorityFailedText = "could not change the priority (more rights needed)";

// User id to account name from the text of /etc/passwd: the first account
// of an id wins; lines whose user or group id is no 32-bit number ("+"
// allowed) are skipped.
using Accounts = std::unordered_map<std::uint32_t, std::string>;
Accounts parse_accounts(std::string_view passwd);

// "running", "sleeping", "stopped", "zombie", "dead" or "other".
const char* status_text(char state);

// The kernel's name, or the executable's file name when the name is 15
// bytes or more and the file name begins with it; lossy UTF-8.
std::string process_name(const ProcessEntry& entry);

// Appends one record of the listing as JSON text (keys in byte order).
void append_process_record(std::string& out, const ProcessEntry& entry, const Accounts& accounts,
                           std::size_t cpu_count);

// The reply of the listing: {"processes": [...], "self": self}, user-space
// threads left out.
std::string processes_reply(const ProcessTable& table, const Accounts& accounts, std::size_t cpu_count,
                            std::uint32_t self);

// The process an id of the table stands for: a thread entry's owner, or
// the id itself. kill() of a thread's id signals its whole process.
std::uint32_t owning_process(const ProcessTable& table, std::uint32_t id);

// Fails with "this process cannot be ended" for the shell itself, a pid
// below 5 and the shell's parent (when the table knows it). `target` is a
// process id: see `owning_process`.
common::Status check_kill_target(const ProcessTable& table, std::uint32_t target, std::uint32_t self);

// The target and, with `tree`, its descendants breadth first, the shell
// itself left out. Only processes have a parent in the table, so thread
// entries are never listed.
std::vector<std::uint32_t> kill_list(const ProcessTable& table, std::uint32_t target, bool tree, std::uint32_t self);

// A table id as a pid that kill() reads as one process: nothing for 0 and
// for values above the pid_t range (which kill() would read as a process
// group or as every process).
std::optional<pid_t> signal_target(std::uint32_t pid);

using SignalFunction = int (*)(pid_t, int);

struct KillCount {
    std::uint64_t asked = 0;
    std::uint64_t ended = 0;
};

// Signals the list from its end to its start, only pids still in the table:
// SIGTERM, or SIGKILL when that fails.
KillCount end_processes(const ProcessTable& table, const std::vector<std::uint32_t>& list, SignalFunction send);

// The whole of ending `id` (with `tree`, its descendants too): the id read
// as its owning process, the refusals, the list, the signals.
common::Expected<KillCount> end_target(const ProcessTable& table, std::uint32_t id, bool tree, std::uint32_t self,
                                       SignalFunction send);

// The nice value of a level the page names ("high", "above", "below",
// "low", "efficiency"; "0" for anything else).
const char* nice_value(std::string_view level);

// The text of /proc/<pid>/status, or nothing when it cannot be read.
using StatusReader = std::function<std::optional<std::string>(std::uint32_t pid)>;
std::optional<std::string> read_proc_status(std::uint32_t pid);

// Refuses the shell itself and pids below 5, and a thread of either (its
// "Tgid:" as `read_status` gives it), then runs "renice" on the shell's own
// standard streams and waits for it. A status that cannot be read refuses
// nothing: renice then meets the same missing process.
common::Status change_priority(std::uint32_t pid, std::string_view level, std::uint32_t self,
                               const StatusReader& read_status);

}  // namespace kelvo::system_monitor
