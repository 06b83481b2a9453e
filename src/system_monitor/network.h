// Network interface counters and their rates: the interfaces listed under
// /sys/class/net at set-up, re-read by each snapshot.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "system_monitor/text_rules.h"

namespace kelvo::system_monitor {

struct CounterReading {
    std::uint64_t current = 0;
    std::uint64_t previous = 0;
    void take(std::uint64_t value) {
        previous = current;
        current = value;
    }
};

struct InterfaceCounters {
    CounterReading rx_bytes, tx_bytes, rx_packets, tx_packets, rx_errors, tx_errors;
};

using Interfaces = std::map<std::string, InterfaceCounters>;

// The leading digits of at most 30 bytes of `path`; 0 when unreadable or
// when the text starts with no digit.
std::uint64_t read_counter(const std::string& path);

// Every entry of /sys/class/net whose name is valid UTF-8, each counter
// read once, with the previous reading equal to the current one.
Interfaces list_interfaces(const Root& root);

// Re-reads the six counters of every listed interface; a vanished
// interface reads 0.
void reread_counters(const Root& root, Interfaces& interfaces);

// The seconds between two samples, at least 0.001.
double sample_interval(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

// `bytes / seconds`, the fraction dropped, negative or NaN giving 0 and
// anything too large giving the largest 64-bit value.
std::uint64_t rate_per_second(std::uint64_t bytes, double seconds);

// A "device" entry (links followed) or a name beginning "wg", "tun", "ppp"
// or "wwan" means a real interface; anything else is virtual.
bool is_virtual_interface(const Root& root, std::string_view name);

nlohmann::json describe_interface(const Root& root, const std::string& name, const InterfaceCounters& counters,
                                  double elapsed);

}  // namespace kelvo::system_monitor
