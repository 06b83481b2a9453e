// The security panel's commands and their gate.
//
// Every command reads its `state` (`SecuritySuiteState`) first, then its
// arguments in their documented order, answering the framework's own text
// at the first that fails; then it runs the gate; then, except `av_scan`,
// it takes the state's lock and holds it until its answer is built. All of
// them run on the GUI thread: scans, the quarantine's file work and the
// programs they start hold it meanwhile.
#pragma once

#include "webframe/command.h"

namespace kelvo::security_suite {

// Succeeds when this build's `DEFAULT_PANEL_URL` contains
// "app/security-suite"; otherwise fails with "security suite commands are
// only available in the Security Suite app".
common::Status check_security_suite_app();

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
