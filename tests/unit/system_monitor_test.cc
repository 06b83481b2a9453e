// The system monitor's rules on texts and small fixture trees, and its
// readings compared with what /proc and /sys say on this machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "panel_page_call.h"
#include "system_monitor/commands.h"
#include "system_monitor/drives.h"
#include "system_monitor/gpu.h"
#include "system_monitor/lists.h"
#include "system_monitor/network.h"
#include "system_monitor/processes.h"
#include "system_monitor/reader.h"
#include "system_monitor/state.h"
#include "system_monitor/text_rules.h"

namespace {

namespace fs = std::filesystem;
namespace sm = kelvo::system_monitor;
using namespace std::chrono_literals;
using nlohmann::json;

// A temporary file tree that stands in for "/".
class Tree {
public:
    // mkdtemp writes the final name over the X letters, so it needs a writable buffer of its own.
    // Each Tree gets a fresh folder, which keeps tests that run side by side apart.
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "sysmon-tree-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    // Takes the overload with an error code because an exception leaving a destructor would end
    // the whole test program.
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const std::string& path() const { return root_; }
    sm::Root root() const { return sm::Root(root_); }
    // `path` must begin with a slash, as it is simply appended to the root. Writing again replaces
    // the old content, which is how tests move a counter between two readings. The stream is a
    // temporary, so it is flushed and closed before the next statement reads the file.
    void write(const std::string& path, const std::string& text) const {
        fs::create_directories(fs::path(root_ + path).parent_path());
        std::ofstream(root_ + path, std::ios::binary) << text;
    }
    void folder(const std::string& path) const { fs::create_directories(root_ + path); }
    // A relative symbolic link at `path` pointing to `target`.
    void link(const std::string& path, const std::string& target) const {
        // The target is stored as given and resolved from the folder that holds the link, so the
        // number of `../` steps depends on that folder. It need not exist; some tests want a
        // dangling link.
        fs::create_directories(fs::path(root_ + path).parent_path());
        fs::create_symlink(target, root_ + path);
    }

private:
    // Has no slash at its end, so that appending "/proc/stat" gives a proper path.
    std::string root_;
};

// ---------------------------------------------------------------- numbers and texts

TEST(SysmonText, NumbersOverWholeTexts) {
    // The whole text must be digits: no sign, blank or tail is allowed. 18446744073709551616 is 2
    // to the 64th, one more than the type holds, and must be refused rather than wrapped.
    EXPECT_EQ(sm::parse_unsigned("123"), 123u);
    for (const char* bad : {"", "+1", "-1", "1 ", " 1", "1x", "18446744073709551616"}) {
        EXPECT_FALSE(sm::parse_unsigned(bad)) << bad;
    }
    // Exactly one leading plus is allowed. The limits are checked from both sides: 4294967295 is
    // the largest 32-bit value and is read, the next number is not.
    EXPECT_EQ(sm::parse_u32_allowing_plus("+42"), 42u);
    EXPECT_EQ(sm::parse_u32_allowing_plus("4294967295"), 4294967295u);
    for (const char* bad : {"++1", "+", "-1", "4294967296", "+-1", "1.0"}) {
        EXPECT_FALSE(sm::parse_u32_allowing_plus(bad)) << bad;
    }
    // The signed reader takes one sign of either kind, but not two. 2147483648 is one above the
    // largest value and must not turn negative.
    EXPECT_EQ(sm::parse_i32_allowing_plus("+5"), 5);
    EXPECT_EQ(sm::parse_i32_allowing_plus("-1000"), -1000);
    EXPECT_FALSE(sm::parse_i32_allowing_plus("+-5"));
    EXPECT_FALSE(sm::parse_i32_allowing_plus("2147483648"));
}

// Blanks around the number are ignored, but the rest must be one decimal number. A hexadecimal
// form, a decimal comma or a NaN with a payload gives no value. 1e-400 is too small for a double
// and reads as 0, not as a failure.
TEST(SysmonText, TrimmedDecimalNumbers) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    for (const Case& c : std::vector<Case>{{" 45 ", 45.0},
                                           {"+1.5", 1.5},
                                           {"-2e3", -2000.0},
                                           {".5", 0.5},
                                           {"[N/A]", std::nullopt},
                                           {"", std::nullopt},
                                           {"-", std::nullopt},
                                           {"1,5", std::nullopt},
                                           {"+-1", std::nullopt},
                                           {"nan(1)", std::nullopt},
                                           {"0x10", std::nullopt},
                                           {"1e-400", 0.0}}) {
        EXPECT_EQ(sm::parse_trimmed_number(c.text), c.value) << c.text;
    }
    // Values too large for a double read as infinity, like the word itself. NaN is unequal to
    // itself, so it cannot be a row of the table above and needs isnan.
    EXPECT_TRUE(std::isinf(*sm::parse_trimmed_number("inf")));
    EXPECT_TRUE(std::isinf(*sm::parse_trimmed_number("1e400")));
    EXPECT_TRUE(std::isnan(*sm::parse_trimmed_number("NaN")));
}

// The no-break space separates words like a plain blank, and a run of blanks makes no empty
// pieces. Lines differ: an empty line in the middle is kept, a carriage return before the line
// feed goes, and the final line feed starts no further line.
TEST(SysmonText, SplittingAtWhiteSpaceRuns) {
    EXPECT_EQ(sm::split_white_space("  a \t b\u00a0c\n"), (std::vector<std::string_view>{"a", "b", "c"}));
    EXPECT_TRUE(sm::split_white_space(" \t ").empty());
    EXPECT_EQ(sm::split_lines("a\r\nb\n\nc\n"), (std::vector<std::string_view>{"a", "b", "", "c"}));
}

// 12.3 has no exact float, so widening shows the digits of the nearest one instead of 12.3. JSON
// has no NaN or infinity, and such readings are sent as null.
TEST(SysmonText, FiguresWidenSinglePrecisionAndNullNonFinite) {
    EXPECT_EQ(sm::float_figure(12.3f).dump(), "12.300000190734863");
    EXPECT_TRUE(sm::float_figure(std::numeric_limits<float>::quiet_NaN()).is_null());
    EXPECT_TRUE(sm::float_figure(std::numeric_limits<float>::infinity()).is_null());
}

// ---------------------------------------------------------------- processors and memory

TEST(SysmonCpu, PhysicalCores) {
    // Two packages of one core each, two threads per core.
    std::string threads;
    // The division by two gives the physical ids 0, 0, 1, 1 while the core id stays 0. The
    // distinct pairs are (0, 0) and (1, 0), hence two cores from four threads. Counting core ids
    // alone would give one.
    for (int i = 0; i < 4; ++i) {
        threads += "processor\t: " + std::to_string(i) + "\nmodel name\t: X\nphysical id\t: " + std::to_string(i / 2) +
                   "\ncore id\t\t: 0\n\n";
    }
    EXPECT_EQ(sm::count_physical_cores(threads), 2u);
    // Blocks without ids each count as a core, so three processors give 3, even though the last
    // block has no line feed after it.
    EXPECT_EQ(sm::count_physical_cores("processor : 0\nBogoMIPS : 1\n\nprocessor : 1\n\nprocessor : 2"), 3u);
    // A block with a core id but no physical id counts as its processor.
    EXPECT_EQ(sm::count_physical_cores("processor : 0\ncore id : 0\n\nprocessor : 1\ncore id : 0\n"), 2u);
    EXPECT_EQ(sm::count_physical_cores(""), 0u);

    // The first value found wins: the later "model name : B" does not replace Brand A. The rate
    // loses its fraction, so 2399.998 becomes 2399 and is not rounded up.
    sm::CpuInfo info =
        sm::parse_cpu_info("processor : 0\nmodel name : Brand A\ncpu MHz : 2399.998\n\nmodel name : B\n");
    EXPECT_EQ(info.brand, "Brand A");
    EXPECT_EQ(info.mhz, 2399u);
    // Rates no 64-bit count holds are absent (found by fuzzing: the cast was undefined).
    for (const char* rate : {"18446744073709551616", "1444444444444444444444.5", "1e300", "inf", "nan", "-1"}) {
        EXPECT_EQ(sm::parse_cpu_info(std::string("cpu MHz : ") + rate + "\n").mhz, std::nullopt) << rate;
    }
    // The largest double below 2 to the 64th, namely 2 to the 64th minus 2048. It still fits, so
    // the range check must not refuse it.
    EXPECT_EQ(sm::parse_cpu_info("cpu MHz : 18446744073709549568\n").mhz, 18446744073709549568u);
}

// A first argument other than zero is returned unchanged, 3000 here despite a core at 1000. Zero
// means falling back to the core rates, and an empty list of these must give 0 without a division
// by zero.
TEST(SysmonCpu, SnapshotMhz) {
    EXPECT_EQ(sm::snapshot_mhz(0, {1000, 1000, 1001}), 1000u);
    EXPECT_EQ(sm::snapshot_mhz(0, {0, 0}), 0u);
    EXPECT_EQ(sm::snapshot_mhz(0, {}), 0u);
    EXPECT_EQ(sm::snapshot_mhz(3000, {1000}), 3000u);
}

// Builds a /proc/stat for two equal cores, with the aggregate line holding twice the ticks of
// each. In that format the first number is user time and the fourth is idle time; the other
// columns stay 0, so usage is busy over busy plus idle.
std::string stat_text(std::uint64_t busy, std::uint64_t idle) {
    std::string line = std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\n";
    return "cpu  " + std::to_string(2 * busy) + " 0 0 " + std::to_string(2 * idle) + " 0 0 0 0 0 0\ncpu0 " + line +
           "cpu1 " + line + "intr 1\nbtime 1700000000\n";
}

