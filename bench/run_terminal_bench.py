"""Terminal output end to end: 100 MB that `cat` prints in a session of the
terminal build reach a page that counts them, while the page times round
trips of a small command. In the same world and run, alternately: the bare
reader of the same pseudo-terminal output (the most any terminal could
deliver) and the bare event push of WebKit (the most any page could take
in, in 16 KiB chunks). Three modes per round:
  idle     the machine as it is;
  loaded   the same beside nproc/2 busy loops, the floors measured under
           the same load;
  urandom  `cat /dev/urandom` (large writes) for 20 s, then `pty_kill`;
  yes      the same with `yes` (small lines);
  bytes    the same with a writer of one byte per write: in each, round
           trips, the wait for "pty-exit", the resident memory of the web
           process and of the shell's own process against their figures
           before the flood, and the shell's 5 s after `pty_kill`.
Also the GUI thread's busy share during the floods.
    tests/e2e/rig/world.sh python3 bench/run_terminal_bench.py [BUILD_DIR]
BENCH_ROUNDS (3) and BENCH_MODES (idle,loaded,urandom,yes,bytes) choose what
runs."""
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "rig"))
import e2e  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
SHELL = os.path.join(BUILD, "src", "kelvo-terminal")
FLOORS = os.path.join(BUILD, "bench", "terminal_bench")
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
MODES = os.environ.get("BENCH_MODES", "idle,loaded,urandom,yes,bytes").split(",")
FLOODS = ("urandom", "yes", "bytes")
FLOOD_SECONDS = 20
SIZE = 100_000_000
ENV = {"KELVO_SHARED_SIGNIN": "0", "LANG": "C.UTF-8"}
TICKS = os.sysconf("SC_CLK_TCK")


def task_cpu_seconds(pid, tid):
    """User plus system time of one thread."""
    with open("/proc/%d/task/%d/stat" % (pid, tid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def cpu_seconds(pids):
    total = 0.0
    for p in pids:
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / TICKS
        except OSError:
            pass
    return total


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * share))] if ordered else float("nan")


