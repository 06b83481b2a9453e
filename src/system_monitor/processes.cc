#include "system_monitor/processes.h"

#include <signal.h>

#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <unordered_set>

#include "common/json_text.h"
#include "common/process.h"
#include "common/utf8.h"

namespace kelvo::system_monitor {
namespace {

constexpr std::size_t kKernelNameBytes = 15;

// A double as the JSON library writes it: shortest round trip, with ".0"
// on whole values.
void append_double(std::string& out, double value) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    out.append(text);
    if (text.find_first_of(".eE") == std::string_view::npos) out.append(".0");
}

void append_key(std::string& out, const char* key) {
    out.push_back('"');
    out.append(key);
    out.append("\":");
}

}  // namespace

Accounts parse_accounts(std::string_view passwd) {
    Accounts accounts;
    for (std::string_view line : split_lines(passwd)) {
        std::vector<std::string_view> fields;
        while (true) {
            std::size_t colon = line.find(':');
            fields.push_back(line.substr(0, colon));
            if (colon == std::string_view::npos) break;
            line.remove_prefix(colon + 1);
        }
        if (fields.size() < 4) continue;
        auto uid = parse_u32_allowing_plus(fields[2]);
        if (!uid || !parse_u32_allowing_plus(fields[3])) continue;
        accounts.emplace(*uid, common::utf8_lossy(fields[0]));
    }
    return accounts;
}

const char* status_text(char state) {
    switch (state) {
        case 'R': return "running";
        case 'S':
        case 'I': return "sleeping";
        case 'T': return "stopped";
        case 'Z': return "zombie";
        case 'X':
        case 'x': return "dead";
        default: return "other";
    }
}

std::string process_name(const ProcessEntry& entry) {
    if (entry.name.size() >= kKernelNameBytes && entry.exe) {
        std::string_view exe = *entry.exe;
        std::string_view file_name = exe.substr(exe.rfind('/') + 1);
        if (file_name.substr(0, entry.name.size()) == entry.name) return common::utf8_lossy(file_name);
    }
    return common::utf8_lossy(entry.name);
}

void append_process_record(std::string& out, const ProcessEntry& entry, const Accounts& accounts,
                           std::size_t cpu_count) {
    out.append("{\"cmd\":");
    std::string command;
    for (std::size_t i = 0; i < entry.command_line.size(); ++i) {
        if (i > 0) command.push_back(' ');
        command.append(entry.command_line[i]);
    }
    common::append_json_string(out, common::utf8_lossy(command));
    out.push_back(',');
    append_key(out, "cpu");
    float cpu = entry.cpu_percent / static_cast<float>(cpu_count > 0 ? cpu_count : 1);
    if (std::isfinite(cpu)) {
        append_double(out, static_cast<double>(cpu));
    } else {
        out.append("null");
    }
    out.push_back(',');
    append_key(out, "exe");
    if (entry.exe) {
        common::append_json_string(out, common::utf8_lossy(*entry.exe));
    } else {
        out.append("null");
    }
    out.push_back(',');
    append_key(out, "mem");
    common::append_json_number(out, entry.resident_bytes);
    out.push_back(',');
    append_key(out, "name");
    common::append_json_string(out, process_name(entry));
    out.push_back(',');
    append_key(out, "pid");
    common::append_json_number(out, entry.pid);
    out.push_back(',');
    append_key(out, "ppid");
    if (entry.parent) {
        common::append_json_number(out, *entry.parent);
    } else {
        out.append("null");
    }
    out.push_back(',');
    append_key(out, "read");
    common::append_json_number(out, entry.read_delta);
    out.push_back(',');
    append_key(out, "run");
    common::append_json_number(out, entry.run_seconds);
    out.push_back(',');
    append_key(out, "start");
    common::append_json_number(out, entry.start_seconds);
    out.push_back(',');
    append_key(out, "status");
    out.push_back('"');
    out.append(status_text(entry.state));
    out.append("\",");
    append_key(out, "user");
    auto account = entry.user_id ? accounts.find(*entry.user_id) : accounts.end();
    if (account != accounts.end()) {
        common::append_json_string(out, account->second);
    } else {
        out.append("null");
    }
    out.push_back(',');
    append_key(out, "vmem");
    common::append_json_number(out, entry.virtual_bytes);
    out.push_back(',');
    append_key(out, "written");
    common::append_json_number(out, entry.written_delta);
    out.push_back('}');
}