TEST(SysmonCpu, UsageIsReReadOnlyAfter200Milliseconds) {
    Tree tree;
    tree.write("/proc/stat", stat_text(100, 100));
    tree.write("/proc/cpuinfo", "processor : 0\ncpu MHz : 1200.5\n\nprocessor : 1\n");
    tree.write("/sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "2400000\n");
    // The reader gets its time from a lambda that returns this variable by reference. Changing
    // `now` moves its clock, so the test can stand on either side of the 200 ms limit without
    // sleeping.
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    sm::SystemReader reader(tree.root(), [&] { return now; });
    reader.refresh_processors();
    EXPECT_EQ(reader.cpu_count(), 2u);
    // Processor 0 has no cpufreq file and takes its rate from cpuinfo, 1200.5 cut to 1200.
    // Processor 1 has one, in kHz, so 2400000 becomes 2400.
    EXPECT_EQ(reader.core_mhz(), (std::vector<std::uint64_t>{1200, 2400}));
    // Usage is the difference between two readings, so the first one can only give 0.
    EXPECT_EQ(reader.usage(), 0.0f);

    // 150 busy of 200 ticks, but only 200 ms later: no re-read.
    tree.write("/proc/stat", stat_text(250, 150));
    // At exactly 200 ms the old figure stays; one millisecond more lets the next refresh read the
    // file.
    now += 200ms;
    reader.refresh_processors();
    EXPECT_EQ(reader.usage(), 0.0f);
    now += 1ms;
    reader.refresh_processors();
    // Each core went from 100 busy and 100 idle ticks to 250 and 150: 150 of 200 ticks, or 75
    // percent. The aggregate doubles both numbers and gives the same share.
    EXPECT_FLOAT_EQ(reader.usage(), 75.0f);
    EXPECT_EQ(reader.core_usages(), (std::vector<float>{75.0f, 75.0f}));

    // The process refresh re-reads the aggregate only.
    tree.write("/proc/stat", stat_text(250, 250));
    // Only idle time grew, by 100 ticks per core, so the aggregate falls to 0. The core figures
    // stay at 75 although the file's core lines moved as well.
    now += 1s;
    reader.refresh_processes();
    EXPECT_FLOAT_EQ(reader.usage(), 0.0f);
    EXPECT_EQ(reader.core_usages(), (std::vector<float>{75.0f, 75.0f}));
}

TEST(SysmonCpu, CoresKeepTheirProcessorNumbers) {
    // Processor 1 is offline: /proc/stat skips it, its cpufreq folder stays.
    Tree tree;
    // Writes a stat text with lines for processors 0 and 2 only, each with 500 idle ticks, so only
    // the busy ticks vary.
    auto stat = [](std::uint64_t busy0, std::uint64_t busy2) {
        return "cpu  " + std::to_string(busy0 + busy2) + " 0 0 1000 0 0 0 0 0 0\ncpu0 " + std::to_string(busy0) +
               " 0 0 500 0 0 0 0 0 0\ncpu2 " + std::to_string(busy2) + " 0 0 500 0 0 0 0 0 0\nbtime 1\n";
    };
    tree.write("/proc/stat", stat(100, 400));
    tree.write("/proc/cpuinfo", "processor : 0\ncpu MHz : 1.0\n");
    tree.write("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "1000000\n");
    tree.write("/sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "2000000\n");
    tree.write("/sys/devices/system/cpu/cpu2/cpufreq/scaling_cur_freq", "3000000\n");
    std::vector<std::uint32_t> numbers;
    // Binding the loop to `cores` keeps the whole temporary result alive until the loop ends. The
    // list must carry the numbers from the file, 0 and 2, and not the positions 0 and 1.
    for (const sm::CoreTimes& core : sm::parse_proc_stat(stat(1, 2)).cores) numbers.push_back(core.processor);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 2}));

    auto now = std::chrono::steady_clock::time_point{} + 1h;
    sm::SystemReader reader(tree.root(), [&] { return now; });
    reader.refresh_processors();
    // The second core's rate comes from cpu2's folder. Going by position would pick cpu1's folder
    // and give 2000.
    EXPECT_EQ(reader.core_mhz(), (std::vector<std::uint64_t>{1000, 3000}));

    // Processor 0 goes offline too: processor 2 is measured against its own
    // last reading (50 busy of 100 ticks), not processor 0's (350 of 400).
    tree.write("/proc/stat", "cpu  550 0 0 1050 0 0 0 0 0 0\ncpu2 450 0 0 550 0 0 0 0 0 0\n");
    now += 1s;
    reader.refresh_processors();
    // The lists shrink along with the file: one core is left, so both hold a single entry, and
    // that entry belongs to processor 2.
    EXPECT_EQ(reader.core_usages(), std::vector<float>{50.0f});
    EXPECT_EQ(reader.core_mhz(), std::vector<std::uint64_t>{3000});
}

TEST(SysmonCpu, Memory) {
    // The kernel states kB and the figures are in bytes, so 1000 kB becomes 1000 * 1024 = 1024000.
    // The number of blanks after the colon must not matter.
    sm::Memory memory = sm::parse_meminfo(
        "MemTotal:       1000 kB\nMemFree: 5 kB\nMemAvailable:    400 kB\nSwapTotal: 10 kB\nSwapFree: 4 kB\n");
    EXPECT_EQ(memory.total, 1024000u);
    EXPECT_EQ(memory.available, 409600u);
    EXPECT_EQ(memory.swap_total, 10240u);
    EXPECT_EQ(memory.swap_free, 4096u);
}

// ---------------------------------------------------------------- operating system

TEST(SysmonOs, ReleaseFilesAndFallbacks) {
    // The long name is "Linux", the version and the name, joined by single blanks. Quotes around
    // values are removed, and PRETTY_NAME is not what ends up as the name.
    Tree quoted;
    quoted.write("/etc/os-release", "PRETTY_NAME=\"Ubuntu 24.04 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\n");
    json os = sm::os_identity(quoted.root());
    EXPECT_EQ(os["name"], "Ubuntu");
    EXPECT_EQ(os["version"], "24.04");
    EXPECT_EQ(os["long"], "Linux 24.04 Ubuntu");
    // The kernel text differs from machine to machine, so only its type is checked.
    EXPECT_TRUE(os["kernel"].is_string());

    // An os-release file that lacks name and version does not end the search; both then come from
    // lsb-release.
    Tree lsb;
    lsb.write("/etc/os-release", "ID=x\n");
    lsb.write("/etc/lsb-release", "DISTRIB_ID=Mint\nDISTRIB_RELEASE=21\n");
    os = sm::os_identity(lsb.root());
    EXPECT_EQ(os["name"], "Mint");
    EXPECT_EQ(os["version"], "21");

    // With neither file, name and version are null, yet the long text is still built around two
    // empty parts. That explains its two trailing blanks.
    Tree none;
    os = sm::os_identity(none.root());
    EXPECT_TRUE(os["name"].is_null());
    EXPECT_TRUE(os["version"].is_null());
    EXPECT_EQ(os["long"], "Linux  ");
}

// ---------------------------------------------------------------- network

TEST(SysmonNetwork, CountersRatesAndResets) {
    // Covers damaged counters: "123abc" yields its leading digits, while "x1" and a number too
    // long for 64 bits yield 0. A folder whose name is not valid UTF-8 is left out of the list.
    Tree tree;
    tree.write("/sys/class/net/eth0/statistics/rx_bytes", "123abc");
    tree.write("/sys/class/net/eth0/statistics/tx_bytes", "x1");
    tree.write("/sys/class/net/eth0/statistics/rx_packets", std::string(40, '9'));
    tree.folder("/sys/class/net/bad\xff");
    sm::Interfaces interfaces = sm::list_interfaces(tree.root());
    ASSERT_EQ(interfaces.size(), 1u);
    const sm::InterfaceCounters& eth0 = interfaces.at("eth0");
    EXPECT_EQ(eth0.rx_bytes.current, 123u);
    // Both values start out equal, so a rate taken right after listing is 0 and not the whole
    // total since boot.
    EXPECT_EQ(eth0.rx_bytes.previous, 123u);
    EXPECT_EQ(eth0.tx_bytes.current, 0u);
    EXPECT_EQ(eth0.rx_packets.current, 0u) << "30 nines do not fit 64 bits";

    // A rate is the byte difference over the seconds, cut to a whole number: 1000 / 1.5 = 666.67
    // gives 666. A result beyond 64 bits stays at the largest value instead of overflowing.
    EXPECT_EQ(sm::rate_per_second(50, 0.001), 50000u);
    EXPECT_EQ(sm::rate_per_second(1000, 1.5), 666u);
    EXPECT_EQ(sm::rate_per_second(1500, 1.5), 1000u);
    EXPECT_EQ(sm::rate_per_second(UINT64_MAX, 0.001), UINT64_MAX);
    auto start = std::chrono::steady_clock::time_point{};
    // Two samples at the same instant count as one millisecond apart, which keeps the rate from
    // being divided by zero.
    EXPECT_EQ(sm::sample_interval(start, start), 0.001);
    EXPECT_EQ(sm::sample_interval(start, start + 1500ms), 1.5);

    // The counter goes from 123 to 173; 50 bytes in 0.001 s make 50000 per second.
    tree.write("/sys/class/net/eth0/statistics/rx_bytes", "173\n");
    sm::reread_counters(tree.root(), interfaces);
    json record = sm::describe_interface(tree.root(), "eth0", interfaces.at("eth0"), 0.001);
    EXPECT_EQ(record["rx_per_s"], 50000u);
    EXPECT_EQ(record["rx_total"], 173u);
    // The counter falls from 173 to 7, as after a reset. Plain unsigned subtraction would wrap to
    // a huge rate, so the rate must be 0 while the total follows the new value. A counter file
    // that has gone reads as 0.
    tree.write("/sys/class/net/eth0/statistics/rx_bytes", "7\n");
    fs::remove_all(tree.path() + "/sys/class/net/eth0/statistics/tx_bytes");
    sm::reread_counters(tree.root(), interfaces);
    record = sm::describe_interface(tree.root(), "eth0", interfaces.at("eth0"), 1.0);
    EXPECT_EQ(record["rx_per_s"], 0u);
    EXPECT_EQ(record["rx_total"], 7u);
    EXPECT_EQ(record["tx_total"], 0u);
    // The keys come out sorted because the JSON library keeps objects in a map. The interface is
    // virtual here as this tree has no `device` entry for it.
    EXPECT_EQ(record.dump(), R"({"name":"eth0","rx_per_s":0,"rx_total":7,"tx_per_s":0,"tx_total":0,"virtual":true})");
}

