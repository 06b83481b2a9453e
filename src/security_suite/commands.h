// The security panel's commands and their gate.
//
// Every command reads its `state` (`SecuritySuiteState`) first, then its
// arguments in their documented order, answering the framework's own text
// at the first that fails; then it runs the gate; then, except `av_scan`,
// it takes the state's lock and holds it until its answer is built.
//
// Each takes the invoke record (a `Deferred` row): the reading and the gate
// run on the async runtime, the lock and the body on the blocking pool, and
// the answer comes from there. Scans and the quarantine read whole files,
// the update check waits up to 5 s for `curl`, the firewall commands wait
// for their programs, and the quick commands wait for the lock those hold;
// none of that may hold the GUI thread. Calls the page sends without
// waiting for one another may therefore be served in any order; the lock
// still serialises every access to the state.
#pragma once

#include "webframe/command.h"

namespace kelvo::security_suite {

// Succeeds when this build's `DEFAULT_PANEL_URL` contains
// "app/security-suite" and the call comes from the panel's own page
// (`check_feature_call`); otherwise fails with "security suite commands are
// only available in the Security Suite app".
common::Status check_security_suite_app(const webframe::Request& request);

void av_scan(webframe::Invoke&& call);
void usb_scan(webframe::Invoke&& call);
void download_check(webframe::Invoke&& call);

void av_quarantine(webframe::Invoke&& call);
void av_quarantine_list(webframe::Invoke&& call);
void av_quarantine_restore(webframe::Invoke&& call);
void av_quarantine_delete(webframe::Invoke&& call);
void status(webframe::Invoke&& call);

void exclusions(webframe::Invoke&& call);
void exclusion_add(webframe::Invoke&& call);
void exclusion_remove(webframe::Invoke&& call);
void shield_folders(webframe::Invoke&& call);
void shield_add(webframe::Invoke&& call);
void shield_remove(webframe::Invoke&& call);
void rt_protect(webframe::Invoke&& call);
void schedule(webframe::Invoke&& call);
void schedule_add(webframe::Invoke&& call);
void schedule_remove(webframe::Invoke&& call);
void history(webframe::Invoke&& call);

void av_update(webframe::Invoke&& call);

void net_inspect(webframe::Invoke&& call);
void fw_rules(webframe::Invoke&& call);
void fw_set_rule(webframe::Invoke&& call);

}  // namespace kelvo::security_suite
