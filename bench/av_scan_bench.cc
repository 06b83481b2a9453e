// The security suite's folder scan against its same-run floor.
//
//   av_scan_bench [TREE]
//
// Builds a tree of about 2 GB in TREE (default: a new folder in /var/tmp,
// removed afterwards; an existing TREE is used as it is): about 17,000
// files, most of 1 to 96 KiB and a few of 8 to 40 MiB, half text and half
// binary, a few holding the test signature. Then, with the cache warm, it
// runs `av_scan`'s command body (mode "custom" on TREE, as the dispatcher
// runs it) and `grep -rlF -- SIGNATURE TREE` alternately, five times each,
// and reports the median wall time, the throughput, the ratio of ours to
// grep's, and the peak resident memory: our growth over the scan, and
// grep's whole peak (sampled from /proc while it runs).
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/build_settings.h"
#include "main/dispatch.h"
#include "security_suite/signature.h"
#include "security_suite/state.h"
#include "webframe/command.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr int kSmallFiles = 16950;
constexpr int kLargeFiles = 50;
constexpr int kInfected = 12;

struct Tree {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::uint64_t infected = 0;
};

void fill(std::string& block, std::mt19937_64& random, bool text) {
    static const char* words[] = {"the ",       "scan ",  "of ",     "folder ", "file ",
                                  "kelvo ",     "data\n", "report ", "a ",      "quarantine ",
                                  "signature ", "panel ", "user\n",  "bytes ",  "and "};
    std::size_t at = 0;
    if (text) {
        while (at < block.size()) {
            const char* word = words[random() % std::size(words)];
            for (const char* c = word; *c && at < block.size(); ++c) block[at++] = *c;
        }
        return;
    }
    for (; at + 8 <= block.size(); at += 8) {
        std::uint64_t value = random();
        std::memcpy(&block[at], &value, 8);
    }
    for (; at < block.size(); ++at) block[at] = static_cast<char>(random());
}

Tree build_tree(const fs::path& root) {
    std::mt19937_64 random(20261231);
    Tree tree;
    const int total = kSmallFiles + kLargeFiles;
    std::vector<int> infected;
    for (int i = 0; i < kInfected; ++i) infected.push_back(static_cast<int>(random() % total));
    std::sort(infected.begin(), infected.end());
    infected.erase(std::unique(infected.begin(), infected.end()), infected.end());
    std::string block;
    for (int i = 0; i < total; ++i) {
        bool large = i % (total / kLargeFiles) == 0 && i / (total / kLargeFiles) < kLargeFiles;
        std::size_t size = large ? (8u << 20) + random() % (32u << 20) : 1024 + random() % (95 * 1024);
        block.resize(size);
        fill(block, random, i % 2 == 0);
        if (std::binary_search(infected.begin(), infected.end(), i)) {
            const std::string& signature = kelvo::security_suite::test_signature();
            block.replace(random() % (size - signature.size()), signature.size(), signature);
            ++tree.infected;
        }
        fs::path folder = root / ("d" + std::to_string(i % 20)) / ("e" + std::to_string(i % 97));
        fs::create_directories(folder);
        std::ofstream(folder / ("f" + std::to_string(i) + (i % 2 ? ".bin" : ".txt")), std::ios::binary)
            .write(block.data(), static_cast<std::streamsize>(block.size()));
        tree.bytes += size;
        ++tree.files;
    }
    return tree;
}

long status_kib(const char* field, const std::string& process = "self") {
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// The peak resident memory of the running grep `pid`, or -1 before it has
// replaced the forked copy of this program. The kernel's figure at the end
// (ru_maxrss) would count the pages that copy shared with us before exec.
long grep_peak_kib(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name != "grep") return -1;
    return status_kib("VmHWM:", std::to_string(pid));
}

struct Run {
    double seconds = 0;
    long memory_kib = 0;
    std::uint64_t hits = 0;
};

