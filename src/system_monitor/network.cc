#include "system_monitor/network.h"

#include <sys/stat.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace kelvo::system_monitor {
namespace {

constexpr std::size_t kCounterBytes = 30;
constexpr double kMinSampleInterval = 0.001;
constexpr std::string_view kNonVirtualPrefixes[] = {"wg", "tun", "ppp", "wwan"};

std::uint64_t bytes_between(const CounterReading& reading) {
    return reading.current >= reading.previous ? reading.current - reading.previous : 0;
}

void read_all(const Root& root, const std::string& name, InterfaceCounters& counters) {
    std::string base = root.at("/sys/class/net/") + name + "/statistics/";
    counters.rx_bytes.take(read_counter(base + "rx_bytes"));
    counters.tx_bytes.take(read_counter(base + "tx_bytes"));
    counters.rx_packets.take(read_counter(base + "rx_packets"));
    counters.tx_packets.take(read_counter(base + "tx_packets"));
    counters.rx_errors.take(read_counter(base + "rx_errors"));
    counters.tx_errors.take(read_counter(base + "tx_errors"));
}

}  // namespace

std::uint64_t read_counter(const std::string& path) {
    auto text = read_file_start(path, kCounterBytes);
    return text ? leading_digits_value(*text) : 0;
}

Interfaces list_interfaces(const Root& root) {
    Interfaces interfaces;
    auto listing = list_folder(root.at("/sys/class/net"));
    if (!listing) return interfaces;
    for (const FolderEntry& entry : *listing) {
        if (!is_valid_utf8(entry.name)) continue;
        InterfaceCounters counters;
        read_all(root, entry.name, counters);
        for (CounterReading* reading : {&counters.rx_bytes, &counters.tx_bytes, &counters.rx_packets,
                                        &counters.tx_packets, &counters.rx_errors, &counters.tx_errors}) {
            reading->previous = reading->current;
        }
        interfaces.emplace(entry.name, counters);
    }
    return interfaces;
}

void reread_counters(const Root& root, Interfaces& interfaces) {
    for (auto& [name, counters] : interfaces) read_all(root, name, counters);
}

double sample_interval(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    double seconds = std::chrono::duration<double>(to - from).count();
    return seconds > kMinSampleInterval ? seconds : kMinSampleInterval;
}

std::uint64_t rate_per_second(std::uint64_t bytes, double seconds) {
    double rate = static_cast<double>(bytes) / seconds;
    if (std::isnan(rate) || rate <= 0) return 0;
    // 2^64 as a double: every double below it fits.
    if (rate >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(rate);
}

bool is_virtual_interface(const Root& root, std::string_view name) {
    struct stat info {};
    std::string device = root.at("/sys/class/net/") + std::string(name) + "/device";
    if (::stat(device.c_str(), &info) == 0) return false;
    for (std::string_view prefix : kNonVirtualPrefixes) {
        if (name.substr(0, prefix.size()) == prefix) return false;
    }
    return true;
}

nlohmann::json describe_interface(const Root& root, const std::string& name, const InterfaceCounters& counters,
                                  double elapsed) {
    return nlohmann::json{{"name", name},
                          {"rx_per_s", rate_per_second(bytes_between(counters.rx_bytes), elapsed)},
                          {"tx_per_s", rate_per_second(bytes_between(counters.tx_bytes), elapsed)},
                          {"rx_total", counters.rx_bytes.current},
                          {"tx_total", counters.tx_bytes.current},
                          {"virtual", is_virtual_interface(root, name)}};
}

}  // namespace kelvo::system_monitor
