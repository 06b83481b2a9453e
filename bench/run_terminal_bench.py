"""Terminal output end to end: 100 MB that `cat` prints in a session of the
terminal build reach a page that counts them. In the same world and run,
alternately: the bare reader of the same pseudo-terminal output (the most
any terminal could deliver) and the bare event push of WebKit (the most any
page could take in, in 16 KiB chunks). Also the GUI thread's busy share
during the flood and the round trips of a small command meanwhile.
    tests/e2e/rig/world.sh python3 bench/run_terminal_bench.py [BUILD_DIR]"""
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
SIZE = 100_000_000
ENV = {"KELVO_SHARED_SIGNIN": "0", "LANG": "C.UTF-8"}
TICKS = os.sysconf("SC_CLK_TCK")


def gui_cpu_seconds(pid):
    """User plus system time of the process's main thread, the GUI thread."""
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def make_file():
    path = os.path.join(os.environ["TMPDIR"], "terminal-flood.txt")
    # 75,000,000 random bytes are 100,000,000 base64 characters on one line:
    # large blocks, as a terminal program that prints a lot writes them.
    subprocess.run("head -c 75000000 /dev/urandom | base64 -w 0 > %s" % path, shell=True, check=True)
    if os.path.getsize(path) != SIZE:
        raise SystemExit("the flood file has %d bytes" % os.path.getsize(path))
    return path


def reader(path):
    out = subprocess.run([FLOORS, "reader", path], capture_output=True, text=True, check=True).stdout
    got = json.loads(out)
    if got["bytes"] != SIZE:
        raise SystemExit("bare reader: %d bytes" % got["bytes"])
    return got["bytes"] / 1e6 / got["seconds"]


def floor():
    e2e.clear_results("terminal-floor")
    program = e2e.Program([FLOORS, "floor", e2e.url("/bench/terminal-floor.html?bytes=%d" % SIZE), str(SIZE)],
                          name="terminal-floor")
    try:
        got = e2e.wait_result("terminal-floor", timeout=120)
    finally:
        program.terminate()
    return got["bytes"] / 1e6 / got["seconds"]


def shell(path):
    e2e.clear_results("terminal-flood-start", "terminal-flood")
    address = e2e.url("/bench/terminal.html?file=%s&bytes=%d" % (path, SIZE))
    program = e2e.Program([SHELL, address], env=ENV, name="kelvo-terminal")
    try:
        e2e.wait_result("terminal-flood-start", timeout=60)
        cpu_start, wall_start = gui_cpu_seconds(program.pid), time.monotonic()
        got = e2e.wait_result("terminal-flood", timeout=180)
        cpu_end, wall_end = gui_cpu_seconds(program.pid), time.monotonic()
    finally:
        program.terminate()
    if "error" in got:
        raise SystemExit("shell: %s" % got["error"])
    if not got["complete"]:
        raise SystemExit("shell: the page received %d of %d bytes" % (got["bytes"], SIZE))
    got["rate"] = SIZE / 1e6 / got["seconds"]
    got["guiBusy"] = (cpu_end - cpu_start) / (wall_end - wall_start)
    return got


def main():
    target = os.path.join(os.environ["E2E_WORLD_PAGES"], "bench")
    os.makedirs(target, exist_ok=True)
    for name in os.listdir(os.path.join(HERE, "pages")):
        with open(os.path.join(HERE, "pages", name), "rb") as src, open(os.path.join(target, name), "wb") as dst:
            dst.write(src.read())
    path = make_file()
    readers, floors, shells = [], [], []
    for _ in range(ROUNDS):
        readers.append(reader(path))
        floors.append(floor())
        shells.append(shell(path))
        s = shells[-1]
        print("  round: reader %.0f MB/s, event push %.0f MB/s, page %.0f MB/s (%d events), GUI busy %.0f%%, "
              "round trip p50 %.1f / p99 %.1f / max %.1f ms" % (
                  readers[-1], floors[-1], s["rate"], s["events"], 100 * s["guiBusy"], s["tripP50"], s["tripP99"],
                  s["tripMax"]), flush=True)
    page = statistics.median(s["rate"] for s in shells)
    push = statistics.median(floors)
    print("bare reader      %6.1f MB/s" % statistics.median(readers))
    print("bare event push  %6.1f MB/s" % push)
    print("into the page    %6.1f MB/s  (%.2f x the event push; median of %d)" % (page, page / push, ROUNDS))
    print("GUI thread busy  %6.0f %%" % (100 * statistics.median(s["guiBusy"] for s in shells)))
    print("round trip       p99 %.1f ms, max %.1f ms (worst of the runs)" % (
        max(s["tripP99"] for s in shells), max(s["tripMax"] for s in shells)))


if __name__ == "__main__":
    main()