TEST(SysmonNetwork, VirtualInterfaces) {
    Tree tree;
    tree.folder("/sys/devices/pci0000:00/net-card");
    // The link lies in the eth0 folder, so three steps up lead to /sys. The `gone` link is built
    // the same way, but its target does not exist.
    tree.link("/sys/class/net/eth0/device", "../../../devices/pci0000:00/net-card");
    tree.link("/sys/class/net/gone/device", "../../../devices/none");
    // Without a working device link an interface counts as virtual, as `lo`, `docker0` and `gone`
    // do. Names such as wg0, tun0, ppp0 and wwan0 are exceptions that count as real without a
    // device. That comparison heeds letter case, so WG0 is virtual.
    std::map<std::string, bool> expected{{"lo", true},    {"docker0", true}, {"wg0", false},
                                         {"tun0", false}, {"ppp0", false},   {"wwan0", false},
                                         {"WG0", true},   {"eth0", false},   {"gone", true}};
    for (const auto& [name, is_virtual] : expected) {
        EXPECT_EQ(sm::is_virtual_interface(tree.root(), name), is_virtual) << name;
    }
}

// ---------------------------------------------------------------- drives and sensors

TEST(SysmonDrives, MountEscapesAndSkipRules) {
    // The kernel writes blanks and backslashes in mount points as three octal digits: 040 is a
    // space, 011 a tab, 012 a line feed and 134 the backslash itself.
    EXPECT_EQ(sm::unescape_mount_point("/a\\040b\\011c\\012d\\134e"), "/a b\tc\nd\\e");
    // Each dropped row has its own reason: the file system type for proc and tmpfs, the mount
    // point for /sysroot and /run/user, the source for sunrpc. /run/media must survive the rule on
    // /run, since removable drives are mounted there. Leading blanks are ignored, and a line of
    // one word stays, with its other fields empty.
    std::string mounts =
        "/dev/vda1 / ext4 rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /mnt/t tmpfs rw 0 0\n"
        "/dev/vdb /sysroot ext4 rw 0 0\n"
        "/dev/vdc /run/user ext4 rw 0 0\n"
        "/dev/sdb1 /run/media/user/My\\040Stick vfat rw 0 0\n"
        "sunrpc /var/lib/nfs/rpc ext4 rw 0 0\n"
        "   /dev/vdd /data\\011tab xfs rw 0 0\n"
        "lonely\n";
    std::vector<std::string> kept;
    for (const sm::MountLine& line : sm::kept_mount_lines(mounts)) {
        kept.push_back(line.device + "|" + line.mount_point + "|" + line.file_system);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"/dev/vda1|/|ext4", "/dev/sdb1|/run/media/user/My Stick|vfat",
                                              "/dev/vdd|/data\ttab|xfs", "lonely||"}));
}

TEST(SysmonDrives, KindsFromRelativeLinks) {
    Tree tree;
    // The kernel's flag is 1 for spinning disks and 0 for others. Any other number is carried
    // along in the kind, as in Unknown(2), and a text that is no number reads as -1.
    tree.write("/sys/block/sda/queue/rotational", "1\n");
    tree.write("/sys/block/nvme0n1/queue/rotational", "0\n");
    tree.write("/sys/block/mmcblk0/queue/rotational", "2\n");
    tree.write("/sys/block/dm-0/queue/rotational", "0\n");
    tree.write("/sys/block/sdb/queue/rotational", "x\n");
    for (const char* device :
         {"/dev/sda1", "/dev/sda12", "/dev/nvme0n1p2", "/dev/mmcblk0p1", "/dev/dm-0", "/dev/sdb1"}) {
        // Empty files take the place of device nodes, so that the links below have something to
        // resolve to.
        tree.write(device, "");
    }
    tree.link("/dev/mapper/root", "../dm-0");
    tree.link("/dev/disk/by-id/usb-Stick_123-part1", "../../sdb1");
    tree.link("/dev/disk/by-id/ata-Disk-part1", "../../sda1");
    tree.link("/dev/disk/by-id/usb-dangling", "../../nothing");

    // A partition must be led back to its disk before the flag can be read: sda12 to sda, but
    // nvme0n1p2 to nvme0n1 and mmcblk0p1 to mmcblk0, where a `p` stands before the number. The
    // name dm-0 is no partition and stays whole. The mapper name is followed through its link to
    // dm-0.
    std::map<std::string, std::string> expected{{"/dev/sda1", "HDD"},        {"/dev/sda12", "HDD"},
                                                {"/dev/nvme0n1p2", "SSD"},   {"/dev/mmcblk0p1", "Unknown(2)"},
                                                {"/dev/mapper/root", "SSD"}, {"/dev/sdb1", "Unknown(-1)"},
                                                {"/dev/vdz9", "Unknown(-1)"}};
    for (const auto& [device, kind] : expected) {
        EXPECT_EQ(sm::drive_kind(tree.root(), device).text(), kind) << device;
    }
    // Only links whose names begin with `usb-` count, so the ata one adds nothing, and the
    // dangling usb link is skipped.
    EXPECT_EQ(sm::usb_devices(tree.root()), std::vector<std::string>{"/dev/sdb1"});

    // Only /media/stick gets a folder. Its sizes come from the real file system that holds the
    // temporary tree, so the test can only ask that the total is above zero.
    tree.write("/proc/mounts", "/dev/sdb1 /media/stick vfat rw 0 0\n/dev/sda1 /missing ext4 rw 0 0\n");
    tree.folder("/media/stick");
    auto drives = sm::list_drives(tree.root());
    ASSERT_EQ(drives.size(), 1u) << "a mount point without statistics is skipped";
    EXPECT_TRUE(drives[0].removable);
    EXPECT_GT(drives[0].total, 0u);
    json record = sm::drive_record(drives[0]);
    EXPECT_EQ(record["kind"], "Unknown(-1)");
    EXPECT_EQ(record["mount"], "/media/stick");
}

// Collects the records in a set because the order in which a folder lists its entries is not
// fixed.
std::set<std::string> sensor_lines(const std::vector<sm::SensorReading>& sensors) {
    std::set<std::string> lines;
    for (const auto& sensor : sensors) lines.insert(sm::sensor_record(sensor).dump());
    return lines;
}

TEST(SysmonSensors, HardwareMonitorTrees) {
    Tree tree;
    // Values are in thousandths of a degree: 500 gives 0.5 and the critical -1000 gives -1.0. With
    // neither a label nor a model, the file's own stem, temp1, completes the name.
    tree.write("/sys/class/hwmon/hwmon0/name", "acpitz\n");
    tree.write("/sys/class/hwmon/hwmon0/temp1_input", "500\n");
    tree.write("/sys/class/hwmon/hwmon0/temp1_crit", "-1000\n");
    tree.write("/sys/class/hwmon/hwmon1/name", "coretemp\n");
    // An input that cannot be read as a number still makes a sensor, with a null temperature. The
    // second sensor of this monitor has a label and a critical value but no input file, so it is
    // not listed at all.
    tree.write("/sys/class/hwmon/hwmon1/temp1_input", "text\n");
    tree.write("/sys/class/hwmon/hwmon1/temp1_label", "Package id 0\n");
    tree.write("/sys/class/hwmon/hwmon1/temp2_label", "Core 0\n");
    tree.write("/sys/class/hwmon/hwmon1/temp2_crit", "100000\n");
    tree.write("/sys/class/hwmon/hwmon2/name", "nvme\n");
    tree.write("/sys/class/hwmon/hwmon2/device/model", "Disk 1  \n");
    // The number in the file name may carry a plus. It is read as 3, so the label is taken from
    // temp3_label.
    tree.write("/sys/class/hwmon/hwmon2/temp+3_input", "40000\n");
    tree.write("/sys/class/hwmon/hwmon2/temp3_label", "Composite\n");
    tree.write("/sys/class/hwmon/hwmon2/temp4_input", "41000\n");
    tree.write("/sys/class/hwmon/hwmon3/name", "broken\n");
    tree.write("/sys/class/hwmon/hwmon3/temp1_input", "1000\n");
    // One input name without a number drops the whole monitor: its valid temp1 does not appear in
    // the expected set either.
    tree.write("/sys/class/hwmon/hwmon3/tempX_input", "1000\n");
    tree.write("/sys/class/hwmon/hwmon4", "a file, not a monitor");
    tree.write("/sys/class/hwmon/other/temp1_input", "1000\n");

    EXPECT_EQ(sensor_lines(sm::scan_sensors(tree.root())),
              (std::set<std::string>{
                  R"({"c":0.5,"critical":-1.0,"label":"acpitz temp1"})",
                  R"({"c":null,"critical":null,"label":"coretemp Package id 0"})",
                  R"({"c":40.0,"critical":null,"label":"nvme Composite Disk 1 temp3"})",
                  R"({"c":41.0,"critical":null,"label":"nvme Disk 1"})",
              }));
    Tree empty;
    EXPECT_TRUE(sm::scan_sensors(empty.root()).empty());
}

