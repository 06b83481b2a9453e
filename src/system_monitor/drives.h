// The mounted drives (listed once at set-up, free space re-read by each
// snapshot) and the temperature sensors of the hardware monitors (scanned
// anew each time).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system_monitor/text_rules.h"

namespace kelvo::system_monitor {

struct DriveKind {
    enum class Type { Hdd, Ssd, Unknown };
    Type type = Type::Unknown;
    std::int64_t mark = -1;  // the rotational mark, for Unknown
    // "HDD", "SSD" or "Unknown(n)".
    std::string text() const;
};

struct DriveEntry {
    std::string device;
    std::string mount_point;
    std::string file_system;
    DriveKind kind;
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    bool removable = false;
};

// A line of /proc/mounts that the drive list keeps (before its space is
// asked for).
struct MountLine {
    std::string device;
    std::string mount_point;  // escapes undone
    std::string file_system;
};

// "\134", "\040", "\011" and "\012" undone, in that order.
std::string unescape_mount_point(std::string_view text);

// The lines of /proc/mounts that are not skipped by file-system type, by
// mount point (/sys, /proc, /run but /run/media) or by device (sunrpc).
std::vector<MountLine> kept_mount_lines(std::string_view mounts);

// The kind of the block device behind `device` (a path as /proc/mounts
// writes it).
DriveKind drive_kind(const Root& root, const std::string& device);

// Canonical paths of the "usb-*" entries of /dev/disk/by-id, as the running
// system names them.
std::vector<std::string> usb_devices(const Root& root);

std::vector<DriveEntry> list_drives(const Root& root);

// Re-reads the available bytes of every drive; a failure keeps the old value.
void reread_available(const Root& root, std::vector<DriveEntry>& drives);

nlohmann::json drive_record(const DriveEntry& drive);

struct SensorReading {
    std::string label;
    std::optional<float> current;
    std::optional<float> critical;
};

// Millidegrees as text (trailing white space allowed) in degrees; nothing
// when the text is no signed 32-bit integer.
std::optional<float> parse_millidegrees(std::string_view text);

std::vector<SensorReading> scan_sensors(const Root& root);

nlohmann::json sensor_record(const SensorReading& sensor);

// A single-precision figure as the replies write it: widened without
// rounding, null when not finite.
nlohmann::json float_figure(float value);

}  // namespace kelvo::system_monitor
