#include "system_monitor/commands.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "checks/panel.h"
#include "system_monitor/gpu.h"
#include "system_monitor/lists.h"
#include "system_monitor/processes.h"
#include "system_monitor/state.h"

namespace kelvo::system_monitor {
namespace {

constexpr const char* kRoot = "/";

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

Accounts read_accounts() {
    auto text = read_whole_file("/etc/passwd");
    return text ? parse_accounts(*text) : Accounts{};
}

}  // namespace

common::Status check_system_monitor_app(const webframe::Request& request) {
    return check_feature_call(Feature::SystemMonitor, request.call.window_label, request.call.page_url);
}

void register_sysmon_state(webframe::Application& app) {
    if (!check_feature_panel(Feature::SystemMonitor)) return;
    (void)app.state().manage(build_sysmon_state(Root(kRoot)));
}

webframe::Reply sysmon_snapshot(const webframe::Request& request) {
    auto state = TRY(request.state<SysmonState>("state"));
    TRY(check_system_monitor_app(request));
    std::lock_guard lock(state->mutex);
    return take_snapshot_locked(*state);
}

webframe::Reply sysmon_processes(const webframe::Request& request) {
    auto state = TRY(request.state<SysmonState>("state"));
    TRY(check_system_monitor_app(request));
    std::lock_guard lock(state->mutex);
    state->reader.refresh_processes();
    Accounts accounts = read_accounts();
    return webframe::Answer::json_text(
        processes_reply(state->reader.processes(), accounts, state->reader.cpu_count(), own_pid()));
}

webframe::Reply sysmon_kill(const webframe::Request& request) {
    auto state = TRY(request.state<SysmonState>("state"));
    auto pid = TRY(request.arg<std::uint32_t>("pid"));
    auto tree = TRY(request.optional_arg<bool>("tree"));
    TRY(check_system_monitor_app(request));
    std::uint32_t self = own_pid();
    std::lock_guard lock(state->mutex);
    state->reader.refresh_processes();
    KillCount count = TRY(end_target(state->reader.processes(), pid, tree.value_or(false), self, ::kill));
    return nlohmann::json{{"ended", count.ended}, {"asked", count.asked}};
}

webframe::Reply sysmon_priority(const webframe::Request& request) {
    auto pid = TRY(request.arg<std::uint32_t>("pid"));
    auto level = TRY(request.arg<std::string>("level"));
    TRY(check_system_monitor_app(request));
    TRY(change_priority(pid, level, own_pid(), read_proc_status));
    return nullptr;
}

webframe::Reply sysmon_gpus(const webframe::Request& request) {
    TRY(request.state<SysmonState>("state"));
    TRY(check_system_monitor_app(request));
    return gpu_cache_copy();
}

webframe::Reply sysmon_services(const webframe::Request& request) {
    TRY(check_system_monitor_app(request));
    return services_reply(
        command_stdout("systemctl", {"list-units", "--type=service", "--all", "--no-legend", "--plain", "--no-pager"}));
}

webframe::Reply sysmon_startup(const webframe::Request& request) {
    TRY(check_system_monitor_app(request));
    return startup_reply(autostart_folders(std::getenv("HOME")));
}

webframe::Reply sysmon_app_windows(const webframe::Request& request) {
    TRY(check_system_monitor_app(request));
    return nlohmann::json{{"pids", window_pids(command_stdout("wmctrl", {"-lp"}))}};
}

webframe::Reply sysmon_run(const webframe::Request& request) {
    auto line = TRY(request.arg<std::string>("cmd"));
    TRY(check_system_monitor_app(request));
    TRY(run_command_line(line));
    return nullptr;
}

}  // namespace kelvo::system_monitor