// ---------------------------------------------------------------- graphics adapters

TEST(SysmonGpu, NvidiaQueryLines) {
    // Columns follow the order of the query. Memory arrives in MiB and is sent in bytes: 1024 *
    // 1048576 = 1073741824. The encoder and decoder columns may be missing, but a line with only
    // seven columns is dropped, so four lines make three records.
    std::string output =
        "0, GeForce A, 45, 1024, 8192, 61, 550.1, 00000000:01:00.0, 3, 4\r\n"
        "1, GeForce B, [N/A], [N/A], 100, [N/A], 550.1, 00000000:02:00.0, 7\n"
        "2, GeForce C, 1, 1, 1, 1, 550.1, 00000000:03:00.0\n"
        "3, Seven, 1, 1, 1, 1, 550.1\n";
    json gpus = sm::nvidia_records(output);
    ASSERT_EQ(gpus.size(), 3u);
    EXPECT_EQ(gpus[0].dump(),
              R"({"ded_total":8589934592.0,"ded_used":1073741824.0,"driver":"550.1","engines":{"3D":45.0,)"
              R"("VideoDecode":4.0,"VideoEncode":3.0},"id":"nv0","location":"00000000:01:00.0",)"
              R"("name":"GeForce A","temp":61.0,"util":45.0,"vendor":"nvidia"})");
    // An unavailable load or memory figure becomes 0, but an unavailable temperature becomes null,
    // as 0 would look like a real reading.
    EXPECT_EQ(gpus[1]["util"], 0.0);
    EXPECT_EQ(gpus[1]["ded_used"], 0.0);
    EXPECT_TRUE(gpus[1]["temp"].is_null());
    EXPECT_EQ(gpus[1]["engines"]["VideoEncode"], 7.0);
    EXPECT_EQ(gpus[1]["engines"]["VideoDecode"], 0.0);
    EXPECT_EQ(gpus[2]["engines"]["VideoEncode"], 0.0);
}

// Pid 1234 runs on two adapters, with 10 and 30, and the larger figure is kept rather than their
// sum. Header lines, rows with dashes for the load and the row that breaks off early add nothing
// to `procs`.
TEST(SysmonGpu, ProcessUseKeepsTheLargest) {
    json procs = json::object();
    sm::merge_process_use(
        "# gpu        pid  type    sm   mem   enc   dec   command\n"
        "# Idx          #   C/G     %     %     %     %   name\n"
        "    0       1234     C    10     5     -     -   python\n"
        "    0          -     -     -     -     -     -   -\n"
        "    1       1234     C    30     5     -     -   python\n"
        "    1      +77       G     -     1     -     -   Xorg\n"
        "    1       88     G\n",
        procs);
    EXPECT_EQ(procs.dump(), R"({"1234":30.0})");
}

TEST(SysmonGpu, DrmCards) {
    Tree tree;
    // Builds a card as sysfs does: a folder with the device's files and a link to it from the drm
    // class. An empty `vendor` leaves the vendor file out.
    auto card = [&](const std::string& name, const std::string& vendor) {
        tree.folder("/sys/devices/pci/0000:0" + name);
        if (!vendor.empty()) tree.write("/sys/devices/pci/0000:0" + name + "/vendor", vendor + "\n");
        tree.link("/sys/class/drm/" + name + "/device", "../../../devices/pci/0000:0" + name);
    };
    card("card0", "0x1002");
    tree.write("/sys/devices/pci/0000:0card0/gpu_busy_percent", "12\n");
    tree.write("/sys/devices/pci/0000:0card0/mem_info_vram_used", "1000\n");
    tree.write("/sys/devices/pci/0000:0card0/mem_info_vram_total", "junk\n");
    tree.write("/sys/devices/pci/0000:0card0/hwmon/hwmon7/temp1_input", "45000\n");
    // Three of the four cards are expected back. card2 is left out by its vendor, 0x10de. card1
    // has no reading files and gets null figures, and card3 has no vendor file and gets the plain
    // name "GPU" with an empty vendor.
    card("card1", "0x8086");
    card("card2", "0x10de");
    card("card3", "");
    // Connector and render entries stand beside the cards in the same folder; neither may become a
    // record.
    tree.folder("/sys/class/drm/card1-HDMI-A-1");
    tree.folder("/sys/class/drm/renderD128");
    json gpus = sm::drm_records(tree.root());
    std::map<std::string, json> by_id;
    // Sorted by id first, because the folder's order is not fixed.
    for (const auto& gpu : gpus) by_id[gpu["id"]] = gpu;
    ASSERT_EQ(by_id.size(), 3u);
    // A busy percentage of 12 fills both the load and the 3D engine. A total that cannot be read
    // is null and does not spoil the other figures, and 45000 thousandths of a degree make 45.
    EXPECT_EQ(by_id["card0"].dump(),
              R"({"ded_total":null,"ded_used":1000.0,"engines":{"3D":12.0},"id":"card0","location":"0000:0card0",)"
              R"("name":"AMD Radeon","temp":45.0,"util":12.0,"vendor":"0x1002"})");
    EXPECT_EQ(by_id["card1"]["name"], "Intel Graphics");
    EXPECT_TRUE(by_id["card1"]["temp"].is_null());
    EXPECT_TRUE(by_id["card1"]["util"].is_null());
    EXPECT_EQ(by_id["card3"]["name"], "GPU");
    EXPECT_EQ(by_id["card3"]["vendor"], "");

    // A whole sample with a stand-in runner: the process query runs only
    // after an NVIDIA record.
    std::vector<std::vector<std::string>> calls;
    // Records the program and its arguments as one list and answers with no output. No NVIDIA
    // record can come from that, so exactly one call is expected.
    auto runner = [&](const std::string& program, const std::vector<std::string>& arguments) {
        std::vector<std::string> call{program};
        call.insert(call.end(), arguments.begin(), arguments.end());
        calls.push_back(call);
        return std::string();
    };
    json sample = sm::sample_gpus(tree.root(), runner);
    ASSERT_EQ(calls.size(), 1u);
    // Index 0 is the program, so the arguments start at 1. The column order here is the one that
    // the line reader relies on.
    EXPECT_EQ(calls[0][1],
              "--query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu,driver_version,"
              "pci.bus_id,utilization.encoder,utilization.decoder");
    EXPECT_EQ(calls[0][2], "--format=csv,noheader,nounits");
    EXPECT_EQ(sample["gpus"].size(), 3u);
    EXPECT_TRUE(sample["t"].is_number_unsigned());
}

// ---------------------------------------------------------------- processes

TEST(SysmonProcesses, AccountsNamesAndStatus) {
    // The first name for an id wins, so 0 is root and not toor. An entry needs a readable user id
    // and group id: "badgid" fails on the group, "short" ends before it, and 4294967296 is too
    // large for 32 bits. A leading plus is accepted.
    sm::Accounts accounts = sm::parse_accounts(
        "root:x:0:0:root:/root:/bin/sh\n"
        "toor:x:0:0::/:/bin/sh\n"
        "plus:x:+1000:+1000::/home/plus:/bin/sh\n"
        "badgid:x:1001:g::/:/bin/sh\n"
        "short:x:1002\n"
        "big:x:4294967296:0::/:\n");
    EXPECT_EQ(accounts, (sm::Accounts{{0, "root"}, {1000, "plus"}}));

    // Letter case matters for T and t: the first is stopped, the second falls under "other".
    std::map<char, std::string> letters{{'R', "running"}, {'S', "sleeping"}, {'I', "sleeping"}, {'T', "stopped"},
                                        {'Z', "zombie"},  {'X', "dead"},     {'x', "dead"},     {'D', "other"},
                                        {'t', "other"},   {'K', "other"},    {'W', "other"},    {'P', "other"}};
    for (const auto& [letter, text] : letters) EXPECT_EQ(sm::status_text(letter), text) << letter;

    // The kernel cuts a process name to 15 bytes. When a name has that length and the executable's
    // file name begins with it, the longer file name is used. Otherwise the kernel's name stays,
    // as for /usr/bin/other.
    sm::ProcessEntry entry;
    entry.name = "kelvo-system-mo";
    entry.exe = "/usr/bin/kelvo-system-monitor";
    EXPECT_EQ(sm::process_name(entry), "kelvo-system-monitor");
    entry.exe = "/usr/bin/other";
    EXPECT_EQ(sm::process_name(entry), "kelvo-system-mo");
    entry.name = "short";
    entry.exe = "/usr/bin/shorter";
    EXPECT_EQ(sm::process_name(entry), "short") << "names under 15 bytes stay";
}

