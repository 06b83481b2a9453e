#!/bin/sh
# Builds the libFuzzer programs of tests/fuzz with clang (AddressSanitizer,
# UndefinedBehaviorSanitizer and leak checks on) and runs each for a bounded
# time, starting from its seeds in tests/fuzz/corpus/NAME/. Fails when any
# program finds a crash, a leak, an input that runs longer than
# KELVO_FUZZ_INPUT_SECONDS (10), or runs out of memory; the input that did it
# is kept under build-fuzz/fuzz-artifacts/.
#
#   tools/run-fuzz.sh [SECONDS [NAME...]]
#
# SECONDS is each program's time (default: KELVO_FUZZ_SECONDS, else 45);
# NAMEs pick programs ("url", "args"; default: all). New inputs that reach
# new code are kept in build-fuzz/fuzz-corpus/NAME/ and read again next run.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-${KELVO_FUZZ_SECONDS:-45}}
[ $# -gt 0 ] && shift
input_seconds=${KELVO_FUZZ_INPUT_SECONDS:-10}
build=${KELVO_FUZZ_BUILD:-build-fuzz}
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKELVO_FUZZ=ON -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets

names="$*"
if [ -z "$names" ]; then
  for source in tests/fuzz/*_fuzz.cc; do
    name=$(basename "$source" _fuzz.cc)
    names="$names $name"
  done
fi

failed=""
for name in $names; do
  program="$build/tests/fuzz/${name}_fuzz"
  corpus="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts"
  log="$build/fuzz-logs/$name.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  seeds="tests/fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds=""
  echo "== fuzzing $name for ${seconds} s"
  status=0
  # The outer limit catches a program that stops answering between inputs.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timeout --signal=KILL $((seconds * 2 + 120)) \
    "$program" -max_total_time="$seconds" -timeout="$input_seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "$corpus" $seeds >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "   ${runs:-?} executions, exit status $status (log: $log)"
  if [ "$status" -ne 0 ]; then
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|ALARM|artifact_prefix|Test unit written)' "$log" | head -n 20 || true
    failed="$failed $name"
  fi
done

if [ -n "$failed" ]; then
  echo "fuzzing found faults in:$failed" >&2
  exit 1
fi
echo "== fuzzing: no faults found"