class Load:
    """nproc/2 busy loops beside the benchmark."""

    def __init__(self):
        self.procs = []

    def __enter__(self):
        for _ in range(max(1, os.cpu_count() // 2)):
            self.procs.append(subprocess.Popen(["sh", "-c", "while :; do :; done"]))
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()


def make_file():
    path = os.path.join(os.environ["TMPDIR"], "terminal-flood.txt")
    # 75,000,000 random bytes are 100,000,000 base64 characters on one line:
    # large blocks, as a terminal program that prints a lot writes them.
    subprocess.run("head -c 75000000 /dev/urandom | base64 -w 0 > %s" % path, shell=True, check=True)
    if os.path.getsize(path) != SIZE:
        raise SystemExit("the flood file has %d bytes" % os.path.getsize(path))
    return path


def reader(path):
    # The kernel may end a pseudo-terminal's output a little early when the
    # writer closes it (rare): such a run does not count, the next one does.
    for _ in range(3):
        out = subprocess.run([FLOORS, "reader", path], capture_output=True, text=True, check=True).stdout
        got = json.loads(out)
        if got["bytes"] == SIZE:
            return got["bytes"] / 1e6 / got["seconds"]
        print("  (bare reader: %d bytes, run again)" % got["bytes"], flush=True)
    raise SystemExit("bare reader: %d bytes" % got["bytes"])


def floor():
    e2e.clear_results("terminal-floor")
    program = e2e.Program([FLOORS, "floor", e2e.url("/bench/terminal-floor.html?bytes=%d" % SIZE), str(SIZE)],
                          name="terminal-floor")
    try:
        got = e2e.wait_result("terminal-floor", timeout=120)
    finally:
        program.terminate()
    return got["bytes"] / 1e6 / got["seconds"]


def shell(query, timeout):
    """One flood through the terminal build; the page's result with the GUI
    thread's busy share, the web process's busy share, and the memory of the
    web process and of the shell's own process."""
    e2e.clear_results("terminal-flood-start", "terminal-flood-killed", "terminal-flood")
    program = e2e.Program([SHELL, e2e.url("/bench/terminal.html?" + query)], env=ENV, name="kelvo-terminal")
    try:
        e2e.wait_result("terminal-flood-start", timeout=60)
        watch = e2e.MemoryWatch(program.pid, interval=0.1)
        start = time.monotonic()
        web = e2e.web_processes(program.pid)
        time.sleep(0.3)
        gui_start, web_start, wall_start = (task_cpu_seconds(program.pid, program.pid), cpu_seconds(web),
                                            time.monotonic())
        killed = None
        deadline = time.monotonic() + timeout
        while not os.path.exists(e2e.result_path("terminal-flood")):
            if time.monotonic() > deadline:
                raise SystemExit("shell: no result within %d s" % timeout)
            if killed is None and os.path.exists(e2e.result_path("terminal-flood-killed")):
                killed = time.monotonic()
            time.sleep(0.05)
        gui_end, web_end, wall_end = (task_cpu_seconds(program.pid, program.pid), cpu_seconds(web),
                                      time.monotonic())
        watch.stop()
        got = e2e.wait_result("terminal-flood", timeout=5)
    finally:
        program.terminate()
    if "error" in got:
        raise SystemExit("shell: %s" % got["error"])
    got["rate"] = got["bytes"] / 1e6 / got["seconds"]
    got["guiBusy"] = (gui_end - gui_start) / (wall_end - wall_start)
    got["webBusy"] = (web_end - web_start) / (wall_end - wall_start)
    _, got["ownIdle"], got["idleRss"] = watch.at(start)
    got["ownPeak"], got["peakRss"] = watch.peak(start, killed if killed is not None else wall_end)
    got["ownAfter"] = watch.at(killed + 5)[1] if killed is not None else None
    return got


def cat_round(path, mode, record):
    r = reader(path)
    f = floor()
    s = shell("file=%s&bytes=%d" % (path, SIZE), timeout=180)
    if not s["complete"]:
        raise SystemExit("shell: the page received %d of %d bytes" % (s["bytes"], SIZE))
    record.append((r, f, s))
    trips = s["trips"]
    print("  %-7s reader %.0f MB/s, event push %.0f MB/s, page %.0f MB/s (%.2fx reader, %.2fx push; %d events), "
          "GUI busy %.0f%%, web process busy %.0f%%, round trips p50 %.1f / p99 %.1f / max %.1f ms (%d)" % (
              mode, r, f, s["rate"], s["rate"] / r, s["rate"] / f, s["events"], 100 * s["guiBusy"],
              100 * s["webBusy"], percentile(trips, 0.5), percentile(trips, 0.99), max(trips), len(trips)),
          flush=True)


def flood_round(kind, record):
    s = shell("flood=%s&seconds=%d" % (kind, FLOOD_SECONDS), timeout=FLOOD_SECONDS + 60)
    record.append(s)
    trips = s["trips"]
    print("  %-7s %.0f MB/s into the page (%d events), web process %.0f MB idle, peak %.0f MB (+%.0f), shell %.0f MB "
          "idle, peak +%.0f, +%.0f 5 s after pty_kill, GUI busy %.0f%%, round trips p50 %.1f / p99 %.1f / max %.1f ms "
          "(%d), pty-exit %s ms after pty_kill (%d exits)" % (
              kind, s["rate"], s["events"], s["idleRss"], s["peakRss"], s["peakRss"] - s["idleRss"], s["ownIdle"],
              s["ownPeak"] - s["ownIdle"], s["ownAfter"] - s["ownIdle"], 100 * s["guiBusy"],
              percentile(trips, 0.5), percentile(trips, 0.99), max(trips), len(trips),
              "%.0f" % s["exitAfterKillMs"] if s["exitAfterKillMs"] is not None else "never", s["exits"]),
          flush=True)


def summarise_cat(mode, record):
    readers = [r for r, _, _ in record]
    pushes = [f for _, f, _ in record]
    shells = [s for _, _, s in record]
    trips = [t for s in shells for t in s["trips"]]
    page = statistics.median(s["rate"] for s in shells)
    reader_rate, push = statistics.median(readers), statistics.median(pushes)
    print("%s (medians of %d rounds):" % (mode, len(record)))
    print("  bare reader      %6.1f MB/s" % reader_rate)
    print("  bare event push  %6.1f MB/s" % push)
    print("  into the page    %6.1f MB/s  (%.2f x the bare reader, %.2f x the event push; per round %s)" % (
        page, page / reader_rate, page / push,
        ", ".join("%.2f" % (s["rate"] / r) for r, _, s in record)))
    print("  GUI thread busy  %6.0f %%" % (100 * statistics.median(s["guiBusy"] for s in shells)))
    print("  round trips      p50 %.1f ms, p99 %.1f ms, max %.1f ms (%d, all rounds)" % (
        percentile(trips, 0.5), percentile(trips, 0.99), max(trips), len(trips)))


def summarise_flood(kind, record):
    trips = [t for s in record for t in s["trips"]]
    growth = [s["peakRss"] - s["idleRss"] for s in record]
    own = [s["ownPeak"] - s["ownIdle"] for s in record]
    own_after = [s["ownAfter"] - s["ownIdle"] for s in record]
    print("%s (%d s each, %d rounds):" % (kind, FLOOD_SECONDS, len(record)))
    print("  web process      idle %.0f MB, peak +%.0f MB above idle (worst; per round %s)" % (
        statistics.median(s["idleRss"] for s in record), max(growth), ", ".join("+%.0f" % g for g in growth)))
    print("  shell's process  idle %.0f MB, peak +%.0f MB, +%.0f MB 5 s after pty_kill (worst; per round %s)" % (
        statistics.median(s["ownIdle"] for s in record), max(own), max(own_after),
        ", ".join("+%.0f/+%.0f" % pair for pair in zip(own, own_after))))
    print("  into the page    %6.1f MB/s, %d events/s" % (
        statistics.median(s["rate"] for s in record), statistics.median(s["events"] / s["seconds"] for s in record)))
    print("  GUI thread busy  %6.0f %%" % (100 * statistics.median(s["guiBusy"] for s in record)))
    print("  round trips      p50 %.1f ms, p99 %.1f ms, max %.1f ms (%d, all rounds)" % (
        percentile(trips, 0.5), percentile(trips, 0.99), max(trips), len(trips)))
    waits = [s["exitAfterKillMs"] for s in record]
    print("  pty-exit after pty_kill: %s ms; exits per session: %s" % (
        ", ".join("%.0f" % w if w is not None else "never" for w in waits),
        ", ".join(str(s["exits"]) for s in record)))


def main():
    target = os.path.join(os.environ["E2E_WORLD_PAGES"], "bench")
    os.makedirs(target, exist_ok=True)
    for name in os.listdir(os.path.join(HERE, "pages")):
        with open(os.path.join(HERE, "pages", name), "rb") as src, open(os.path.join(target, name), "wb") as dst:
            dst.write(src.read())
    path = make_file()
    idle, loaded = [], []
    floods = {kind: [] for kind in FLOODS if kind in MODES}
    for _ in range(ROUNDS):
        if "idle" in MODES:
            cat_round(path, "idle", idle)
        if "loaded" in MODES:
            with Load():
                cat_round(path, "loaded", loaded)
        for kind, record in floods.items():
            flood_round(kind, record)
    if idle:
        summarise_cat("idle", idle)
    if loaded:
        summarise_cat("loaded, beside %d busy loops" % max(1, os.cpu_count() // 2), loaded)
    for kind, record in floods.items():
        summarise_flood(kind, record)


if __name__ == "__main__":
    main()