TEST(SysmonProcesses, StatLines) {
    // A name may itself hold blanks and brackets, so it reaches to the last closing bracket and
    // the columns are counted from there. The processor time is the sum of user and system ticks,
    // 11 + 22 = 33.
    auto line = sm::parse_process_stat(
        "42 (a (b) c) S 7 42 42 0 -1 4194560 100 0 0 0 11 22 0 0 20 0 3 0 500 123456 78 18446744073709551615 1 1 0 0 "
        "0 0 0 0 0 0 0 0 17 0 0 0 0 0 0");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->name, "a (b) c");
    EXPECT_EQ(line->state, 'S');
    EXPECT_EQ(line->parent, 7u);
    EXPECT_EQ(line->cpu_ticks, 33u);
    EXPECT_EQ(line->threads, 3u);
    EXPECT_EQ(line->start_ticks, 500u);
    EXPECT_EQ(line->virtual_bytes, 123456u);
    EXPECT_EQ(line->resident_pages, 78u);
    // A line that breaks off after the parent has too few columns and gives no entry, not one
    // filled with zeros.
    EXPECT_FALSE(sm::parse_process_stat("42 (x) S 1"));
    EXPECT_EQ(sm::parse_process_io("rchar: 5\nread_bytes: 4096\nwrite_bytes: 8192\n"), std::make_pair(4096ul, 8192ul));
    // The line holds four user ids; the first one, the real id, is used.
    EXPECT_EQ(sm::parse_status_uid("Name:\tx\nUid:\t1000\t1000\t1000\t1000\n"), 1000u);
    // The group is found by its label, not by position, so the similar Ngid, Pid and PPid lines
    // must not be taken for it. Values outside 32 bits, including -1, count as no group.
    std::map<std::string, std::optional<std::uint32_t>> groups{
        {"Name:\tx\nUmask:\t0022\nState:\tS\nTgid:\t4242\nNgid:\t0\nPid:\t4250\nPPid:\t1\n", 4242},
        {"Tgid:\t4294967296\n", std::nullopt},
        {"Tgid:\t-1\n", std::nullopt},
        {"Pid:\t4250\n", std::nullopt}};
    for (const auto& [text, group] : groups) EXPECT_EQ(sm::parse_status_thread_group(text), group) << text;
}

TEST(SysmonProcesses, ListingIsValidJsonWithoutThreads) {
    sm::ProcessTable table;
    sm::ProcessEntry process;
    process.pid = 10;
    // The byte \xff, like \xfe in the command line, is not valid UTF-8, which JSON requires. Each
    // becomes the replacement character, seen below as ef bf bd.
    process.name = "bad\xff name";
    process.command_line = {"/bin/x", "--flag", "\xfe"};
    process.user_id = 0;
    process.state = 'R';
    process.cpu_percent = 50.0f;
    table[10] = process;
    sm::ProcessEntry thread;
    thread.pid = 11;
    thread.thread = true;
    table[11] = thread;
    // The usage is divided by the processor count: 50 percent of one processor is 12.5 percent of
    // four. The thread's entry must not appear in the listing.
    std::string reply = sm::processes_reply(table, {{0, "root"}}, 4, 77);
    json parsed = json::parse(reply);
    ASSERT_EQ(parsed["processes"].size(), 1u);
    EXPECT_EQ(parsed["self"], 77);
    EXPECT_EQ(parsed["processes"][0].dump(),
              "{\"cmd\":\"/bin/x --flag \xef\xbf\xbd\",\"cpu\":12.5,\"exe\":null,\"mem\":0,\"name\":\"bad\xef\xbf\xbd "
              "name\",\"pid\":10,\"ppid\":null,\"read\":0,\"run\":0,\"start\":0,\"status\":\"running\",\"user\":"
              "\"root\",\"vmem\":0,\"written\":0}");
    EXPECT_NE(reply.find("\"cpu\":12.5,"), std::string::npos);
    // With a count of 0 the result must still be 0.0; dividing 0 by 0 would give NaN. The raw text
    // is searched so that the decimal point is checked as well.
    table[10].cpu_percent = 0;
    EXPECT_NE(sm::processes_reply(table, {}, 0, 77).find("\"cpu\":0.0,"), std::string::npos);
}

// Writes one stat line with `ticks` as user time and system time 0. The numbers 8192 and 2 near
// the end are the virtual size in bytes and the resident pages.
std::string process_stat(int pid, const std::string& name, int parent, int threads, int start, int ticks) {
    return std::to_string(pid) + " (" + name + ") S " + std::to_string(parent) + " 0 0 0 -1 0 0 0 0 0 " +
           std::to_string(ticks) + " 0 0 0 20 0 " + std::to_string(threads) + " 0 " + std::to_string(start) +
           " 8192 2 0\n";
}

TEST(SysmonProcesses, TableFromAFixtureTree) {
    Tree tree;
    tree.write("/proc/uptime", "1000.50 10.0\n");
    tree.write("/proc/stat", stat_text(100, 100));
    tree.write("/proc/42/stat", process_stat(42, "worker", 1, 2, 500, 10));
    tree.write("/proc/42/status", "Name:\tworker\nUid:\t1000\t1000\t1000\t1000\n");
    // The length is given because the arguments are separated by NUL bytes; without it the text
    // would end after "worker".
    tree.write("/proc/42/cmdline", std::string("worker\0--fast\0", 14));
    tree.write("/proc/42/io", "read_bytes: 100\nwrite_bytes: 50\n");
    // A process lists itself among its tasks. Only the task whose number differs from the process,
    // 43, becomes a thread entry.
    tree.folder("/proc/42/task/42");
    tree.folder("/proc/42/task/43");
    tree.write("/proc/44/stat", process_stat(44, "piped", 42, 1, 600, 0));
    // Special files where the sources are expected must not hold the reader.
    ASSERT_EQ(::mkfifo((tree.path() + "/proc/44/cmdline").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((tree.path() + "/proc/44/io").c_str(), 0600), 0);
    tree.folder("/proc/self");
    // Breaks off inside the name, so no entry is made for 45, and the `self` folder is skipped
    // because its name is no number.
    tree.write("/proc/45/stat", "45 (truncated");
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    sm::SystemReader reader(tree.root(), [&] { return now; });
    reader.refresh_full();

    const sm::ProcessTable& table = reader.processes();
    EXPECT_EQ(table.size(), 3u) << "42, its thread 43 and 44";
    EXPECT_EQ(reader.process_count(), 2u);
    EXPECT_TRUE(table.at(43).thread);
    EXPECT_EQ(table.at(43).owner, 42u);
    EXPECT_FALSE(table.at(43).parent) << "a thread is nobody's child: tree kills never list it";
    const sm::ProcessEntry& worker = table.at(42);
    EXPECT_EQ(worker.command_line, (std::vector<std::string>{"worker", "--fast"}));
    EXPECT_EQ(worker.user_id, 1000u);
    EXPECT_EQ(worker.parent, 1u);
    // The stat line counts pages, so the expected size depends on the page size of the machine
    // that runs the test.
    EXPECT_EQ(worker.resident_bytes, 2u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_TRUE(table.at(44).command_line.empty());

    // The same process keeps what set-up read; its counters move.
    tree.write("/proc/42/io", "read_bytes: 160\nwrite_bytes: 50\n");
    now += 1s;
    reader.refresh_processes();
    EXPECT_EQ(reader.processes().at(42).command_line.size(), 2u);
    EXPECT_EQ(reader.processes().at(42).read_delta, 60u);

    // Pid 42 now belongs to a later process: nothing of the old one stays.
    tree.write("/proc/42/stat", process_stat(42, "newcomer", 1, 1, 900, 5000));
    tree.write("/proc/42/io", "read_bytes: 9000\nwrite_bytes: 9000\n");
    now += 1s;
    reader.refresh_processes();
    json listing = json::parse(sm::processes_reply(reader.processes(), {{1000, "user"}}, 1, 1));
    std::map<std::uint32_t, json> by_pid;
    for (const auto& record : listing["processes"]) by_pid[record["pid"]] = record;
    ASSERT_TRUE(by_pid.contains(42));
    // The tree still holds the old command line and status file, yet command and user stay empty,
    // because this refresh does not read them for a new process. Its 5000 ticks and 9000 bytes
    // count as a starting point, so usage and read rate are 0.
    EXPECT_EQ(by_pid[42]["name"], "newcomer");
    EXPECT_EQ(by_pid[42]["cmd"], "");
    EXPECT_TRUE(by_pid[42]["user"].is_null());
    EXPECT_EQ(by_pid[42]["cpu"], 0.0);
    EXPECT_EQ(by_pid[42]["read"], 0);
    EXPECT_FALSE(reader.processes().contains(43)) << "the old process's thread is gone";
}

sm::ProcessTable family_table() {
    // 100 has children 101 and 102; 101 has 103; 104 is unrelated; 105 is a
    // thread; the shell (200) is a child of 102.
    sm::ProcessTable table;
    // Leaves every other field at its default; the kill rules tested with this table look at ids,
    // parents and threads.
    auto add = [&](std::uint32_t pid, std::optional<std::uint32_t> parent) {
        sm::ProcessEntry entry;
        entry.pid = pid;
        entry.parent = parent;
        table[pid] = entry;
    };
    add(100, 1);
    add(101, 100);
    add(102, 100);
    add(103, 101);
    add(104, 1);
    add(200, 102);
    // 201 lies below the shell, so leaving the shell out of a tree must leave out what hangs under
    // it as well.
    add(201, 200);
    table[105].pid = 105;
    table[105].thread = true;
    return table;
}

// record_signal has the same parameters as kill() and so has no room for a place to write to. Each
// test must therefore clear this list before it sends.
std::vector<std::pair<pid_t, int>> sent_signals;
// The pid whose SIGTERM is to fail; 0 means that no one refuses.
int refusing_term = 0;
// Takes the place of kill(), so no real process is touched. It notes the signal even when it then
// reports a failure.
int record_signal(pid_t pid, int signal) {
    sent_signals.emplace_back(pid, signal);
    return signal == SIGTERM && pid == refusing_term ? -1 : 0;
}

TEST(SysmonKill, TreeOrderAndTheShellLeftOut) {
    sm::ProcessTable table = family_table();
    // The list goes level by level: the target, its children, then the grandchild. Neither the
    // shell 200 nor its child 201 is in it, although both lie below 100. The order of 101 and 102
    // is left open, hence the set.
    auto list = sm::kill_list(table, 100, true, 200);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], 100u);
    EXPECT_EQ(std::set<std::uint32_t>(list.begin() + 1, list.begin() + 3), (std::set<std::uint32_t>{101, 102}));
    EXPECT_EQ(list[3], 103u);
    EXPECT_EQ(sm::kill_list(table, 100, false, 200), std::vector<std::uint32_t>{100});

    // The list is worked off from its end, so children are asked before their parents. Process 102
    // refuses SIGTERM and is sent SIGKILL as well, which makes five signals for four processes,
    // and it still counts as ended.
    sent_signals.clear();
    refusing_term = 102;
    sm::KillCount count = sm::end_processes(table, list, record_signal);
    EXPECT_EQ(count.asked, 4u);
    EXPECT_EQ(count.ended, 4u);
    ASSERT_EQ(sent_signals.size(), 5u);
    EXPECT_EQ(sent_signals.front(), std::make_pair(pid_t{103}, SIGTERM)) << "grandchild first";
    EXPECT_EQ(sent_signals.back(), std::make_pair(pid_t{100}, SIGTERM)) << "target last";
    EXPECT_NE(std::find(sent_signals.begin(), sent_signals.end(), std::make_pair(pid_t{102}, SIGKILL)),
              sent_signals.end());
}

