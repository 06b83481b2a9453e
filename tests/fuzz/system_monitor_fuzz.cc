// The system monitor's readers of outside text: the /proc files (stat,
// cpuinfo, meminfo, a process's stat, io and status, mounts, passwd) and
// the output of nvidia-smi, systemctl and wmctrl. Whatever they hold, the
// readers end, a listing reply is valid JSON, and every record the replies
// are built from can be written as JSON (the writer throws on text that is
// not UTF-8). The first input byte picks the reader; the rest is the text.
// fuzz-link: kelvo_system_monitor kelvo_panel_unit
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "fuzz_require.h"
#include "system_monitor/drives.h"
#include "system_monitor/gpu.h"
#include "system_monitor/lists.h"
#include "system_monitor/processes.h"
#include "system_monitor/reader.h"

using namespace kelvo::system_monitor;

namespace {

void require_writable(const nlohmann::json& value) { fuzz_require(!value.dump().empty()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Program output reaches the parsers as lossy UTF-8 (command_stdout).
    std::string output = common::utf8_lossy(raw);
    switch (data[0] % 8) {
        case 0: {
            ProcStat stat = parse_proc_stat(raw);
            for (std::size_t i = 1; i < stat.cores.size(); ++i) {
                float usage = usage_between(stat.cores[i - 1].times, stat.cores[i].times);
                fuzz_require(usage >= 0 && usage <= 100);
            }
            // Every core's number is the digits that follow some "cpu".
            std::set<std::uint64_t> numbers;
            for (std::size_t at = raw.find("cpu"); at != std::string_view::npos; at = raw.find("cpu", at + 1)) {
                std::uint64_t number = 0;
                auto digits = raw.substr(at + 3);
                if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ec == std::errc())
                    numbers.insert(number);
            }
            for (const CoreTimes& core : stat.cores) fuzz_require(numbers.contains(core.processor));
            break;
        }
        case 1: {
            count_physical_cores(raw);
            CpuInfo info = parse_cpu_info(raw);
            (void)parse_meminfo(raw);
            (void)info;
            break;
        }
        case 2: {
            ProcessTable table;
            ProcessEntry entry;
            if (auto line = parse_process_stat(raw)) {
                entry.pid = 10;
                entry.name = line->name;
                entry.state = line->state;
                entry.parent = line->parent;
            }
            auto [read, written] = parse_process_io(raw);
            entry.read_delta = read;
            entry.written_delta = written;
            entry.user_id = parse_status_uid(raw);
            if (auto group = parse_status_thread_group(raw)) {
                fuzz_require(raw.find("Tgid") != std::string_view::npos);
                // A thread entry stands for its owner and is never listed.
                table[11].thread = true;
                table[11].owner = *group;
                fuzz_require(owning_process(table, 11) == *group);
            }
            entry.exe = std::string(raw);
            entry.command_line = {std::string(raw), "x"};
            table[entry.pid] = entry;
            Accounts accounts = parse_accounts(raw);
            if (entry.user_id) accounts.emplace(*entry.user_id, "u");
            auto parsed = nlohmann::json::parse(processes_reply(table, accounts, 2, 1), nullptr, false);
            fuzz_require(!parsed.is_discarded() && parsed["processes"].size() == 1);
            break;
        }
        case 3: {
            for (MountLine& line : kept_mount_lines(raw)) {
                DriveEntry drive;
                drive.device = line.device;
                drive.mount_point = line.mount_point;
                drive.file_system = line.file_system;
                require_writable(drive_record(drive));
                fuzz_require(!line.mount_point.starts_with("/proc") && !line.mount_point.starts_with("/sys"));
            }
            break;
        }
        case 4: {
            nlohmann::json gpus = nvidia_records(output);
            nlohmann::json procs = nlohmann::json::object();
            merge_process_use(output, procs);
            require_writable(gpus);
            require_writable(procs);
            parse_trimmed_number(raw);
            break;
        }
        case 5: require_writable(services_reply(output)); break;
        case 6: {
            for (const char* key : {"Name", "Exec", "Hidden"}) {
                if (auto value = desktop_entry_value(output, key)) fuzz_require(value->find('\n') == std::string::npos);
            }
            break;
        }
        default: {
            for (std::uint32_t pid : window_pids(output)) fuzz_require(pid != 0);
            auto temperature = parse_millidegrees(raw);
            (void)temperature;
            break;
        }
    }
    return 0;
}
