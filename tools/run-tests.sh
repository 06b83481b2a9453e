#!/bin/sh
# Builds the shell and runs every test: the unit tests on a normal build and
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# end-to-end tests, each in a private test world (see tests/e2e/rig), and
# last the fuzz programs for a bounded time each (tools/run-fuzz.sh).
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs" --target unit_tests

echo "== unit tests (sanitised)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize -L unit -j "$jobs" --output-on-failure
echo "== unit tests"
ctest --test-dir build -L unit -j "$jobs" --output-on-failure
# One at a time: several of them time what a user sees (the splash
# hand-over at 1.5 s and 8 s), which a loaded machine would blur.
echo "== end-to-end tests"
ctest --test-dir build -L e2e --output-on-failure --timeout 300
# Each fuzz program for KELVO_FUZZ_SECONDS (45 by default).
tools/run-fuzz.sh