TEST(SysmonKill, RefusalsAndTheSignalGuard) {
    sm::ProcessTable table = family_table();
    // Refused are the low system ids, the shell itself (200) and the shell's parent (102), whose
    // end could take the shell along.
    for (std::uint32_t pid : {0u, 1u, 4u, 200u, 102u}) {
        auto refused = sm::check_kill_target(table, pid, 200);
        ASSERT_FALSE(refused) << pid;
        EXPECT_EQ(refused.error(), "this process cannot be ended");
    }
    // Pid 5 is not in the table and still passes: this check only refuses protected ids, it does
    // not ask whether the process exists.
    EXPECT_TRUE(sm::check_kill_target(table, 5, 200));
    EXPECT_TRUE(sm::check_kill_target(table, 102, 999)) << "unknown shell: no parent to protect";

    // kill() reads 0 and negative numbers as whole process groups, and -1 as every process it may
    // reach. 2147483648 and above would turn negative in a pid_t, so the largest accepted id is
    // 2147483647.
    EXPECT_FALSE(sm::signal_target(0));
    EXPECT_FALSE(sm::signal_target(2147483648u));
    EXPECT_FALSE(sm::signal_target(4294967295u));
    EXPECT_EQ(sm::signal_target(2147483647u), 2147483647);

    // Even a table that held such ids never hands kill() a value of 0 or less.
    for (std::uint32_t pid : {4294967295u, 2147483648u, 3000000000u}) table[pid].pid = pid;
    // 999 is the one id here that is not in the table. It counts as asked for, but gets no signal,
    // just like the ids that are too large.
    for (std::uint32_t pid : {4294967295u, 2147483648u, 3000000000u, 999u}) {
        sent_signals.clear();
        sm::KillCount count = sm::end_processes(table, {pid}, record_signal);
        EXPECT_EQ(count.asked, 1u);
        EXPECT_EQ(count.ended, 0u);
        EXPECT_TRUE(sent_signals.empty()) << pid;
    }
}

TEST(SysmonKill, AThreadStandsForItsProcess) {
    // Threads of the shell (200), of its parent (102), of pid 1 and of an
    // ordinary process (101, whose child is 103).
    sm::ProcessTable table = family_table();
    // Adds the threads as pairs of thread and owner, with no parent, as the process table holds
    // them.
    for (auto [thread, owner] : {std::pair{210u, 200u}, {120u, 102u}, {11u, 1u}, {130u, 101u}}) {
        table[thread].pid = thread;
        table[thread].thread = true;
        table[thread].owner = owner;
    }
    using Signals = std::vector<std::pair<pid_t, int>>;
    // One request to end an id, with the signals that must follow in this order.
    struct Case {
        std::uint32_t id;
        bool tree;
        std::optional<Signals> sent;  // nothing: refused
    };
    std::vector<Case> cases{
        {210, false, std::nullopt},
        {210, true, std::nullopt},
        {120, false, std::nullopt},
        {120, true, std::nullopt},
        {11, false, std::nullopt},
        {11, true, std::nullopt},
        {130, false, Signals{{101, SIGTERM}}},
        {130, true, Signals{{103, SIGTERM}, {101, SIGTERM}}},
        // Threads have no parent: the tree of 100 holds its processes only.
        {100, true, Signals{{103, SIGTERM}, {102, SIGTERM}, {101, SIGTERM}, {100, SIGTERM}}},
    };
    refusing_term = 0;
    for (const Case& c : cases) {
        std::string name = std::to_string(c.id) + (c.tree ? " tree" : "");
        sent_signals.clear();
        // The rules apply to the owner, so thread 210 is refused like the shell it belongs to. For
        // thread 130 the signal goes to process 101, and with `tree` set its child 103 is
        // signalled first.
        auto count = sm::end_target(table, c.id, c.tree, 200, record_signal);
        if (!c.sent) {
            ASSERT_FALSE(count) << name;
            EXPECT_EQ(count.error(), "this process cannot be ended") << name;
            EXPECT_TRUE(sent_signals.empty()) << name;
            continue;
        }
        ASSERT_TRUE(count) << name << ": " << count.error();
        Signals sent = sent_signals;
        // Only the grandchild at the front and the target at the back have fixed places. The two
        // children between them are sorted from high to low to match the row.
        if (c.id == 100) std::sort(sent.begin() + 1, sent.begin() + 3, std::greater<>());
        EXPECT_EQ(sent, *c.sent) << name;
        EXPECT_EQ(count->asked, c.sent->size()) << name;
        EXPECT_EQ(count->ended, c.sent->size()) << name;
    }
}

TEST(SysmonPriority, LevelsAndRefusals) {
    // An unknown level, which includes one in the wrong letter case, falls back to the normal
    // value of 0 and is not an error.
    std::map<std::string, std::string> levels{{"high", "-10"},      {"above", "-5"}, {"below", "5"}, {"low", "15"},
                                              {"efficiency", "15"}, {"normal", "0"}, {"High", "0"},  {"", "0"}};
    for (const auto& [level, nice] : levels) EXPECT_EQ(sm::nice_value(level), nice) << level;

    // The shell is 1234. Ids that are no process on this machine: renice
    // runs for those not refused, and fails.
    std::map<std::uint32_t, std::string> statuses{
        {4000001, "Name:\tgmain\nTgid:\t1234\nPid:\t4000001\n"},
        {4000002, "Name:\tsd-worker\nTgid:\t1\nPid:\t4000002\n"},
        {4000003, "Tgid:\t4\n"},
        {4000004, "Name:\tworker\nTgid:\t4000000\nPid:\t4000004\n"},
        {4000005, "Tgid:\t5\n"},
        {4000006, "Name:\tno group line\n"},
        {0, "Tgid:\t777\n"},
    };
    // Notes which ids were looked up, so that the test can tell a refusal made at once from one
    // made after reading the status.
    std::vector<std::uint32_t> read;
    sm::StatusReader reader = [&](std::uint32_t pid) -> std::optional<std::string> {
        read.push_back(pid);
        auto found = statuses.find(pid);
        if (found == statuses.end()) return std::nullopt;
        return found->second;
    };
    // A thread is judged by the process in its Tgid line: the shell, 1 and 4 are refused, while
    // 4000000 and 5 go on to renice. An id with no group line, or with no status at all (4000007),
    // goes on as well.
    std::map<std::uint32_t, std::string> expected{
        {0, "not allowed"},
        {4, "not allowed"},
        {1234, "not allowed"},
        {4000001, "not allowed"},
        {4000002, "not allowed"},
        {4000003, "not allowed"},
        {4000004, "could not change the priority (more rights needed)"},
        {4000005, "could not change the priority (more rights needed)"},
        {4000006, "could not change the priority (more rights needed)"},
        {4000007, "could not change the priority (more rights needed)"},
    };
    for (const auto& [pid, text] : expected) {
        read.clear();
        auto answer = sm::change_priority(pid, "low", 1234, reader);
        ASSERT_FALSE(answer) << pid;
        EXPECT_EQ(answer.error(), text) << pid;
        // Ids below 5 and the shell itself are refused without a look at the status. The text
        // stored for 0 must therefore never be asked for.
        EXPECT_EQ(read.empty(), pid < 5 || pid == 1234) << pid;
    }
}

