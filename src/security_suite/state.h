// The security suite's managed state: one object for the process, behind
// one lock that every command but `av_scan` holds from its gate until its
// answer is built. It lives in memory only.
//
// It starts with no shielded folders, no folders under real-time
// protection, the switch off and nothing quarantined.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "security_suite/held_bytes.h"

namespace kelvo::security_suite {

struct QuarantineItem {
    std::string original;  // the path as the page sent it, or the file a link named
    HeldBytes bytes;
    mode_t mode = 0666;  // the file's permission bits, given back to a file a restore creates
};

using QuarantineMap = std::unordered_map<std::string, QuarantineItem>;

struct SecuritySuiteState {
    std::mutex mutex;
    std::vector<std::string> shield;   // byte-distinct texts, in the order added
    std::vector<std::string> rt_dirs;  // changed by no command
    bool rt_on = false;
    QuarantineMap quarantine;  // by item name
};

}  // namespace kelvo::security_suite
