// Takes the device lock of the sign-in folder as any of the maker's
// applications would, holds it while alive, and says when, for the lock
// tests of test_signin_lock.py:
//
//   signin_lock HOLD_MS      prints "held WAITED_MS" once it holds the lock,
//                            then "released" after HOLD_MS; exits 3 with
//                            "busy: <reason>" when the lock is not taken
//                            within 3 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "shared_signin/shared_signin.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: signin_lock HOLD_MS\n");
        return 2;
    }
    auto hold = std::chrono::milliseconds(std::atoll(argv[1]));
    auto start = std::chrono::steady_clock::now();
    auto lock = shared_signin::acquire_device_lock(shared_signin::signin_dir(), std::chrono::seconds(3));
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!lock) {
        std::printf("busy: %s\n", lock.error().c_str());
        return 3;
    }
    std::printf("held %lld\n", static_cast<long long>(waited.count()));
    std::fflush(stdout);
    std::this_thread::sleep_for(hold);
    shared_signin::release_device_lock(*lock);
    std::printf("released\n");
    return 0;
}
