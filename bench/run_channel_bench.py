"""Runs the channel benchmark and its bare floor, alternately, in the same
world, and prints both with their ratio. Run as:
    tests/e2e/rig/world.sh python3 bench/run_channel_bench.py [BUILD_DIR]"""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "rig"))
import e2e  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
PROGRAM = os.path.join(BUILD, "bench", "channel_bench")
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
PAGES = os.path.join(HERE, "pages")


def run(mode):
    e2e.clear_results("bench-" + mode)
    address = "https://app.kelvo.io/bench/bench.html?mode=" + mode
    program = e2e.Program([PROGRAM, mode, address], name="bench-" + mode)
    try:
        result = e2e.wait_result("bench-" + mode, timeout=120)
    finally:
        program.terminate()
    if "error" in result:
        raise SystemExit("%s: %s" % (mode, result["error"]))
    return result


def main():
    # The stand-in serves the rig's pages folder; put ours beside it.
    target = os.path.join(os.environ["E2E_WORLD_PAGES"], "bench")
    os.makedirs(target, exist_ok=True)
    for name in os.listdir(PAGES):
        with open(os.path.join(PAGES, name), "rb") as src, open(os.path.join(target, name), "wb") as dst:
            dst.write(src.read())
    results = {"floor": [], "framework": []}
    for _ in range(ROUNDS):
        for mode in ("floor", "framework"):
            results[mode].append(run(mode))
    summary = {}
    for mode, runs in results.items():
        summary[mode] = {key: statistics.median(r[key] for r in runs)
                         for key in ("callsPerSecond", "p50", "p99", "megabytesPerSecond")}
        print("%-9s %8.0f calls/s  p50 %.3f ms  p99 %.3f ms  %6.1f MB/s  (timer %s, median of %d)" % (
            mode, summary[mode]["callsPerSecond"], summary[mode]["p50"], summary[mode]["p99"],
            summary[mode]["megabytesPerSecond"], runs[0]["timerResolution"], len(runs)))
    floor, ours = summary["floor"], summary["framework"]
    print("ratio     %.2f x calls/s, %.2f x MB/s" % (ours["callsPerSecond"] / floor["callsPerSecond"],
                                                     ours["megabytesPerSecond"] / floor["megabytesPerSecond"]))


if __name__ == "__main__":
    main()
