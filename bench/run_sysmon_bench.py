"""The system monitor's polled commands from a page of the system-monitor
build, with 1,000 extra sleeping processes, against floors of the same run:
`ps -eo pid,ppid,stat,rss,vsz,comm,args` and `top -b -n 1` (wall time), a
bare in-process reader of /proc (bench/sysmon_floor), and a small command's
round trip. Prints every figure (medians) and the ratios of the bars:
  sysmon_processes <= 0.6 x ps
  sysmon_snapshot  <= 2 x (bare snapshot sources + small round trip)
  sysmon_gpus      <= 2 x small round trip
Run as:
    tests/e2e/rig/world.sh python3 bench/run_sysmon_bench.py [BUILD_DIR]
BENCH_ROUNDS (3) shell runs; BENCH_SLEEPERS (1000)."""
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "rig"))
import e2e  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
SHELL = os.path.join(BUILD, "src", "kelvo-system-monitor")
FLOOR = os.path.join(BUILD, "bench", "sysmon_floor")
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
SLEEPERS = int(os.environ.get("BENCH_SLEEPERS", "1000"))
ENV = {"KELVO_SHARED_SIGNIN": "0", "LANG": "C.UTF-8"}
PAGES = os.path.join(HERE, "pages")


def p50(samples):
    return statistics.median(samples)


def wall_ms(argv, runs=15):
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        samples.append((time.perf_counter() - start) * 1000)
    return p50(samples)


def floor_ms(mode, runs=15):
    out = subprocess.run([FLOOR, mode, str(runs)], capture_output=True, text=True, check=True).stdout
    return float(out)


def shell_run():
    e2e.clear_results("bench-sysmon")
    program = e2e.Program([SHELL, e2e.url("/bench/sysmon.html?calls=30")], env=ENV, name="kelvo-system-monitor")
    try:
        result = e2e.wait_result("bench-sysmon", timeout=180)
    finally:
        program.terminate()
    if "error" in result:
        raise SystemExit("page: %s" % result["error"])
    return result


def main():
    target = os.path.join(os.environ["E2E_WORLD_PAGES"], "bench")
    os.makedirs(target, exist_ok=True)
    for name in os.listdir(PAGES):
        if name.startswith("sysmon"):
            with open(os.path.join(PAGES, name), "rb") as src, open(os.path.join(target, name), "wb") as dst:
                dst.write(src.read())
    sleepers = [subprocess.Popen(["sleep", "3600"]) for _ in range(SLEEPERS)]
    try:
        rows = []
        for _ in range(ROUNDS):
            page = shell_run()
            rows.append({
                "processes": p50(page["processes"]), "snapshot": p50(page["snapshot"]), "gpus": p50(page["gpus"]),
                "small": p50(page["small"]), "ps": wall_ms(["ps", "-eo", "pid,ppid,stat,rss,vsz,comm,args"]),
                "top": wall_ms(["top", "-b", "-n", "1"]), "bare": floor_ms("refresh"), "bare_json": floor_ms("json"),
                "sources": floor_ms("snapshot"), "listed": page["listed"], "bytes": page["replyBytes"],
                "timer": page["timerResolution"],
            })
        for i, row in enumerate(rows, 1):
            print("run %d: %d processes listed, reply %d bytes, page timer %.3f ms" % (
                i, row["listed"], row["bytes"], row["timer"]))
            print("  sysmon_processes %7.2f ms   ps %7.2f ms   top %7.2f ms   bare refresh %6.2f ms   "
                  "bare refresh + JSON %6.2f ms" % (row["processes"], row["ps"], row["top"], row["bare"],
                                                    row["bare_json"]))
            print("  sysmon_snapshot  %7.2f ms   snapshot sources %6.3f ms   small round trip %6.3f ms" % (
                row["snapshot"], row["sources"], row["small"]))
            print("  sysmon_gpus      %7.3f ms" % row["gpus"])
            print("  ratios: processes/ps %.2f (bar 0.6)   snapshot/(sources+small) %.2f (bar 2)   "
                  "gpus/small %.2f (bar 2)" % (row["processes"] / row["ps"],
                                               row["snapshot"] / (row["sources"] + row["small"]),
                                               row["gpus"] / row["small"]))
    finally:
        for sleeper in sleepers:
            sleeper.kill()
        for sleeper in sleepers:
            sleeper.wait()


if __name__ == "__main__":
    main()
