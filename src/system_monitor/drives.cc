#include "system_monitor/drives.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "common/utf8.h"

namespace kelvo::system_monitor {
namespace {

constexpr std::string_view kSkippedFileSystems[] = {"rootfs",  "sysfs",  "proc",     "devtmpfs",   "cgroup",
                                                    "cgroup2", "pstore", "squashfs", "rpc_pipefs", "iso9660",
                                                    "tmpfs",   "cifs",   "nfs",      "nfs4"};

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return UINT64_MAX;
    return product;
}

struct Space {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};

std::optional<Space> file_system_space(const std::string& path) {
    struct statvfs info {};
    int result = 0;
    do {
        result = ::statvfs(path.c_str(), &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return std::nullopt;
    return Space{saturating_product(info.f_frsize, info.f_blocks), saturating_product(info.f_frsize, info.f_bavail)};
}

std::string strip_dev(std::string_view path) {
    while (path.starts_with("/dev/")) path.remove_prefix(5);
    return std::string(path);
}

DriveKind kind_from_block(const Root& root, const std::string& block) {
    auto text = read_whole_file(root.at("/sys/block/") + block + "/queue/rotational");
    auto mark = text ? parse_i64_allowing_plus(common::trim_white_space(*text)) : std::nullopt;
    if (!mark) return DriveKind{};
    if (*mark == 1) return DriveKind{DriveKind::Type::Hdd, 1};
    if (*mark == 0) return DriveKind{DriveKind::Type::Ssd, 0};
    return DriveKind{DriveKind::Type::Unknown, *mark};
}

DriveKind drive_kind_at(const Root& root, const std::string& device, int depth) {
    auto resolved = canonical_path(root.at(device));
    std::string canonical = resolved ? root.inside(*resolved) : device;
    bool moved = canonical != device;
    if (device.starts_with("/dev/mapper/") || device.starts_with("/dev/root")) {
        // A link to another device: the kind is that device's.
        if (moved && depth < 8) return drive_kind_at(root, canonical, depth + 1);
        return kind_from_block(root, canonical);
    }
    if (device.starts_with("/dev/sd") || device.starts_with("/dev/vd")) {
        std::string block = strip_dev(canonical);
        while (!block.empty() && block.back() >= '0' && block.back() <= '9') block.pop_back();
        return kind_from_block(root, block);
    }
    if (device.starts_with("/dev/nvme") || device.starts_with("/dev/mmcblk")) {
        std::string_view rest = canonical;
        std::size_t slash = rest.find("/dev/");
        rest = slash == std::string_view::npos ? rest : rest.substr(slash + 5);
        return kind_from_block(root, std::string(rest.substr(0, rest.find('p'))));
    }
    return kind_from_block(root, strip_dev(canonical));
}

// The chip's sensors, keyed by their number N of "tempN_item".
struct SensorItems {
    bool has_input = false;
    std::optional<float> input;
    std::optional<float> critical;
    std::string label;
};

std::optional<std::string> trimmed_file(const std::string& path) {
    auto text = read_whole_file(path);
    if (!text) return std::nullopt;
    return std::string(trim_end_white_space(*text));
}

std::optional<float> read_temperature(const std::string& path) {
    auto text = read_whole_file(path);
    if (!text) return std::nullopt;
    return parse_millidegrees(*text);
}

bool is_folder(const std::string& path, unsigned char type) {
    if (type != DT_UNKNOWN) return type == DT_DIR;
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_regular_file(const std::string& path, unsigned char type) {
    if (type != DT_UNKNOWN) return type == DT_REG;
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The sensors of one hardware-monitor folder; none when one "temp" name is
// malformed.
std::vector<SensorReading> scan_monitor(const std::string& folder) {
    auto listing = list_folder(folder);
    if (!listing) return {};
    std::map<std::uint32_t, SensorItems> sensors;
    for (const FolderEntry& entry : *listing) {
        if (!entry.name.starts_with("temp")) continue;
        std::string path = folder + "/" + entry.name;
        if (is_folder(path, entry.type)) continue;
        std::string_view rest = std::string_view(entry.name).substr(4);
        std::size_t underscore = rest.find('_');
        if (underscore == std::string_view::npos) return {};
        auto number = parse_u32_allowing_plus(rest.substr(0, underscore));
        if (!number) return {};
        std::string_view item = rest.substr(underscore + 1);
        SensorItems& sensor = sensors[*number];
        if (item == "input") {
            sensor.has_input = true;
            sensor.input = read_temperature(path);
        } else if (item == "crit") {
            sensor.critical = read_temperature(path);
        } else if (item == "label") {
            sensor.label = trimmed_file(path).value_or("");
        }
    }
    std::string chip = trimmed_file(folder + "/name").value_or("");
    std::optional<std::string> model = trimmed_file(folder + "/device/model");
    std::vector<SensorReading> readings;
    for (const auto& [number, sensor] : sensors) {
        if (!sensor.has_input) continue;
        std::string label = chip + " ";
        std::string temp_n = "temp" + std::to_string(number);
        if (!sensor.label.empty() && model) {
            label += sensor.label + " " + *model + " " + temp_n;
        } else if (!sensor.label.empty()) {
            label += sensor.label;
        } else if (model) {
            label += *model;
        } else {
            label += temp_n;
        }
        readings.push_back({common::utf8_lossy(label), sensor.input, sensor.critical});
    }
    return readings;
}

nlohmann::json optional_figure(const std::optional<float>& value) {
    return value ? float_figure(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::string DriveKind::text() const {
    if (type == Type::Hdd) return "HDD";
    if (type == Type::Ssd) return "SSD";
    return "Unknown(" + std::to_string(mark) + ")";
}

std::string unescape_mount_point(std::string_view text) {
    std::string result = common::replace_all(text, "\\134", "\\");
    result = common::replace_all(result, "\\040", " ");
    result = common::replace_all(result, "\\011", "\t");
    return common::replace_all(result, "\\012", "\n");
}

std::vector<MountLine> kept_mount_lines(std::string_view mounts) {
    std::vector<MountLine> kept;
    for (std::string_view line : split_lines(mounts)) {
        auto fields = split_white_space(line);
        MountLine mount;
        if (fields.size() > 0) mount.device = std::string(fields[0]);
        if (fields.size() > 1) mount.mount_point = unescape_mount_point(fields[1]);
        if (fields.size() > 2) mount.file_system = std::string(fields[2]);
        bool skipped_type = std::find(std::begin(kSkippedFileSystems), std::end(kSkippedFileSystems),
                                      mount.file_system) != std::end(kSkippedFileSystems);
        const std::string& at = mount.mount_point;
        bool skipped_place = at.starts_with("/sys") || at.starts_with("/proc") ||
                             (at.starts_with("/run") && !at.starts_with("/run/media"));
        if (skipped_type || skipped_place || mount.device.starts_with("sunrpc")) continue;
        kept.push_back(std::move(mount));
    }
    return kept;
}

DriveKind drive_kind(const Root& root, const std::string& device) { return drive_kind_at(root, device, 0); }

std::vector<std::string> usb_devices(const Root& root) {
    std::vector<std::string> devices;
    std::string folder = root.at("/dev/disk/by-id/");
    auto listing = list_folder(folder);
    if (!listing) return devices;
    for (const FolderEntry& entry : *listing) {
        if (!entry.name.starts_with("usb-") || !is_valid_utf8(entry.name)) continue;
        if (auto resolved = canonical_path(folder + entry.name)) devices.push_back(root.inside(*resolved));
    }
    return devices;
}

std::vector<DriveEntry> list_drives(const Root& root) {
    std::vector<DriveEntry> drives;
    std::vector<std::string> usb = usb_devices(root);
    auto mounts = read_whole_file(root.at("/proc/mounts"));
    if (!mounts) return drives;
    for (MountLine& mount : kept_mount_lines(*mounts)) {
        auto space = file_system_space(root.at(mount.mount_point));
        if (!space || space->total == 0) continue;
        DriveEntry drive;
        drive.kind = drive_kind(root, mount.device);
        drive.removable = std::find(usb.begin(), usb.end(), mount.device) != usb.end();
        drive.device = std::move(mount.device);
        drive.mount_point = std::move(mount.mount_point);
        drive.file_system = std::move(mount.file_system);
        drive.total = space->total;
        drive.available = space->available;
        drives.push_back(std::move(drive));
    }
    return drives;
}

void reread_available(const Root& root, std::vector<DriveEntry>& drives) {
    for (DriveEntry& drive : drives) {
        if (auto space = file_system_space(root.at(drive.mount_point))) drive.available = space->available;
    }
}

nlohmann::json drive_record(const DriveEntry& drive) {
    return nlohmann::json{{"name", common::utf8_lossy(drive.device)},
                          {"mount", common::utf8_lossy(drive.mount_point)},
                          {"fs", common::utf8_lossy(drive.file_system)},
                          {"kind", drive.kind.text()},
                          {"total", drive.total},
                          {"free", drive.available},
                          {"removable", drive.removable}};
}

std::optional<float> parse_millidegrees(std::string_view text) {
    auto value = parse_i32_allowing_plus(trim_end_white_space(text));
    if (!value) return std::nullopt;
    return static_cast<float>(*value) / 1000.0f;
}

std::vector<SensorReading> scan_sensors(const Root& root) {
    std::vector<SensorReading> sensors;
    std::string base = root.at("/sys/class/hwmon/");
    auto listing = list_folder(base);
    if (!listing) return sensors;
    for (const FolderEntry& entry : *listing) {
        if (!entry.name.starts_with("hwmon") || !is_valid_utf8(entry.name)) continue;
        if (is_regular_file(base + entry.name, entry.type)) continue;
        for (SensorReading& reading : scan_monitor(base + entry.name)) sensors.push_back(std::move(reading));
    }
    return sensors;
}

nlohmann::json sensor_record(const SensorReading& sensor) {
    return nlohmann::json{{"label", sensor.label},
                          {"c", optional_figure(sensor.current)},
                          {"critical", optional_figure(sensor.critical)}};
}

nlohmann::json float_figure(float value) {
    if (!std::isfinite(value)) return nullptr;
    return static_cast<double>(value);
}

}  // namespace kelvo::system_monitor
