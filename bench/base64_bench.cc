// The download chunks' decoder against GLib's on the same text: one 2 MiB
// block of random bytes in base64, decoded alternately by each, in rounds.
// Prints one JSON line: {"ours": MB/s, "glib": MB/s} of decoded bytes, the
// medians over the rounds (bench/run_package_bench.py reads it).
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/base64.h"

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
    std::printf("{\"ours\": %.1f, \"glib\": %.1f}\n", median(ours), median(glib));
    return 0;
}
