"""Terminal output end to end: 100 MB that `cat` prints in a session of the
terminal build reach a page that counts them, while the page times round
trips of a small command. In the same world and run, alternately: the bare
reader of the same pseudo-terminal output (the most any terminal could
deliver) and the bare event push of WebKit (the most any page could take
in, in 16 KiB chunks). Three modes per round:
  idle     the machine as it is;
  loaded   the same beside nproc/2 busy loops, the floors measured under
           the same load;
  urandom  `cat /dev/urandom` for 20 s, then `pty_kill`: round trips, the
           web process's resident memory against its idle figure, and the
           wait for "pty-exit".
Also the GUI thread's busy share during the floods.
    tests/e2e/rig/world.sh python3 bench/run_terminal_bench.py [BUILD_DIR]
BENCH_ROUNDS (3) and BENCH_MODES (idle,loaded,urandom) choose what runs."""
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
MODES = os.environ.get("BENCH_MODES", "idle,loaded,urandom").split(",")
URANDOM_SECONDS = 20
SIZE = 100_000_000
ENV = {"KELVO_SHARED_SIGNIN": "0", "LANG": "C.UTF-8"}
TICKS = os.sysconf("SC_CLK_TCK")


def task_cpu_seconds(pid, tid):
    """User plus system time of one thread."""
    with open("/proc/%d/task/%d/stat" % (pid, tid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def web_processes(pid):
    out = []
    for p in e2e.descendants(pid):
        try:
            with open("/proc/%d/comm" % p) as f:
                if f.read().startswith("WebKitWebProces"):
                    out.append(p)
        except OSError:
            pass
    return out


def rss_mb(pids):
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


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
    thread's busy share and the web process's memory and busy share."""
    e2e.clear_results("terminal-flood-start", "terminal-flood")
    program = e2e.Program([SHELL, e2e.url("/bench/terminal.html?" + query)], env=ENV, name="kelvo-terminal")
    try:
        e2e.wait_result("terminal-flood-start", timeout=60)
        web = web_processes(program.pid)
        idle_rss = rss_mb(web)
        time.sleep(0.3)
        gui_start, web_start, wall_start = (task_cpu_seconds(program.pid, program.pid), cpu_seconds(web),
                                            time.monotonic())
        peak_rss = idle_rss
        deadline = time.monotonic() + timeout
        while not os.path.exists(e2e.result_path("terminal-flood")):
            if time.monotonic() > deadline:
                raise SystemExit("shell: no result within %d s" % timeout)
            peak_rss = max(peak_rss, rss_mb(web))
            time.sleep(0.1)
        gui_end, web_end, wall_end = (task_cpu_seconds(program.pid, program.pid), cpu_seconds(web),
                                      time.monotonic())
        got = e2e.wait_result("terminal-flood", timeout=5)
    finally:
        program.terminate()
    if "error" in got:
        raise SystemExit("shell: %s" % got["error"])
    got["rate"] = got["bytes"] / 1e6 / got["seconds"]
    got["guiBusy"] = (gui_end - gui_start) / (wall_end - wall_start)
    got["webBusy"] = (web_end - web_start) / (wall_end - wall_start)
    got["idleRss"], got["peakRss"] = idle_rss, peak_rss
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


def urandom_round(record):
    s = shell("urandom=%d" % URANDOM_SECONDS, timeout=URANDOM_SECONDS + 60)
    record.append(s)
    trips = s["trips"]
    print("  urandom %.0f MB/s into the page (%d events), web process %.0f MB idle, peak %.0f MB (+%.0f), "
          "GUI busy %.0f%%, round trips p50 %.1f / p99 %.1f / max %.1f ms (%d), pty-exit %s ms after pty_kill "
          "(%d exits)" % (
              s["rate"], s["events"], s["idleRss"], s["peakRss"], s["peakRss"] - s["idleRss"], 100 * s["guiBusy"],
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


def summarise_urandom(record):
    trips = [t for s in record for t in s["trips"]]
    growth = [s["peakRss"] - s["idleRss"] for s in record]
    print("urandom (%d s each, %d rounds):" % (URANDOM_SECONDS, len(record)))
    print("  web process      idle %.0f MB, peak +%.0f MB above idle (worst; per round %s)" % (
        statistics.median(s["idleRss"] for s in record), max(growth), ", ".join("+%.0f" % g for g in growth)))
    print("  into the page    %6.1f MB/s" % statistics.median(s["rate"] for s in record))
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
    idle, loaded, urandom = [], [], []
    for _ in range(ROUNDS):
        if "idle" in MODES:
            cat_round(path, "idle", idle)
        if "loaded" in MODES:
            with Load():
                cat_round(path, "loaded", loaded)
        if "urandom" in MODES:
            urandom_round(urandom)
    if idle:
        summarise_cat("idle", idle)
    if loaded:
        summarise_cat("loaded, beside %d busy loops" % max(1, os.cpu_count() // 2), loaded)
    if urandom:
        summarise_urandom(urandom)


if __name__ == "__main__":
    main()
