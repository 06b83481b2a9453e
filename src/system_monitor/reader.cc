/*
 * Turns the text of Linux /proc and /sys files into numbers, and keeps the latest ones for callers
 * to read. The parsing functions work on text alone and keep no state; SystemReader opens the
 * files below its root, hands the text to them and stores what they return. Processor usage,
 * process CPU percent and disk deltas are differences between two readings, so a first refresh
 * leaves them at 0 and later ones compare with the stored values. The process table is rebuilt on
 * each refresh, carrying over the entries whose pid and start time still match.
 */
#include "system_monitor/reader.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "common/text.h"

namespace kelvo::system_monitor {
namespace {

// Compared with a strict "greater than": a reading exactly 200 ms old is still kept, one of 201 ms
// is replaced.
constexpr auto kUsageRereadAfter = std::chrono::milliseconds(200);

// The value after the first ":" of a "key : value" line, trimmed; the
// whole line trimmed when it has no ":".
std::string_view line_value(std::string_view line) {
    // The first colon ends the key, so a value may hold colons itself: "model name : A: B" gives
    // "A: B".
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return common::trim_white_space(line);
    return common::trim_white_space(line.substr(colon + 1));
}

// The key of a "key : value" line, trimmed.
std::string_view line_key(std::string_view line) { return common::trim_white_space(line.substr(0, line.find(':'))); }

// The whole text must be one number. "2400.5" gives 2400.5, while "2400 MHz" and an empty text
// give nothing, because the parse has to stop exactly at the end.
std::optional<double> parse_decimal(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Rounds down: 250 ticks at 100 per second are 2 seconds. A rate of zero or below, as when sysconf
// fails with -1, is replaced by 100, which also rules out a division by zero.
std::uint64_t seconds_from_ticks(std::uint64_t ticks, long ticks_per_second) {
    return ticks / static_cast<std::uint64_t>(ticks_per_second > 0 ? ticks_per_second : 100);
}

std::vector<std::string> split_command_line(std::string_view bytes) {
    std::vector<std::string> arguments;
    // The kernel ends each argument with a zero byte. Dropping just the last one avoids a spurious
    // empty argument at the end but keeps real ones: "a\0\0" becomes "a" and "", and "ls\0-l\0"
    // becomes "ls" and "-l".
    if (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    if (bytes.empty()) return arguments;
    while (true) {
        std::size_t end = bytes.find('\0');
        arguments.emplace_back(bytes.substr(0, end));
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return arguments;
}

// Sorts the process folders of /proc from its other entries, such as "self" or "meminfo". The
// first character must be 1 to 9, so "0" and names with leading zeros are refused too, and a
// number above 32 bits is refused rather than cut.
std::optional<std::uint32_t> pid_of_name(const std::string& name) {
    if (name.empty() || name.front() < '1' || name.front() > '9') return std::nullopt;
    auto value = parse_unsigned(name);
    if (!value || *value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

}  // namespace

ProcStat parse_proc_stat(std::string_view text) {
    ProcStat stat;
    for (std::string_view line : split_lines(text)) {
        if (line.starts_with("btime ")) {
            stat.boot_time = parse_unsigned(common::trim_white_space(line.substr(6)));
            continue;
        }
        if (!line.starts_with("cpu")) continue;
        auto fields = split_white_space(line);
        if (fields.empty()) continue;
        bool aggregate = fields[0] == "cpu";
        std::optional<std::uint64_t> processor;
        if (!aggregate) {
            // What follows "cpu" must be a number that fits 32 bits. The check comes before the
            // line is stored, since the number is later the key by which readings of one processor
            // are matched.
            processor = parse_unsigned(fields[0].substr(3));
            if (!processor || *processor > UINT32_MAX) continue;
        }
        // user nice system idle iowait irq softirq steal; guest time is
        // already inside user and nice.
        std::uint64_t values[8] = {};
        // Missing or unreadable columns count as 0, so a line with fewer than eight counters still
        // parses. Columns beyond the eighth are left out, or guest time would be added twice.
        for (std::size_t i = 0; i < 8 && i + 1 < fields.size(); ++i)
            values[i] = parse_unsigned(fields[i + 1]).value_or(0);
        CpuTimes times;
        for (std::uint64_t value : values) times.total += value;
        // Waiting for I/O counts as idle. For "cpu 10 0 5 80 5 0 0 0" the total is 100, idle is 80
        // + 5 = 85, and busy is 15.
        std::uint64_t idle = values[3] + values[4];
        times.busy = times.total >= idle ? times.total - idle : 0;
        if (aggregate) {
            stat.aggregate = times;
        } else {
            stat.cores.push_back(CoreTimes{static_cast<std::uint32_t>(*processor), times});
        }
    }
    return stat;
}

// From busy 100 of total 1000 to busy 150 of total 1200, the result is 50 / 200, or 25 percent.
// The early return covers equal totals, which would divide by zero, and totals that went
// backwards, which would wrap as unsigned numbers.
float usage_between(const CpuTimes& before, const CpuTimes& after) {
    if (after.total <= before.total) return 0;
    float total = static_cast<float>(after.total - before.total);
    // Busy time can drop while the total grows, because it is derived from the idle counters; that
    // counts as 0 instead of wrapping to a huge number. The result therefore stays within 0 to
    // 100.
    float busy = after.busy >= before.busy ? static_cast<float>(after.busy - before.busy) : 0.0f;
    return std::min(100.0f, busy / total * 100.0f);
}

CpuInfo parse_cpu_info(std::string_view text) {
    CpuInfo info;
    bool brand_found = false;
    for (std::string_view line : split_lines(text)) {
        std::string_view key = line_key(line);
        // The flag, not the text, marks the brand as found, so an empty first "model name" stands
        // and a later processor's name does not replace it. The frequency works differently: an
        // unusable "cpu MHz" value is passed over and the next such line is tried.
        if (!brand_found && key == "model name") {
            info.brand = std::string(line_value(line));
            brand_found = true;
        } else if (!info.mhz && key == "cpu MHz") {
            // A value that no 64-bit count can hold (2^64 and above) is no
            // clock rate: it counts as absent, like a negative one.
            if (auto mhz = parse_decimal(line_value(line)); mhz && *mhz >= 0 && *mhz < 18446744073709551616.0) {
                // The range test has to come before this cast, as converting a double outside the
                // 64-bit range is undefined behaviour. Not-a-number fails the test as well.
                // 2400.75 is stored as 2400.
                info.mhz = static_cast<std::uint64_t>(*mhz);
            }
        }
    }
    return info;
}

// The set makes hardware threads of one core count once: two blocks that both have core id 0 and
// physical id 0 add one entry, while core id 0 on physical id 1 adds another.
std::size_t count_physical_cores(std::string_view cpuinfo) {
    std::set<std::string> cores;
    std::string processor;
    std::string core_id;
    std::string physical_id;
    // Ends one processor block and clears its three values, so that nothing leaks into the next
    // block. A call with no values collected adds nothing, which makes repeated blank lines
    // harmless.
    auto close_block = [&] {
        if (!core_id.empty() && !physical_id.empty()) {
            // The line break between the two ids keeps pairs apart: ids 1 and 23 would otherwise
            // read the same as 12 and 3. The words "core" and "processor" keep the two kinds of
            // entry from colliding.
            cores.insert("core " + core_id + '\n' + physical_id);
        } else if (!processor.empty()) {
            cores.insert("processor " + processor);
        }
        processor.clear();
        core_id.clear();
        physical_id.clear();
    };
    for (std::string_view line : split_lines(cpuinfo)) {
        if (line.empty()) {
            close_block();
        } else if (line.starts_with("processor")) {
            processor = line_value(line);
        } else if (line.starts_with("core id")) {
            core_id = line_value(line);
        } else if (line.starts_with("physical id")) {
            physical_id = line_value(line);
        }
    }
    // Counts the last block when no blank line follows it; after a blank line the values are
    // already cleared and this does nothing.
    close_block();
    return cores.size();
}

Memory parse_meminfo(std::string_view text) {
    Memory memory;
    for (std::string_view line : split_lines(text)) {
        std::uint64_t* field = nullptr;
        std::string_view key = line_key(line);
        if (key == "MemTotal") field = &memory.total;
        if (key == "MemAvailable") field = &memory.available;
        if (key == "SwapTotal") field = &memory.swap_total;
        if (key == "SwapFree") field = &memory.swap_free;
        // Lines with other keys are ignored, and a figure whose line is missing stays 0.
        if (!field) continue;
        auto fields = split_white_space(line_value(line));
        if (fields.empty()) continue;
        // The file gives kilobytes and the fields hold bytes, so 16 becomes 16384. A count too
        // large to multiply by 1024 is set to the 64-bit maximum instead of wrapping to a small
        // number.
        std::uint64_t kilobytes = parse_unsigned(fields[0]).value_or(0);
        *field = kilobytes > UINT64_MAX / 1024 ? UINT64_MAX : kilobytes * 1024;
    }
    return memory;
}

// The process name stands in parentheses and may itself hold spaces and parentheses. Taking the
// first "(" and the last ")" handles that: "7 (a) b) S 1 ..." gives the name "a) b", and splitting
// at blanks starts after it.
std::optional<ProcessStatLine> parse_process_stat(std::string_view text) {
    std::size_t open = text.find('(');
    std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcessStatLine line;
    line.name = std::string(text.substr(open + 1, close - open - 1));
    auto fields = split_white_space(text.substr(close + 1));
    // Fields from the state (the third of the line) on.
    if (fields.size() < 22 || fields[0].empty()) return std::nullopt;
    // Index 0 is field 3 of the line, so index i is field i + 3: 11 and 12 are user and system
    // time (fields 14 and 15), 19 is the start time (field 22). The highest index used is 21,
    // which the check for 22 fields covers.
    auto number = [&](std::size_t index) { return parse_unsigned(fields[index]).value_or(0); };
    line.state = fields[0].front();
    line.parent = static_cast<std::uint32_t>(std::min<std::uint64_t>(number(1), UINT32_MAX));
    line.cpu_ticks = number(11) + number(12);
    line.threads = number(17);
    line.start_ticks = number(19);
    line.virtual_bytes = number(20);
    line.resident_pages = number(21);
    return line;
}

std::pair<std::uint64_t, std::uint64_t> parse_process_io(std::string_view text) {
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    for (std::string_view line : split_lines(text)) {
        std::string_view key = line_key(line);
        if (key == "read_bytes") read = parse_unsigned(line_value(line)).value_or(0);
        if (key == "write_bytes") written = parse_unsigned(line_value(line)).value_or(0);
    }
    return {read, written};
}

namespace {

// The first field of the first line of `key` in a /proc/<pid>/status text,
// as a 32-bit number.
std::optional<std::uint32_t> status_number(std::string_view text, std::string_view key) {
    for (std::string_view line : split_lines(text)) {
        // The first line with the key decides. If its value is missing or does not fit 32 bits the
        // result is empty, and no later line is tried.
        if (line_key(line) != key) continue;
        auto fields = split_white_space(line_value(line));
        if (fields.empty()) return std::nullopt;
        auto number = parse_unsigned(fields[0]);
        if (!number || *number > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(*number);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> parse_status_uid(std::string_view text) { return status_number(text, "Uid"); }

std::optional<std::uint32_t> parse_status_thread_group(std::string_view text) { return status_number(text, "Tgid"); }

// The first reading has nothing to be compared with, so it is stored and the usage stays 0. The
// usage must be worked out before the stored reading is replaced.
void SystemReader::Usage::take(const CpuTimes& reading) {
    if (read) usage = usage_between(current, reading);
    current = reading;
    read = true;
}

// The tick rate and page size come from the running system, not from below the root. The boot time
// is read once here; if it is missing it stays 0, and the start times of processes then count from
// boot instead of from the epoch.
SystemReader::SystemReader(Root root, Clock clock)
    : root_(std::move(root)),
      clock_(std::move(clock)),
      ticks_per_second_(::sysconf(_SC_CLK_TCK)),
      page_size_(static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) {
    if (auto text = read_whole_file(root_.at("/proc/stat"))) boot_time_ = parse_proc_stat(*text).boot_time.value_or(0);
}

void SystemReader::refresh_full() {
    refresh_process_table(Details::All);
    refresh_memory();
    refresh_processors();
}

// The aggregate and the per-processor readings each have their own time stamp. A process refresh
// renews just the aggregate, so a later refresh of everything may find the processors due and the
// aggregate not. One read of the file serves both.
void SystemReader::refresh_usage(Scope scope) {
    auto now = clock_();
    auto due = [&](const std::optional<std::chrono::steady_clock::time_point>& at) {
        return !at || now - *at > kUsageRereadAfter;
    };
    bool aggregate_due = due(aggregate_read_at_);
    bool cores_due = scope == Scope::All && due(cores_read_at_);
    if (!aggregate_due && !cores_due) return;
    auto text = read_whole_file(root_.at("/proc/stat"));
    // On failure the old usages and both time stamps stay as they are, so the next call tries
    // again at once.
    if (!text) return;
    ProcStat stat = parse_proc_stat(*text);
    if (aggregate_due && stat.aggregate) {
        aggregate_.take(*stat.aggregate);
        aggregate_read_at_ = now;
    }
    if (cores_due) {
        // Each processor is compared with its own previous reading, found by
        // number; one that was not listed before starts afresh.
        std::unordered_map<std::uint32_t, const Usage*> previous;
        // The map points into cores_, which must therefore stay unchanged until the loop below has
        // finished; the new list is built beside it and moved in afterwards.
        for (const Usage& core : cores_) previous.emplace(core.processor, &core);
        std::vector<Usage> cores;
        cores.reserve(stat.cores.size());
        for (const CoreTimes& core : stat.cores) {
            auto found = previous.find(core.processor);
            Usage usage;
            if (found != previous.end()) usage = *found->second;
            usage.processor = core.processor;
            usage.take(core.times);
            cores.push_back(usage);
        }
        cores_ = std::move(cores);
        cores_read_at_ = now;
    }
}

// The usage refresh comes first because it sets cores_, and core_mhz_ is filled in the same order:
// entry i of both belongs to the same processor.
void SystemReader::refresh_processors() {
    refresh_usage(Scope::All);
    cpuinfo_text_ = read_whole_file(root_.at("/proc/cpuinfo"));
    cpu_info_ = cpuinfo_text_ ? parse_cpu_info(*cpuinfo_text_) : CpuInfo{};
    core_mhz_.clear();
    core_mhz_.reserve(cores_.size());
    for (const Usage& core : cores_) {
        std::string path =
            root_.at("/sys/devices/system/cpu/cpu" + std::to_string(core.processor) + "/cpufreq/scaling_cur_freq");
        auto text = read_file_start(path, 64);
        // The kernel gives this value in kilohertz, so 2400000 becomes 2400. Without a usable
        // value the processor gets the first frequency found in /proc/cpuinfo, or 0.
        auto kilohertz = text ? parse_unsigned(common::trim_white_space(*text)) : std::nullopt;
        core_mhz_.push_back(kilohertz ? *kilohertz / 1000 : cpu_info_.mhz.value_or(0));
    }
}

void SystemReader::refresh_memory() {
    auto text = read_whole_file(root_.at("/proc/meminfo"));
    memory_ = text ? parse_meminfo(*text) : Memory{};
}

void SystemReader::refresh_processes() {
    refresh_process_table(Details::Changing);
    refresh_usage(Scope::Aggregate);
}

std::vector<float> SystemReader::core_usages() const {
    std::vector<float> usages;
    usages.reserve(cores_.size());
    for (const Usage& core : cores_) usages.push_back(core.usage);
    return usages;
}

std::size_t SystemReader::process_count() const {
    return static_cast<std::size_t>(
        std::count_if(processes_.begin(), processes_.end(), [](const auto& item) { return !item.second.thread; }));
}

// Builds a new table beside the old one and swaps it in at the end. Processes that have ended drop
// out simply by not being listed again.
void SystemReader::refresh_process_table(Details details) {
    auto now = clock_();
    double elapsed = 0;
    if (processes_read_at_) elapsed = std::chrono::duration<double>(now - *processes_read_at_).count();
    double uptime = 0;
    if (auto text = read_file_start(root_.at("/proc/uptime"), 128)) {
        auto fields = split_white_space(*text);
        if (!fields.empty()) uptime = parse_decimal(fields[0]).value_or(0);
    }
    auto listing = list_folder(root_.at("/proc"));
    ProcessTable table;
    // Without a listing the table is emptied, so the next successful refresh treats each process
    // as new, with no CPU percent and no disk deltas.
    if (!listing) {
        processes_ = std::move(table);
        processes_read_at_ = now;
        return;
    }
    table.reserve(listing->size() * 2);
    std::string base = root_.at("/proc/");
    for (const FolderEntry& folder : *listing) {
        auto pid = pid_of_name(folder.name);
        if (!pid) continue;
        std::string dir = base + folder.name;
        auto stat_text = read_file_start(dir + "/stat", 4096);
        // A process may end between the listing and this read; it is then left out of the table.
        if (!stat_text) continue;
        auto stat = parse_process_stat(*stat_text);
        if (!stat) continue;

        ProcessEntry entry;
        auto previous = processes_.find(*pid);
        // A pid given to a new process since the last refresh is a new
        // entry: the old owner, command line and counters are not its own.
        bool known = previous != processes_.end() && !previous->second.thread &&
                     previous->second.start_ticks == stat->start_ticks;
        // Moving the old entry brings along the executable, owner and command line, and also the
        // old counters, which the differences below need before they are overwritten. A process
        // first seen in a refresh of changing details has no owner or command line yet.
        if (known) entry = std::move(previous->second);
        entry.pid = *pid;
        entry.thread = false;
        entry.parent = stat->parent == 0 ? std::nullopt : std::optional<std::uint32_t>(stat->parent);
        entry.name = std::move(stat->name);
        entry.state = stat->state;
        // 300 more ticks at 100 per second over 2 seconds are 150 percent: a process running on
        // several processors can pass 100, and nothing caps it here. New processes, a zero
        // interval and a counter that went down give 0.
        float percent = 0;
        if (known && elapsed > 0 && stat->cpu_ticks >= entry.cpu_ticks && ticks_per_second_ > 0) {
            double seconds =
                static_cast<double>(stat->cpu_ticks - entry.cpu_ticks) / static_cast<double>(ticks_per_second_);
            percent = static_cast<float>(seconds / elapsed * 100.0);
        }
        entry.cpu_percent = percent;
        entry.cpu_ticks = stat->cpu_ticks;
        entry.resident_bytes = stat->resident_pages * page_size_;
        entry.virtual_bytes = stat->virtual_bytes;
        entry.start_ticks = stat->start_ticks;
        std::uint64_t started = seconds_from_ticks(stat->start_ticks, ticks_per_second_);
        entry.start_seconds = boot_time_ + started;
        // The uptime was read before the process list, so for a process started just now, or with
        // no readable uptime, this can be zero or negative; the run time is then 0.
        double since_start = uptime - static_cast<double>(started);
        entry.run_seconds = since_start > 0 ? static_cast<std::uint64_t>(since_start) : 0;

        std::uint64_t read = 0;
        std::uint64_t written = 0;
        if (auto io = read_file_start(dir + "/io", 4096)) std::tie(read, written) = parse_process_io(*io);
        // Without a readable io file both totals are 0, and so are the deltas.
        entry.read_delta = known && read >= entry.read_total ? read - entry.read_total : 0;
        entry.written_delta = known && written >= entry.written_total ? written - entry.written_total : 0;
        entry.read_total = read;
        entry.written_total = written;

        if (!entry.exe) entry.exe = read_link(dir + "/exe");
        if (details == Details::All) {
            auto status = read_file_start(dir + "/status", 16384);
            entry.user_id = status ? parse_status_uid(*status) : std::nullopt;
            auto command_line = read_whole_file(dir + "/cmdline");
            entry.command_line = command_line ? split_command_line(*command_line) : std::vector<std::string>{};
        }

        // Single-threaded processes (most of them) need no task listing.
        if (stat->threads > 1) {
            if (auto tasks = list_folder(dir + "/task")) {
                for (const FolderEntry& task : *tasks) {
                    auto tid = pid_of_name(task.name);
                    // The task folder lists the main thread too, under the process's own id; it is
                    // skipped because the process entry stands for it.
                    if (!tid || *tid == *pid) continue;
                    ProcessEntry thread;
                    thread.pid = *tid;
                    thread.thread = true;
                    thread.owner = *pid;
                    // Adds the thread only if its id is not in the table yet, whereas the process
                    // entry below replaces whatever is there. A process thus wins over a thread
                    // entry with the same id, whichever comes first.
                    table.emplace(*tid, std::move(thread));
                }
            }
        }
        table.insert_or_assign(*pid, std::move(entry));
    }
    processes_ = std::move(table);
    processes_read_at_ = now;
}

}  // namespace kelvo::system_monitor
