/*
 * Builds the JSON snapshot of the machine: processors, memory, disks, networks, temperatures, load
 * and system identity. build_sysmon_state prepares the state once, with a full process table and
 * the lists of interfaces and drives. take_snapshot_locked then refreshes the changing figures in
 * that state and turns them into records, using the time since the previous sample for the network
 * figures. It changes the shared state and takes no lock of its own. Figures that cannot be read
 * become null, 0 or an empty text, so one missing file does not stop the snapshot.
 */
#include "system_monitor/state.h"

#include <limits.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/files.h"
#include "common/text.h"
#include "common/utf8.h"

namespace kelvo::system_monitor {
namespace {

// The rest of the first line beginning with `prefix`, double quotes removed.
std::optional<std::string> release_value(const std::optional<std::string>& text, std::string_view prefix) {
    if (!text) return std::nullopt;
    for (std::string_view line : split_lines(*text)) {
        // The prefix includes the "=" and must stand at the start of the line, so "NAME=" does not
        // match a "PRETTY_NAME=" line.
        if (!line.starts_with(prefix)) continue;
        std::string value;
        for (char c : line.substr(prefix.size())) {
            if (c != '"') value.push_back(c);
        }
        return value;
    }
    return std::nullopt;
}

std::optional<std::string> os_field(const std::optional<std::string>& os_release,
                                    const std::optional<std::string>& lsb_release, std::string_view key,
                                    std::string_view fallback_key) {
    // A key that is present with an empty value counts as found, and the second file is not asked.
    // Name and version are looked up separately, so they may come from different files.
    if (auto value = release_value(os_release, key)) return value;
    return release_value(lsb_release, fallback_key);
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

// Each non-zero byte as the character of the same code (Latin-1).
std::string latin1_text(const char* bytes, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Zero bytes are skipped, not taken as the end, so the whole array can be passed in. A
        // byte of 0x80 or more becomes two bytes of UTF-8: 0xE9 turns into 0xC3 0xA9.
        if (c == 0) continue;
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else {
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

nlohmann::json host_name() {
    long maximum = ::sysconf(_SC_HOST_NAME_MAX);
    // One byte more than the longest name leaves room for the terminating zero.
    std::vector<char> buffer(static_cast<std::size_t>(maximum > 0 ? maximum : HOST_NAME_MAX) + 1, '\0');
    if (::gethostname(buffer.data(), buffer.size()) != 0) return nullptr;
    std::string name(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
    // The JSON library throws by default when it writes out a string that is not valid UTF-8, so
    // such a name is reported as null.
    if (!is_valid_utf8(name)) return nullptr;
    return name;
}

std::array<double, 3> load_averages(const Root& root) {
    std::array<double, 3> load{0, 0, 0};
    auto text = read_file_start(root.at("/proc/loadavg"), 256);
    if (!text) return load;
    std::string_view rest = common::trim_white_space(*text);
    for (double& value : load) {
        std::size_t blank = rest.find(' ');
        std::string_view field = rest.substr(0, blank);
        double parsed = 0;
        auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), parsed);
        // Each of the three fields stands alone: one that does not parse completely stays 0 and
        // the next is still read. "0.52 x 0.59" gives 0.52, 0 and 0.59.
        if (error == std::errc() && end == field.data() + field.size()) value = parsed;
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    return load;
}

std::uint64_t uptime_seconds(const Root& root) {
    auto text = read_file_start(root.at("/proc/uptime"), 128);
    if (!text) return 0;
    // Keeps the whole seconds: "12345.67 ..." gives 12345.
    std::string_view whole = std::string_view(*text).substr(0, text->find('.'));
    return parse_unsigned(whole).value_or(0);
}

std::uint64_t boot_time(const Root& root) {
    // Read anew on each call, independently of the boot time the reader stored when it was
    // constructed.
    auto text = read_whole_file(root.at("/proc/stat"));
    return text ? parse_proc_stat(*text).boot_time.value_or(0) : 0;
}

nlohmann::json load_figure(double value) {
    // The number parser also accepts "inf" and "nan", which JSON cannot express as numbers.
    if (!std::isfinite(value)) return nullptr;
    return value;
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list. The
// reader uses the member root, so root must be declared before it, and clock must come after
// reader and last_sample, because it moves the parameter they still use.
SysmonState::SysmonState(Root tree, SystemReader::Clock reader_clock)
    : root(std::move(tree)), reader(root, reader_clock), last_sample(reader_clock()), clock(std::move(reader_clock)) {}

std::shared_ptr<SysmonState> build_sysmon_state(const Root& root, SystemReader::Clock clock) {
    auto state = std::make_shared<SysmonState>(root, std::move(clock));
    state->reader.refresh_full();
    // The second pass has the first to compare with, so process CPU percent and disk deltas cover
    // the time between the two. Processor usage is read again only if more than 200 ms have
    // passed.
    state->reader.refresh_full();
    state->interfaces = list_interfaces(root);
    state->drives = list_drives(root);
    // Restarts the sample interval after the lists are built, so the set-up work before it does
    // not count towards the first snapshot's interval.
    state->last_sample = state->clock();
    return state;
}

nlohmann::json os_identity(const Root& root) {
    auto os_release = common::read_text_file(root.at("/etc/os-release"));
    auto lsb_release = common::read_text_file(root.at("/etc/lsb-release"));
    auto name = os_field(os_release, lsb_release, "NAME=", "DISTRIB_ID=");
    auto version = os_field(os_release, lsb_release, "VERSION_ID=", "DISTRIB_RELEASE=");
    nlohmann::json identity;
    identity["name"] = text_or_null(name);
    identity["version"] = text_or_null(version);
    // Missing parts leave their blanks in place: without a name and version the text is "Linux"
    // followed by two blanks.
    std::string long_name = "Linux " + version.value_or("") + " " + name.value_or("");
    identity["long"] = long_name;
    struct utsname system {};
    if (::uname(&system) != 0) {
        identity["kernel"] = nullptr;
        identity["arch"] = nullptr;
    } else {
        identity["kernel"] = latin1_text(system.release, sizeof system.release);
        // strlen may run only when a terminating zero lies inside the array; without one it would
        // read past the end, and the architecture is reported as null.
        bool terminated = ::memchr(system.machine, '\0', sizeof system.machine) != nullptr;
        std::string machine(system.machine, terminated ? ::strlen(system.machine) : 0);
        identity["arch"] = terminated && is_valid_utf8(machine) ? nlohmann::json(machine) : nlohmann::json(nullptr);
    }
    identity["host"] = host_name();
    return identity;
}

// An aggregate of 0 means that none is known, and the average of the processors is used, rounded
// down: 2400 and 3001 give 2700.
std::uint64_t snapshot_mhz(std::uint64_t aggregate, const std::vector<std::uint64_t>& cores) {
    if (aggregate != 0) return aggregate;
    if (cores.empty()) return 0;
    // The sum is 128 bits wide because a single frequency may take up to 64 bits, and adding
    // several could wrap.
    unsigned __int128 sum = 0;
    for (std::uint64_t mhz : cores) sum += mhz;
    return static_cast<std::uint64_t>(sum / cores.size());
}

nlohmann::json take_snapshot_locked(SysmonState& state) {
    SystemReader& reader = state.reader;
    reader.refresh_processors();
    reader.refresh_memory();

    auto now = state.clock();
    // The interval must be computed before last_sample is overwritten, or it would be measured
    // from now to now.
    double elapsed = sample_interval(state.last_sample, now);
    state.last_sample = now;
    reread_counters(state.root, state.interfaces);
    reread_available(state.root, state.drives);

    nlohmann::json cores = nlohmann::json::array();
    std::vector<float> usages = reader.core_usages();
    const std::vector<std::uint64_t>& mhz = reader.core_mhz();
    for (std::size_t i = 0; i < usages.size(); ++i) {
        // Usage and frequency are paired by position, which holds because the reader fills both
        // lists in the same processor order; a missing frequency is shown as 0.
        cores.push_back(nlohmann::json{{"usage", float_figure(usages[i])}, {"mhz", i < mhz.size() ? mhz[i] : 0}});
    }
    nlohmann::json disks = nlohmann::json::array();
    for (const DriveEntry& drive : state.drives) disks.push_back(drive_record(drive));
    nlohmann::json networks = nlohmann::json::array();
    for (const auto& [name, counters] : state.interfaces) {
        networks.push_back(describe_interface(state.root, name, counters, elapsed));
    }
    nlohmann::json temps = nlohmann::json::array();
    for (const SensorReading& sensor : scan_sensors(state.root)) temps.push_back(sensor_record(sensor));
    nlohmann::json load = nlohmann::json::array();
    for (double value : load_averages(state.root)) load.push_back(load_figure(value));

    const auto& cpuinfo = reader.cpuinfo_text();
    nlohmann::json cpu{
        {"usage", float_figure(reader.usage())},
        {"brand", reader.cpu_count() > 0 ? common::utf8_lossy(reader.brand()) : std::string()},
        // The reader keeps no frequency for the machine as a whole.
        {"mhz", snapshot_mhz(0, mhz)},
        {"cores", std::move(cores)},
        {"physical", cpuinfo ? nlohmann::json(count_physical_cores(*cpuinfo)) : nlohmann::json(nullptr)},
        {"logical", reader.cpu_count()},
    };
    const Memory& memory = reader.memory();
    // Used memory is what is not available: a total of 16000 with 6000 available gives 10000.
    // Should the available figure exceed the total, as when the total's line is missing, the
    // result is 0 and not a wrapped number.
    nlohmann::json memory_record{
        {"total", memory.total},
        {"used", memory.total >= memory.available ? memory.total - memory.available : 0},
        {"available", memory.available},
        {"swap_total", memory.swap_total},
        {"swap_used", memory.swap_total >= memory.swap_free ? memory.swap_total - memory.swap_free : 0},
    };
    nlohmann::json os = os_identity(state.root);
    os["uptime"] = uptime_seconds(state.root);
    os["boot"] = boot_time(state.root);

    // The process count comes from the table of the last process refresh, since this function does
    // not refresh the table itself.
    return nlohmann::json{{"cpu", std::move(cpu)},     {"memory", std::move(memory_record)},
                          {"disks", std::move(disks)}, {"networks", std::move(networks)},
                          {"temps", std::move(temps)}, {"load", std::move(load)},
                          {"os", std::move(os)},       {"processes", reader.process_count()}};
}

}  // namespace kelvo::system_monitor
