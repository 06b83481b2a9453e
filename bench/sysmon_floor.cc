// The system monitor benchmark's floors (bench/run_sysmon_bench.py): the
// least any reader of this machine's /proc can do for the two polled
// replies, measured in the same run as the shell.
//
//   sysmon_floor refresh N    reads /proc/<pid>/stat and io of every process
//   sysmon_floor json N       the same, and writes a listing's JSON text
//   sysmon_floor snapshot N   reads every source of a snapshot once
//
// Prints the median of N runs in milliseconds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Bytes read, so the reads cannot be optimised away.
std::size_t total_read = 0;

std::string read_file(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    total_read += text.size();
    return text;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

void append_escaped(std::string& out, const std::string& text) {
    out.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
    }
    out.push_back('"');
}

void refresh(bool with_json) {
    std::string out;
    if (with_json) out.reserve(300000);
    out.append("{\"processes\":[");
    for (const std::string& name : names_in("/proc")) {
        if (name[0] < '1' || name[0] > '9') continue;
        std::string stat = read_file("/proc/" + name + "/stat");
        std::string io = read_file("/proc/" + name + "/io");
        if (!with_json || stat.empty()) continue;
        std::size_t open = stat.find('(');
        std::size_t close = stat.rfind(')');
        std::string comm =
            open != std::string::npos && close != std::string::npos ? stat.substr(open + 1, close - open - 1) : "";
        // The fields a listing record carries, written as the shell writes them.
        out.append("{\"cmd\":");
        append_escaped(out, comm + " --some --arguments");
        out.append(",\"cpu\":0.0,\"exe\":\"/usr/bin/");
        out.append(comm);
        out.append("\",\"mem\":123456789,\"name\":");
        append_escaped(out, comm);
        out.append(",\"pid\":");
        out.append(name);
        out.append(
            ",\"ppid\":1,\"read\":0,\"run\":12345,\"start\":1767000000,\"status\":\"sleeping\",\"user\":\"root\","
            "\"vmem\":1234567890,\"written\":0},");
    }
    out.append("],\"self\":1}");
    total_read += out.size();
}

void snapshot_sources() {
    for (const char* path : {"/proc/stat", "/proc/meminfo", "/proc/cpuinfo", "/proc/loadavg", "/proc/uptime",
                             "/etc/os-release", "/proc/mounts"}) {
        read_file(path);
    }
    long cpus = ::sysconf(_SC_NPROCESSORS_CONF);
    for (long i = 0; i < cpus; ++i) {
        read_file("/sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq/scaling_cur_freq");
    }
    for (const std::string& name : names_in("/sys/class/net")) {
        for (const char* counter : {"rx_bytes", "tx_bytes", "rx_packets", "tx_packets", "rx_errors", "tx_errors"}) {
            read_file("/sys/class/net/" + name + "/statistics/" + counter);
        }
        if (::access(("/sys/class/net/" + name + "/device").c_str(), F_OK) == 0) ++total_read;
    }
    std::string mounts = read_file("/proc/mounts");
    std::size_t at = 0;
    while (at < mounts.size()) {
        std::size_t end = mounts.find('\n', at);
        std::string line = mounts.substr(at, end - at);
        std::size_t first = line.find(' ');
        std::size_t second = line.find(' ', first + 1);
        if (first != std::string::npos && second != std::string::npos) {
            std::string point = line.substr(first + 1, second - first - 1);
            if (point == "/" || point.rfind("/sys", 0) != 0) {
                struct statvfs info {};
                if (::statvfs(point.c_str(), &info) == 0) total_read += info.f_bavail & 1;
            }
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    for (const std::string& name : names_in("/sys/class/hwmon")) names_in("/sys/class/hwmon/" + name);
    struct utsname system {};
    ::uname(&system);
    char host[256];
    ::gethostname(host, sizeof host);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sysmon_floor refresh|json|snapshot N\n");
        return 2;
    }
    std::string mode = argv[1];
    int runs = std::max(1, std::atoi(argv[2]));
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (mode == "snapshot") {
            snapshot_sources();
        } else {
            refresh(mode == "json");
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f\n", times[times.size() / 2]);
    return total_read == 0 ? 1 : 0;
}