std::string processes_reply(const ProcessTable& table, const Accounts& accounts, std::size_t cpu_count,
                            std::uint32_t self) {
    std::string out;
    out.reserve(table.size() * 240 + 64);
    out.append("{\"processes\":[");
    bool first = true;
    for (const auto& [pid, entry] : table) {
        if (entry.thread) continue;
        if (!first) out.push_back(',');
        first = false;
        append_process_record(out, entry, accounts, cpu_count);
    }
    out.append("],\"self\":");
    common::append_json_number(out, self);
    out.push_back('}');
    return out;
}

std::uint32_t owning_process(const ProcessTable& table, std::uint32_t id) {
    auto found = table.find(id);
    if (found == table.end() || !found->second.thread || !found->second.owner) return id;
    return *found->second.owner;
}

common::Status check_kill_target(const ProcessTable& table, std::uint32_t target, std::uint32_t self) {
    if (target == self || target < 5) return common::make_error(kCannotEndText);
    auto own = table.find(self);
    if (own != table.end() && own->second.parent && *own->second.parent == target) {
        return common::make_error(kCannotEndText);
    }
    return {};
}

std::vector<std::uint32_t> kill_list(const ProcessTable& table, std::uint32_t target, bool tree, std::uint32_t self) {
    std::vector<std::uint32_t> list{target};
    if (!tree) return list;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
    for (const auto& [pid, entry] : table) {
        if (entry.parent) children[*entry.parent].push_back(pid);
    }
    std::unordered_set<std::uint32_t> listed{target};
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto found = children.find(list[i]);
        if (found == children.end()) continue;
        for (std::uint32_t child : found->second) {
            if (child == self || !listed.insert(child).second) continue;
            list.push_back(child);
        }
    }
    return list;
}

std::optional<pid_t> signal_target(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
    return static_cast<pid_t>(pid);
}

KillCount end_processes(const ProcessTable& table, const std::vector<std::uint32_t>& list, SignalFunction send) {
    KillCount count;
    count.asked = list.size();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!table.contains(*it)) continue;
        auto pid = signal_target(*it);
        if (!pid) continue;
        if (send(*pid, SIGTERM) == 0 || send(*pid, SIGKILL) == 0) ++count.ended;
    }
    return count;
}

common::Expected<KillCount> end_target(const ProcessTable& table, std::uint32_t id, bool tree, std::uint32_t self,
                                       SignalFunction send) {
    std::uint32_t target = owning_process(table, id);
    TRY(check_kill_target(table, target, self));
    return end_processes(table, kill_list(table, target, tree, self), send);
}

const char* nice_value(std::string_view level) {
    if (level == "high") return "-10";
    if (level == "above") return "-5";
    if (level == "below") return "5";
    if (level == "low" || level == "efficiency") return "15";
    return "0";
}

std::optional<std::string> read_proc_status(std::uint32_t pid) {
    return read_file_start("/proc/" + std::to_string(pid) + "/status", 16384);
}

common::Status change_priority(std::uint32_t pid, std::string_view level, std::uint32_t self,
                               const StatusReader& read_status) {
    auto refused = [self](std::uint32_t id) { return id == self || id < 5; };
    if (refused(pid)) return common::make_error(kNotAllowedText);
    // renice of a thread's id changes that one thread; a thread of a
    // refused process is refused with it.
    auto status = read_status(pid);
    auto thread_group = status ? parse_status_thread_group(*status) : std::nullopt;
    if (thread_group && refused(*thread_group)) return common::make_error(kNotAllowedText);
    common::Command command;
    command.argv = {"renice", "-n", nice_value(level), "-p", std::to_string(pid)};
    command.input = common::Command::Input::Inherit;
    auto finished = common::run_attached(command);
    if (!finished || finished->exit_code != 0) return common::make_error(kPriorityFailedText);
    return {};
}

}  // namespace kelvo::system_monitor
