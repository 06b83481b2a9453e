// The security panel's commands and their gate.
//
// Every command reads its `state` (`SecuritySuiteState`) first, then its
// arguments in their documented order, answering the framework's own text
// at the first that fails; then it runs the gate; then, except `av_scan`,
// it takes the state's lock and holds it until its answer is built.
//
// Each is a `Queued` row: the dispatcher puts the call on the suite's own
// command queue, whose one thread reads the state and the arguments, runs
// the gate, takes the lock, runs the body and answers. Scans and the
// quarantine read whole files, the update check waits up to 5 s for `curl`,
// the firewall commands wait for their programs as long as these run; none
// of that holds the GUI thread or the shared blocking pool. The suite's
// calls are therefore served one at a time, in the order the page sent
// them; calls of other subsystems and the core's own commands may pass
// them. The lock still serialises every access to the state.
#pragma once

#include "webframe/command.h"

namespace kelvo::security_suite {

// The command queue the suite's rows name.
inline constexpr std::string_view kCommandQueue = "security-suite";

// Succeeds when this build's `DEFAULT_PANEL_URL` contains
// "app/security-suite" and the call comes from the panel's own page
// (`check_feature_call`); otherwise fails with "security suite commands are
// only available in the Security Suite app".
common::Status check_security_suite_app(const webframe::Request& request);

webframe::Reply av_scan(const webframe::Request& request);
webframe::Reply usb_scan(const webframe::Request& request);
webframe::Reply download_check(const webframe::Request& request);

webframe::Reply av_quarantine(const webframe::Request& request);
webframe::Reply av_quarantine_list(const webframe::Request& request);
webframe::Reply av_quarantine_restore(const webframe::Request& request);
webframe::Reply av_quarantine_delete(const webframe::Request& request);
webframe::Reply status(const webframe::Request& request);

webframe::Reply exclusions(const webframe::Request& request);
webframe::Reply exclusion_add(const webframe::Request& request);
webframe::Reply exclusion_remove(const webframe::Request& request);
webframe::Reply shield_folders(const webframe::Request& request);
webframe::Reply shield_add(const webframe::Request& request);
webframe::Reply shield_remove(const webframe::Request& request);
webframe::Reply rt_protect(const webframe::Request& request);
webframe::Reply schedule(const webframe::Request& request);
webframe::Reply schedule_add(const webframe::Request& request);
webframe::Reply schedule_remove(const webframe::Request& request);
webframe::Reply history(const webframe::Request& request);

webframe::Reply av_update(const webframe::Request& request);

webframe::Reply net_inspect(const webframe::Request& request);
webframe::Reply fw_rules(const webframe::Request& request);
webframe::Reply fw_set_rule(const webframe::Request& request);

}  // namespace kelvo::security_suite
