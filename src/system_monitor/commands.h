// The system-monitor commands of the page (`sysmon_snapshot`,
// `sysmon_processes`, `sysmon_kill`, `sysmon_priority`, `sysmon_gpus`,
// `sysmon_services`, `sysmon_startup`, `sysmon_app_windows`, `sysmon_run`)
// and the system-monitor panel's gate.
//
// Each reads its `state` first (where it takes one) and then its arguments
// in order, then runs the gate, then its body. All of them run on the GUI
// thread; the programs they wait for (`systemctl`, `wmctrl`) are bounded to
// 10 s (a program still running then is killed, whether or not it has
// closed its output), `renice` is waited for as it runs.
#pragma once

#include "webframe/app.h"
#include "webframe/command.h"

namespace kelvo::system_monitor {

// Succeeds when this build's `DEFAULT_PANEL_URL` contains
// "app/system-monitor" and the call comes from the panel's own page
// (`check_feature_call`); otherwise fails with "system monitor commands are
// only available in the System Monitor app".
common::Status check_system_monitor_app(const webframe::Request& request);

// Builds and registers `SysmonState` when this build serves the
// system-monitor panel.
void register_sysmon_state(webframe::Application& app);

webframe::Reply sysmon_snapshot(const webframe::Request& request);
webframe::Reply sysmon_processes(const webframe::Request& request);
webframe::Reply sysmon_kill(const webframe::Request& request);
webframe::Reply sysmon_priority(const webframe::Request& request);
webframe::Reply sysmon_gpus(const webframe::Request& request);
webframe::Reply sysmon_services(const webframe::Request& request);
webframe::Reply sysmon_startup(const webframe::Request& request);
webframe::Reply sysmon_app_windows(const webframe::Request& request);
webframe::Reply sysmon_run(const webframe::Request& request);

}  // namespace kelvo::system_monitor