Run scan_with_body(const std::string& root, webframe::StateRegistry& registry) {
    webframe::Invoke invoke;
    invoke.command = "av_scan";
    // As the panel's own page calls it: the main window on the panel address.
    invoke.window_label = invoke.webview_label = "main";
    invoke.page_url = kelvo::DEFAULT_PANEL_URL;
    invoke.args = std::make_shared<const nlohmann::json>(nlohmann::json{{"mode", "custom"}, {"path", root}});
    invoke.state = &registry;
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    std::future<std::pair<bool, std::string>> answered = answer->get_future();
    invoke.resolver = webframe::Resolver::to_function([answer](bool success, std::string text) {
        answer->set_value({success, std::move(text)});
    });
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = status_kib("VmRSS:");
    auto started = Clock::now();
    // The command answers from the suite's command queue, as it does in the shell.
    kelvo::dispatch_command(std::move(invoke));
    auto [ok, text] = answered.get();
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run.memory_kib = status_kib("VmHWM:") - before;
    if (!ok) {
        std::cerr << "av_scan failed: " << text << "\n";
        std::exit(1);
    }
    run.hits = nlohmann::json::parse(text)["infected"].get<std::uint64_t>();
    return run;
}

Run scan_with_grep(const std::string& root) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) std::exit(1);
    auto started = Clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_ends[1], 1);
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        const std::string& signature = kelvo::security_suite::test_signature();
        ::execlp("grep", "grep", "-rlF", "--", signature.c_str(), root.c_str(), nullptr);
        std::_Exit(127);
    }
    ::close(pipe_ends[1]);
    Run run;
    char buffer[4096];
    // Sampled every few milliseconds while grep runs; its peak comes early,
    // when it sets up its buffers.
    for (;;) {
        run.memory_kib = std::max(run.memory_kib, grep_peak_kib(child));
        pollfd ready{pipe_ends[0], POLLIN, 0};
        if (::poll(&ready, 1, 5) == 0) continue;
        ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.hits += std::count(buffer, buffer + n, '\n');
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bool made = argc < 2;
    fs::path root = made ? fs::path("/var/tmp") / ("av-scan-bench-" + std::to_string(::getpid())) : fs::path(argv[1]);
    Tree tree;
    if (made || !fs::exists(root)) {
        std::cout << "building " << root << " ..." << std::flush;
        tree = build_tree(root);
        std::cout << " " << tree.files << " files, " << tree.bytes / 1e9 << " GB, " << tree.infected << " infected\n";
    } else {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            tree.bytes += entry.file_size();
            ++tree.files;
        }
    }

    webframe::StateRegistry registry;
    registry.manage(std::make_shared<kelvo::security_suite::SecuritySuiteState>());
    std::string text = root.string();
    // Warm the cache with one untimed run of each.
    Run first = scan_with_body(text, registry);
    Run floor_first = scan_with_grep(text);
    if (first.hits != floor_first.hits) {
        std::cerr << "the scan found " << first.hits << " files, grep " << floor_first.hits << "\n";
        return 1;
    }

    std::vector<double> ours, floor;
    long our_memory = 0, floor_memory = 0;
    for (int i = 0; i < kRuns; ++i) {
        Run a = scan_with_body(text, registry);
        Run b = scan_with_grep(text);
        ours.push_back(a.seconds);
        floor.push_back(b.seconds);
        our_memory = std::max(our_memory, a.memory_kib);
        floor_memory = std::max(floor_memory, b.memory_kib);
    }
    double our_p50 = median(ours), floor_p50 = median(floor);
    double gb = static_cast<double>(tree.bytes) / 1e9;
    std::printf("tree: %llu files, %.2f GB, %llu infected\n", static_cast<unsigned long long>(tree.files), gb,
                static_cast<unsigned long long>(first.hits));
    std::printf("%-28s p50 %.3f s  %.2f GB/s  peak resident %ld KiB\n", "grep -rlF (floor)", floor_p50, gb / floor_p50,
                floor_memory);
    std::printf("%-28s p50 %.3f s  %.2f GB/s  peak resident growth %ld KiB\n", "av_scan body", our_p50, gb / our_p50,
                our_memory);
    std::printf("ratio (ours / grep throughput): %.2f  (bar: at least 1.00; growth bar: below 65536 KiB)\n",
                floor_p50 / our_p50);
    if (made) fs::remove_all(root);
    return 0;
}
