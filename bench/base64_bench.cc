// The download chunks' decoder against GLib's on the same text: one 2 MiB
// block of random bytes in base64, decoded alternately by each, in rounds.
// Also the floor of a chunk's file work, measured first: the same block
// appended 100 times, opening and closing the file each time and writing
// it as a chunk does (common::write_all), to a fresh file in TMPDIR (or
// /tmp), which is removed afterwards.
// Only one pass counts: a second one would reuse the page cache that the
// first one freed, which a download growing a new file never does (on
// virtual machines that hand free memory back to the host, fresh pages cost
// several times more than reused ones). Prints one JSON line:
// {"ours": MB/s, "glib": MB/s, "write": MB/s}, the decoders' figures the
// medians over the rounds (bench/run_package_bench.py reads it).
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/files.h"

namespace {

constexpr std::size_t kBlock = 2 * 1024 * 1024;
constexpr int kRounds = 7;
constexpr int kDecodesPerRound = 50;

template <typename Decode>
double megabytes_per_second(Decode decode) {
    auto start = std::chrono::steady_clock::now();
    std::size_t total = 0;
    for (int i = 0; i < kDecodesPerRound; ++i) total += decode();
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return static_cast<double>(total) / 1e6 / seconds.count();
}

// Appends `bytes` 100 times to a fresh file in `folder`.
double append_megabytes_per_second(const std::string& folder, const std::string& bytes) {
    std::string path = folder + "/base64-bench-write.tmp";
    ::unlink(path.c_str());
    int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (created < 0) std::abort();
    ::close(created);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) std::abort();
        if (!common::write_all(fd, bytes)) std::abort();
        ::close(fd);
    }
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    ::unlink(path.c_str());
    return static_cast<double>(bytes.size()) * 100 / 1e6 / seconds.count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    std::string bytes(kBlock, '\0');
    std::mt19937 random(1);
    for (char& b : bytes) b = static_cast<char>(random());
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    const std::string text(encoded);
    g_free(encoded);

    auto checked = common::decode_base64(text);
    if (!checked || *checked != bytes) std::abort();

    const char* tmpdir = std::getenv("TMPDIR");
    const double write = append_megabytes_per_second(tmpdir && *tmpdir ? tmpdir : "/tmp", bytes);

    std::vector<double> ours, glib;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(megabytes_per_second([&] {
            auto decoded = common::decode_base64(text);
            return decoded ? decoded->size() : 0;
        }));
        glib.push_back(megabytes_per_second([&] {
            gsize size = 0;
            guchar* decoded = g_base64_decode(text.c_str(), &size);
            if (size != bytes.size()) std::abort();
            g_free(decoded);
            return static_cast<std::size_t>(size);
        }));
    }
    std::printf("{\"ours\": %.1f, \"glib\": %.1f, \"write\": %.1f}\n", median(ours), median(glib), write);
    return 0;
}