// A second thread of this test process, running until destroyed.
class SpareThread {
public:
    // Waits until the worker has stored its id; otherwise id() could still return 0.
    SpareThread() {
        while (id_ == 0) std::this_thread::sleep_for(1ms);
    }
    // The flag must be set before join(), because the worker loops until it sees it.
    ~SpareThread() {
        stop_ = true;
        worker_.join();
    }
    std::uint32_t id() const { return static_cast<std::uint32_t>(id_.load()); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<pid_t> id_{0};
    // Declared last on purpose: the thread starts while the object is being built and uses both
    // members above at once, so they must already exist.
    std::thread worker_{[this] {
        id_ = ::gettid();
        while (!stop_) std::this_thread::sleep_for(5ms);
    }};
};

// A child "sleep 30" of this test process.
pid_t start_sleeper() {
    // The child is a copy of a program that may have several threads, so it does nothing but exec.
    // If that fails, _exit leaves without running the test program's own exit steps. The caller
    // has to end the child and wait for it.
    pid_t child = ::fork();
    if (child == 0) {
        ::execlp("sleep", "sleep", "30", nullptr);
        ::_exit(127);
    }
    return child;
}

TEST(SysmonPriority, ThreadsOfTheShellThroughProc) {
    // A thread of this process, which plays the shell, is refused by its
    // "Tgid:" in /proc; a child of it is reniced.
    auto self = static_cast<std::uint32_t>(::getpid());
    {
        SpareThread thread;
        // Linux keeps a nice value for each thread, so this reads the thread's own value and would
        // show a change made in spite of the refusal.
        int nice_before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread.id()));
        auto refused = sm::change_priority(thread.id(), "low", self, sm::read_proc_status);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "not allowed");
        EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(thread.id())), nice_before);
    }

    // A nice value survives exec, so it does not matter whether the child is already running sleep
    // when its priority is changed.
    pid_t child = start_sleeper();
    auto changed = sm::change_priority(static_cast<std::uint32_t>(child), "low", self, sm::read_proc_status);
    // Without rights, a nice value can only go up.
    if (::getpriority(PRIO_PROCESS, 0) <= 15 || ::geteuid() == 0) {
        EXPECT_TRUE(changed) << changed.error();
        EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(child)), 15);
    } else {
        EXPECT_FALSE(changed);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// ---------------------------------------------------------------- services, start-up, windows, running

TEST(SysmonLists, ServiceLines) {
    // The first four columns are cut at runs of blanks and the rest is the description, joined
    // again with single blanks. Four columns are enough and leave the description empty; a line
    // with three is dropped.
    json reply = sm::services_reply(
        "ssh.service   loaded active   running OpenBSD   Secure Shell server\n"
        "four.service loaded inactive dead\n"
        "three.service loaded active\n"
        "\n");
    EXPECT_EQ(reply.dump(),
              R"({"services":[{"DisplayName":"OpenBSD Secure Shell server","Name":"ssh.service",)"
              R"("StartType":"loaded","Status":"active/running"},{"DisplayName":"","Name":"four.service",)"
              R"("StartType":"loaded","Status":"inactive/dead"}]})");
    EXPECT_EQ(sm::services_reply("").dump(), R"({"services":[]})");
}

TEST(SysmonLists, ProgramOutputWithinItsTimeBound) {
    const std::string line = "ssh.service loaded active running Secure Shell";
    EXPECT_EQ(sm::command_stdout("sh", {"-c", "echo '" + line + "'"}, 5s), line + "\n");
    // A program that has written a valid line and then hangs answers nothing,
    // once the bound has passed.
    auto start = std::chrono::steady_clock::now();
    // `exec` makes the sleep take the shell's place, so the program under the time bound is the
    // sleep itself and no further process keeps the output open.
    std::string output = sm::command_stdout("sh", {"-c", "echo '" + line + "'; exec sleep 14"}, 300ms);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(output, "");
    // The lower limit shows that the bound was waited for, with some room for the clock. The upper
    // one lies far below the 14 seconds of the sleep, so a call that waited for the program would
    // fail.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(sm::kProgramLimit, 10s);
}

TEST(SysmonLists, DesktopEntryValues) {
    // The first plain `Name=` wins. A translated key such as Name[de] is a different key, the
    // carriage return is not part of the value, and section headers are not heeded, so X is found
    // under [Other].
    std::string text = "[Desktop Entry]\r\nName[de]=Uhr\r\nName=Clock\r\nExec=clock %U\r\nName=Second\n[Other]\nX=1";
    EXPECT_EQ(sm::desktop_entry_value(text, "Name"), "Clock");
    EXPECT_EQ(sm::desktop_entry_value(text, "Exec"), "clock %U");
    EXPECT_EQ(sm::desktop_entry_value(text, "X"), "1");
    EXPECT_FALSE(sm::desktop_entry_value(text, "Hidden"));
    // Blanks around a value belong to it, which is why "true " in a Hidden line does not equal
    // "true".
    EXPECT_EQ(sm::desktop_entry_value("Name= spaced \n", "Name"), " spaced ");
    EXPECT_FALSE(sm::desktop_entry_value("Name[de]=Uhr\n", "Name"));
}

TEST(SysmonLists, StartupFolders) {
    Tree tree;
    std::string user = tree.path() + "/home/.config/autostart";
    std::string system = tree.path() + "/etc/xdg/autostart";
    // With no plain Name the file name without its ending is shown, here "clock". Only the exact
    // text "true" hides an entry, so "True" leaves it enabled.
    tree.write("/home/.config/autostart/clock.desktop", "Name[de]=Uhr\nExec=clock %U\nHidden=True\n");
    tree.write("/home/.config/autostart/hidden.desktop", "Name=Hidden one\nHidden=true\n");
    tree.write("/home/.config/autostart/spaced.desktop", "Name=Spaced\nHidden=true \n");
    // This file and the next two must not be listed: the ending is in capitals, is not the last
    // part of the name, or is all there is.
    tree.write("/home/.config/autostart/upper.DESKTOP", "Name=Upper\n");
    tree.write("/home/.config/autostart/backup.desktop.bak", "Name=Backup\n");
    tree.write("/home/.config/autostart/.desktop", "Name=Dot\n");
    tree.write("/home/.config/autostart/latin.desktop", "Name=Caf\xe9\n");
    tree.folder("/home/.config/autostart/folder.desktop");
    // A FIFO would hold the reader in open() if it were opened as a file.
    ASSERT_EQ(::mkfifo((user + "/pipe.desktop").c_str(), 0600), 0);
    tree.write("/etc/xdg/autostart/clock.desktop", "Name=System clock\n");
    // The folder in the middle does not exist and is passed over, and the folders after it are
    // still read.
    json reply = sm::startup_reply({user, tree.path() + "/nowhere", system});
    std::map<std::string, json> by_name;
    // Keyed by name and folder, since both folders hold a clock.desktop and the two entries must
    // stay apart.
    for (const auto& entry : reply["startup"])
        by_name[entry["Name"].get<std::string>() + "@" + entry["Location"].get<std::string>()] = entry;
    EXPECT_EQ(by_name.size(), 7u);
    EXPECT_EQ(by_name["clock@" + user].dump(),
              R"({"Command":"clock %U","Enabled":true,"Location":")" + user + R"(","Name":"clock"})");
    EXPECT_FALSE(by_name["Hidden one@" + user]["Enabled"]);
    EXPECT_TRUE(by_name["Spaced@" + user]["Enabled"]);
    EXPECT_TRUE(by_name["Spaced@" + user]["Command"].is_null());
    EXPECT_TRUE(by_name.contains("latin@" + user)) << "a file that is not UTF-8 reads as empty";
    EXPECT_TRUE(by_name.contains("folder@" + user));
    EXPECT_TRUE(by_name["pipe@" + user]["Command"].is_null()) << "a FIFO reads as empty, without waiting";
    EXPECT_TRUE(by_name.contains("System clock@" + system));
    EXPECT_EQ(reply["startup"].back()["Location"], system) << "the user's folder first";

    // With no home folder the path is built on an empty text and starts at the root.
    EXPECT_EQ(sm::autostart_folders(nullptr), (std::vector<std::string>{"/.config/autostart", "/etc/xdg/autostart"}));
    EXPECT_EQ(sm::autostart_folders("/home/u")[0], "/home/u/.config/autostart");
}

TEST(SysmonLists, WindowOwners) {
    // The third column is the owner's pid. 300 owns several windows but is listed once, "+400" is
    // read as 400, and a 0, a text that is no number and a short line add nothing.
    EXPECT_EQ(sm::window_pids("0x01 0 300 host A\n0x02 0 300 host B\n0x03  1  +400 host C\n0x04 0 300 host\n"
                              "0x05 -1 0 host Desktop\n0x06 0 x host\nshort line\n"),
              (std::vector<std::uint32_t>{300, 400}));
}

TEST(SysmonLists, RunningCommandLines) {
    for (const char* blank : {"", "   ", "\t\n"}) {
        auto refused = sm::run_command_line(blank);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "empty");
    }
    // The length keeps the NUL byte inside the text. A C string would end there, and sh would get
    // only part of the line, so the call is refused.
    auto nul = sm::run_command_line(std::string("echo a\0b", 8));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "nul byte found in provided data");

    Tree tree;
    std::string marker = tree.path() + "/ran";
    // The marker path is quoted inside the line. The line needs a pipe, two redirections and a `;`
    // to work, so running it without a shell could not produce the expected file.
    auto started = sm::run_command_line("  echo one | tr o O > '" + marker + "'; echo two >> '" + marker + "'  ");
    ASSERT_TRUE(started) << started.error();
    auto written = [&] {
        std::ifstream in(marker);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    // The call returns before the command has finished, so the file is polled for up to about
    // three seconds.
    for (int i = 0; i < 300 && written() != "One\ntwo\n"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(written(), "One\ntwo\n") << "the trimmed line runs through sh, pipe and all";
}

// ---------------------------------------------------------------- commands in this (mirvals) build

TEST(SysmonCommands, MissingStateBeforeTheGate) {
    // Stays empty on purpose, so a command that asks for its state finds none.
    webframe::StateRegistry registry;
    struct Case {
        const char* command;
        webframe::CommandBody body;
        const char* args;
        bool takes_state;
    };
    std::vector<Case> cases{
        {"sysmon_snapshot", sm::sysmon_snapshot, "{}", true},
        {"sysmon_processes", sm::sysmon_processes, "{}", true},
        {"sysmon_kill", sm::sysmon_kill, R"({"pid": 4294967295})", true},
        {"sysmon_gpus", sm::sysmon_gpus, "{}", true},
        {"sysmon_priority", sm::sysmon_priority, R"({"pid": 5, "level": "low"})", false},
        {"sysmon_services", sm::sysmon_services, "{}", false},
        {"sysmon_startup", sm::sysmon_startup, "{}", false},
        {"sysmon_app_windows", sm::sysmon_app_windows, "{}", false},
        {"sysmon_run", sm::sysmon_run, R"({"cmd": "touch /tmp/never"})", false},
    };
    for (const Case& c : cases) {
        webframe::Invoke call = kelvo::test::panel_page_call(c.command, c.args, &registry);
        // Calls the command's body directly, without the dispatcher. Commands that take the state
        // fail on the missing state first; the others get as far as the gate and are refused
        // there. Either way the valid arguments of sysmon_run and sysmon_priority must have no
        // effect.
        webframe::Reply reply = c.body(webframe::Request(call));
        ASSERT_FALSE(reply) << c.command;
        std::string expected = c.takes_state ? webframe::StateRegistry::not_managed_text("state", c.command)
                                             : "system monitor commands are only available in the System Monitor app";
        EXPECT_EQ(reply.error(), expected) << c.command;
    }
}

// ---------------------------------------------------------------- this machine

std::string file_text(const std::string& path) {
    // Reads to the end instead of asking for a size, since files in /proc report a size of 0. A
    // missing file gives an empty text, which the frequency check below relies on.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(SysmonLive, SnapshotAgreesWithProcAndSys) {
    auto state = sm::build_sysmon_state(sm::Root("/"));
    json snapshot;
    {
        // The snapshot function expects its caller to hold the state's lock.
        std::lock_guard lock(state->mutex);
        snapshot = sm::take_snapshot_locked(*state);
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : snapshot.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"cpu", "disks", "load", "memory", "networks", "os", "processes", "temps"}));

    std::size_t cores = 0;
    std::string btime;
    // Needs a name of its own: the lines are views into this text, and a temporary could be gone
    // while the loop still reads them.
    std::string stat = file_text("/proc/stat");
    for (auto line : sm::split_lines(stat)) {
        // The digit after "cpu" tells a processor's line from the aggregate line, and the length
        // test comes first so that index 3 exists.
        if (line.size() > 3 && line.substr(0, 3) == "cpu" && line[3] >= '0' && line[3] <= '9') ++cores;
        if (line.substr(0, 6) == "btime ") btime = std::string(line.substr(6));
    }
    EXPECT_EQ(snapshot["cpu"]["logical"], cores);
    EXPECT_EQ(snapshot["cpu"]["cores"].size(), cores);
    EXPECT_EQ(snapshot["cpu"]["physical"], sm::count_physical_cores(file_text("/proc/cpuinfo")));
    // Each processor's frequency: its cpufreq file, else the first "cpu MHz".
    std::optional<std::uint64_t> first_mhz;
    std::string first_brand;
    std::string cpuinfo = file_text("/proc/cpuinfo");
    for (auto line : sm::split_lines(cpuinfo)) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string key(line.substr(0, line.find_first_of("\t:")));
        std::string value(line.substr(colon + 1));
        value.erase(0, value.find_first_not_of(" \t"));
        if (key == "cpu MHz" && !first_mhz) first_mhz = static_cast<std::uint64_t>(std::stod(value));
        if (key == "model name" && first_brand.empty()) first_brand = value;
    }
    EXPECT_EQ(snapshot["cpu"]["brand"], first_brand);
    for (std::size_t i = 0; i < cores; ++i) {
        std::string frequency =
            file_text("/sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq/scaling_cur_freq");
        // The cpufreq file is in kHz, hence the division. Without such a file the first rate in
        // cpuinfo is expected, or 0 if there is none.
        std::uint64_t expected = frequency.empty() ? first_mhz.value_or(0) : std::stoull(frequency) / 1000;
        // Frequencies move between two reads; a wrong source or unit is far off.
        EXPECT_NEAR(snapshot["cpu"]["cores"][i]["mhz"].get<double>(), static_cast<double>(expected),
                    static_cast<double>(expected) / 2)
            << i;
    }
    EXPECT_EQ(snapshot["os"]["boot"].get<std::uint64_t>(), std::stoull(btime));
    std::uint64_t uptime = std::stoull(file_text("/proc/uptime"));
    // This uptime is read after the snapshot and can only be larger; two seconds are allowed for
    // the time between.
    EXPECT_LE(snapshot["os"]["uptime"].get<std::uint64_t>(), uptime);
    EXPECT_GE(snapshot["os"]["uptime"].get<std::uint64_t>() + 2, uptime);

    sm::Memory memory = sm::parse_meminfo(file_text("/proc/meminfo"));
    EXPECT_EQ(snapshot["memory"]["total"], memory.total);
    EXPECT_EQ(snapshot["memory"]["swap_total"], memory.swap_total);

    std::set<std::string> interfaces;
    for (const auto& entry : fs::directory_iterator("/sys/class/net")) interfaces.insert(entry.path().filename());
    std::set<std::string> listed;
    for (const auto& network : snapshot["networks"]) {
        listed.insert(network["name"]);
        bool has_device = fs::exists("/sys/class/net/" + network["name"].get<std::string>() + "/device");
        // Only this direction holds. An interface without a device is not always virtual, as the
        // wg0 and tun0 rows above show.
        if (has_device) {
            EXPECT_FALSE(network["virtual"]) << network;
        }
        if (network["name"] == "lo") {
            EXPECT_TRUE(network["virtual"]);
        }
    }
    EXPECT_EQ(listed, interfaces);

    std::size_t processes = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++processes;
    }
    // Processes start and end between the two counts, so a difference of up to 20 is accepted.
    EXPECT_NEAR(snapshot["processes"].get<double>(), static_cast<double>(processes), 20.0);
    EXPECT_EQ(snapshot["temps"].size(), sm::scan_sensors(sm::Root("/")).size());
    EXPECT_EQ(snapshot["load"].size(), 3u);
}

