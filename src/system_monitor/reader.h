// The system-information reader: processors, memory and the process table
// of the machine, read from /proc and /sys.
//
// Our own reader rather than a library: the available memory, the
// per-processor frequency, and the refresh rules (a usage re-read only after
// 200 ms, a process refresh that keeps owner and command line from set-up)
// are exact semantics the panel relies on.
//
// A full refresh (set-up) reads of each process its stat, io, status (the
// owner), cmdline and exe; later refreshes read stat, io and, while still
// missing, exe. The environment (/proc/<pid>/environ), the working folder
// and the root folder of a process are never read: no reply carries them,
// and the environment may hold other users' secrets.
//
// Every path goes through a `Root`, so fixture trees can stand in for the
// running system. Not thread-safe: its owner serialises the calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "system_monitor/text_rules.h"

namespace kelvo::system_monitor {

// The time counters of one "cpu" line of /proc/stat, in clock ticks.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

// One "cpuN" line: N is the processor's number, which is not its position
// in the file when a lower-numbered processor is offline.
struct CoreTimes {
    std::uint32_t processor = 0;
    CpuTimes times;
};

struct ProcStat {
    std::optional<CpuTimes> aggregate;       // the "cpu" line
    std::vector<CoreTimes> cores;            // "cpu0", "cpu1", ... in file order
    std::optional<std::uint64_t> boot_time;  // "btime"
};

ProcStat parse_proc_stat(std::string_view text);

// Percent of the interval in which the processor was busy; 0 when no tick
// passed.
float usage_between(const CpuTimes& before, const CpuTimes& after);

struct CpuInfo {
    std::string brand;                 // "model name" of the first processor
    std::optional<std::uint64_t> mhz;  // the first "cpu MHz", rounded down
};

CpuInfo parse_cpu_info(std::string_view text);

// The number of physical cores of /proc/cpuinfo: distinct (core id,
// physical id) pairs, or the processor blocks where those lines are missing.
std::size_t count_physical_cores(std::string_view cpuinfo);

struct Memory {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    std::uint64_t swap_total = 0;
    std::uint64_t swap_free = 0;
};

Memory parse_meminfo(std::string_view text);

// One entry of the process table.
struct ProcessEntry {
    std::uint32_t pid = 0;
    // A user-space thread of another process: in the table so that its id
    // can be found, but left out of every listing and count. Nothing of it
    // is read: its owner is the process whose task folder lists it.
    bool thread = false;
    // The process (thread group) of a thread entry, never its `parent`:
    // kill() of a thread's id signals this whole process.
    std::optional<std::uint32_t> owner;
    std::optional<std::uint32_t> parent;
    std::string name;  // the kernel's name, as bytes (at most 15)
    char state = '?';
    std::uint64_t cpu_ticks = 0;
    float cpu_percent = 0;  // of one processor, over the last refresh interval
    std::uint64_t resident_bytes = 0;
    std::uint64_t virtual_bytes = 0;
    // The start time in clock ticks since boot: with the pid, what tells a
    // process from a later one that was given the same pid.
    std::uint64_t start_ticks = 0;
    std::uint64_t start_seconds = 0;  // since the Unix epoch
    std::uint64_t run_seconds = 0;
    std::optional<std::uint32_t> user_id;
    std::optional<std::string> exe;         // as bytes
    std::vector<std::string> command_line;  // as bytes
    std::uint64_t read_total = 0;
    std::uint64_t written_total = 0;
    std::uint64_t read_delta = 0;
    std::uint64_t written_delta = 0;
};

using ProcessTable = std::unordered_map<std::uint32_t, ProcessEntry>;

// What one line of /proc/<pid>/stat gives.
struct ProcessStatLine {
    std::string name;
    char state = '?';
    std::uint32_t parent = 0;
    std::uint64_t cpu_ticks = 0;  // utime + stime
    std::uint64_t threads = 1;
    std::uint64_t start_ticks = 0;
    std::uint64_t virtual_bytes = 0;
    std::uint64_t resident_pages = 0;
};

std::optional<ProcessStatLine> parse_process_stat(std::string_view text);

// "read_bytes" and "write_bytes" of /proc/<pid>/io (0 when missing).
std::pair<std::uint64_t, std::uint64_t> parse_process_io(std::string_view text);

// The real user id of the "Uid:" line of /proc/<pid>/status.
std::optional<std::uint32_t> parse_status_uid(std::string_view text);

// The thread group (the owning process) of the "Tgid:" line of
// /proc/<pid>/status.
std::optional<std::uint32_t> parse_status_thread_group(std::string_view text);

class SystemReader {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit SystemReader(Root root, Clock clock = std::chrono::steady_clock::now);

    // Everything, every detail of every process included.
    void refresh_full();
    // Usage of every processor (re-read only after more than 200 ms) and
    // every frequency.
    void refresh_processors();
    void refresh_memory();
    // State, times, memory and disk counters of every process, the
    // executable where still missing, and the aggregate usage.
    void refresh_processes();

    float usage() const { return aggregate_.usage; }
    std::vector<float> core_usages() const;
    const std::vector<std::uint64_t>& core_mhz() const { return core_mhz_; }
    std::size_t cpu_count() const { return cores_.size(); }
    const std::string& brand() const { return cpu_info_.brand; }
    // The text of /proc/cpuinfo at the last processor refresh.
    const std::optional<std::string>& cpuinfo_text() const { return cpuinfo_text_; }
    const Memory& memory() const { return memory_; }
    const ProcessTable& processes() const { return processes_; }
    std::size_t process_count() const;

private:
    struct Usage {
        std::uint32_t processor = 0;
        CpuTimes current;
        bool read = false;
        float usage = 0;
        void take(const CpuTimes& reading);
    };
    enum class Details { Changing, All };
    enum class Scope { Aggregate, All };

    void refresh_usage(Scope scope);
    void refresh_process_table(Details details);

    Root root_;
    Clock clock_;
    long ticks_per_second_;
    std::uint64_t page_size_;
    std::uint64_t boot_time_ = 0;

    Usage aggregate_;
    std::vector<Usage> cores_;
    std::optional<std::chrono::steady_clock::time_point> aggregate_read_at_;
    std::optional<std::chrono::steady_clock::time_point> cores_read_at_;
    std::vector<std::uint64_t> core_mhz_;
    CpuInfo cpu_info_;
    std::optional<std::string> cpuinfo_text_;
    Memory memory_;
    ProcessTable processes_;
    std::optional<std::chrono::steady_clock::time_point> processes_read_at_;
};

}  // namespace kelvo::system_monitor
