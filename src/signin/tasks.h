// The blocking halves of the sign-in commands: the record work each command
// does under the device lock, on the blocking pool. Plain functions over the
// shared sign-in library; each prints its one diagnostic line.
#pragma once

#include <string>

#include "shared_signin/shared_signin.h"

namespace kelvo::signin {

// True or false, or the failure text the page gets ("busy", "refused", ...).
using TaskResult = shared_signin::Expected<bool, std::string>;

// Mints a ticket with the page's access token, redeems it and stores the
// session as the shared record. True, or a failure text.
TaskResult mint_shared_record_task(const std::string& folder, const std::string& access_token);
// Redeems a ticket another application handed over and stores the session.
TaskResult adopt_shared_record_task(const std::string& folder, const std::string& ticket);
// Shared sign-out: true when a valid record was signed out.
TaskResult forget_shared_record_task(const std::string& folder);

}  // namespace kelvo::signin