TEST(SysmonLive, ProcessTableKnowsThreadsAndLateProcesses) {
    auto state = sm::build_sysmon_state(sm::Root("/"));
    // A thread of this test and a child started after set-up.
    SpareThread thread;
    // Started after the state was built, so the table can learn of the child only through the
    // refresh below. The pause that follows gives it time to become "sleep"; until then it would
    // carry the test program's name.
    pid_t child = start_sleeper();
    std::this_thread::sleep_for(50ms);
    // Held to the end of the test, because `table` refers into the reader that the lock guards.
    std::lock_guard lock(state->mutex);
    state->reader.refresh_processes();
    const sm::ProcessTable& table = state->reader.processes();
    ASSERT_TRUE(table.contains(thread.id()));
    EXPECT_TRUE(table.at(thread.id()).thread);
    sm::Accounts accounts = sm::parse_accounts(file_text("/etc/passwd"));
    json listing = json::parse(sm::processes_reply(table, accounts, state->reader.cpu_count(), ::getpid()));
    std::map<std::uint32_t, json> by_pid;
    for (const auto& record : listing["processes"]) by_pid[record["pid"]] = record;
    EXPECT_FALSE(by_pid.contains(thread.id())) << "threads are not listed";
    ASSERT_TRUE(by_pid.contains(static_cast<std::uint32_t>(::getpid())));
    json self = by_pid[static_cast<std::uint32_t>(::getpid())];
    EXPECT_EQ(self["ppid"], ::getppid());
    EXPECT_EQ(self["exe"], fs::read_symlink("/proc/self/exe").string());
    // This process was already running at set-up, so its command line and user were read then.
    EXPECT_FALSE(self["cmd"].get<std::string>().empty());
    EXPECT_FALSE(self["user"].is_null());
    ASSERT_TRUE(by_pid.contains(static_cast<std::uint32_t>(child)));
    EXPECT_EQ(by_pid[child]["name"], "sleep");
    // The child appeared only in a later refresh, which reads neither command line nor user. Both
    // are therefore empty, although the process has them.
    EXPECT_EQ(by_pid[child]["cmd"], "");
    EXPECT_TRUE(by_pid[child]["user"].is_null());
    EXPECT_EQ(by_pid[child]["status"], "sleeping");

    // The tree of a real child ends, through kill().
    auto list = sm::kill_list(table, static_cast<std::uint32_t>(child), true, ::getpid());
    sm::KillCount count = sm::end_processes(table, list, ::kill);
    EXPECT_EQ(count.asked, 1u);
    EXPECT_EQ(count.ended, 1u);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child must have died of SIGTERM, so the polite request was enough and SIGKILL did not
    // end it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

}  // namespace
