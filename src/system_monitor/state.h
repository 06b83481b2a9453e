// `SysmonState`: the system-information reader and the baselines kept
// from set-up to exit (interface counters, drives, the time of the last
// network sample), under one lock that each command holds for its whole
// work.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "system_monitor/drives.h"
#include "system_monitor/network.h"
#include "system_monitor/reader.h"

namespace kelvo::system_monitor {

struct SysmonState {
    explicit SysmonState(Root tree, SystemReader::Clock clock = std::chrono::steady_clock::now);

    std::mutex mutex;
    Root root;
    SystemReader reader;
    std::vector<DriveEntry> drives;
    std::chrono::steady_clock::time_point last_sample;
    Interfaces interfaces;
    SystemReader::Clock clock;
};

// Builds the state over `root`: two full refreshes back to back, the
// interfaces with their first readings, the drives, then the sample time.
std::shared_ptr<SysmonState> build_sysmon_state(const Root& root,
                                                SystemReader::Clock clock = std::chrono::steady_clock::now);

// The operating system's identity of the snapshot's "os" object without
// its times: "name", "version", "long", "kernel", "host", "arch".
nlohmann::json os_identity(const Root& root);

// "mhz" of the snapshot: the aggregate when not 0, else the mean of the
// processors rounded down, else 0.
std::uint64_t snapshot_mhz(std::uint64_t aggregate, const std::vector<std::uint64_t>& cores);

// The snapshot's body with the lock held (the gate is the caller's).
nlohmann::json take_snapshot_locked(SysmonState& state);

}  // namespace kelvo::system_monitor
