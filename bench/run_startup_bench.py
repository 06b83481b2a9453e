"""Start-up of the shell as a user sees it: from process start to the
splash's first paint and to the main window shown (the page reports ready
at once), and the memory in use 10 s after the hand-over (PSS summed over
the shell and WebKit's processes). Shared sign-in off.

The same-run floors: bench/startup_floor, a bare GTK window of the
splash's size with one WebKit view, whose page paints the splash's top
colour, timed by the same pixel watch; and `startup_floor panel`, the
shell's idle window without the shell: a maximised window with one WebKit
view on the stand-in's panel page that the shell loads, the floor the idle
memory is judged against. The three are started in turn (each run in
another order) in the same environment, and the idle PSS of each is read
the same way. Medians of BENCH_RUNS (8) runs of each; then where the idle
memory of the shell and of the panel floor lies, per process and per kind
of mapping (medians of the same runs).

Where the shell's extra time goes: bench/startup_steps runs the shell's own
start-up up to one step at a time (cumulative: the shell's libraries, the
context thread, the framework with the splash window on a plain page, the
splash page from the asset store without its font, the font, the main
window created inside setup), in the same rotation and timed by the same
pixel watch; each step's figure is its median less the step before. The
time each step takes on the main thread, and each asset's decompression,
are read inside the program in runs of their own. BENCH_STEPS=0 leaves the
steps out.
    tests/e2e/rig/world.sh python3 bench/run_startup_bench.py [BUILD_DIR]"""
import collections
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
SHELL = os.path.join(BUILD, "src", "kelvo-mirvals")
FLOOR = os.path.join(BUILD, "bench", "startup_floor")
STEPS = os.path.join(BUILD, "bench", "startup_steps")
STEP_NAMES = ["libraries", "context", "framework", "splash", "font", "main"]
STEP_TEXTS = {
    "libraries": "the shell's libraries loaded",
    "context": "context on an 8 MiB thread",
    "framework": "application, web context, scheme handler, splash window with init scripts",
    "splash": "splash page from the asset store (decompressed), no font",
    "font": "the splash's font",
    "main": "main window and its view created inside setup",
    "shell": "the rest of setup: state, sign-in step, permission policy, splash thread",
}
WITH_STEPS = os.environ.get("BENCH_STEPS", "1") != "0"
WATCH = os.path.join(BUILD, "bench", "pixel_watch")
RUNS = int(os.environ.get("BENCH_RUNS", "8"))
ENV = {"KELVO_SHARED_SIGNIN": "0", "LANG": "C.UTF-8"}
IDLE_SECONDS = 10
# The stand-in's page at the shell's start address (the build's panel
# address, whose other query fields the stand-in does not read).
PANEL_PAGE = e2e.url("/app/mirvals?standalone=1")


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def mapping_kind(name):
    """The kind of one mapping of /proc/PID/smaps, by its name."""
    if not name:
        return "anonymous"
    if name == "[heap]":
        return "heap"
    if name.startswith("[stack"):
        return "main stack"
    if name.startswith(("/memfd:", "/dev/shm/", "/SYSV")):
        return "shared memory"
    if name.startswith("["):
        return "kernel"
    return "files and code"


def tree_memory(root):
    """PSS in KiB of each process below root (root included), as
    {process: {mapping kind: KiB}}, with the process named by its role:
    "ui" for root, else its command name (one entry per name, summed), and
    each process's thread count under "threads" and the KiB no other
    process maps (which other programs on the machine do not move, as they
    move PSS) under "private"."""
    tree = {}
    for pid in e2e.descendants(root):
        kinds = collections.Counter()
        try:
            with open("/proc/%d/comm" % pid) as f:
                name = "ui" if pid == root else f.read().strip()
            with open("/proc/%d/smaps" % pid) as f:
                kind = None
                for line in f:
                    fields = line.split()
                    if fields and not fields[0].endswith(":"):
                        kind = mapping_kind(fields[5] if len(fields) > 5 else "")
                    elif fields[0] == "Pss:":
                        kinds[kind] += int(fields[1])
                    elif fields[0] in ("Private_Clean:", "Private_Dirty:"):
                        kinds["private"] += int(fields[1])
            kinds["threads"] = len(os.listdir("/proc/%d/task" % pid))
        except OSError:
            continue
        if name in tree:
            name += " (another)"
        tree[name] = kinds
    return tree


NOT_PSS = ("threads", "private")


def tree_pss(tree):
    return sum(v for kinds in tree.values() for k, v in kinds.items() if k not in NOT_PSS) / 1024


def print_breakdown(label, trees):
    """Medians over runs of each process's PSS by mapping kind, in MiB."""
    names = sorted({name for tree in trees for name in tree}, key=lambda n: (n != "ui", n))
    print("  %s:" % label)
    for name in names:
        present = [tree[name] for tree in trees if name in tree]
        kinds = sorted({k for t in present for k in t if k not in NOT_PSS})
        whole = statistics.median(sum(v for k, v in t.items() if k not in NOT_PSS) for t in present) / 1024
        parts = ", ".join("%s %.1f" % (k, statistics.median(t.get(k, 0) for t in present) / 1024) for k in kinds)
        print("    %-16s PSS %6.1f, private %6.1f MiB, %d threads, in %d of %d runs: %s" % (
            name, whole, statistics.median(t["private"] for t in present) / 1024,
            statistics.median(t["threads"] for t in present), len(present), len(trees), parts))


def watch(start, x, y, colour, tolerance, timeout_ms):
    return subprocess.run([WATCH, str(start), str(x), str(y), colour, str(tolerance), str(timeout_ms)],
                          capture_output=True, text=True)


def splash_point():
    # The top middle of the splash window (640 x 400, centred): the
    # gradient's lightest blue.
    sw, sh = e2e.screen_size()
    return sw // 2, sh // 2 - 198


def floor_run():
    x, y = splash_point()
    start = time.monotonic_ns()
    program = e2e.Program([FLOOR], env=ENV, name="startup-floor")
    paint = watch(start, x, y, "16306b", 12, 10000)
    time.sleep(IDLE_SECONDS)
    pss = sum(pss_kib(p) for p in e2e.descendants(program.pid)) / 1024
    program.terminate()
    if paint.returncode:
        raise SystemExit("the floor's paint was not seen")
    return float(paint.stdout), pss


def panel_floor_run():
    sw, sh = e2e.screen_size()
    start = time.monotonic_ns()
    program = e2e.Program([FLOOR, "panel", PANEL_PAGE], env=ENV, name="startup-panel-floor")
    paint = watch(start, sw // 2, sh // 2, "204080", 4, 15000)
    time.sleep(IDLE_SECONDS)
    tree = tree_memory(program.pid)
    program.terminate()
    if paint.returncode:
        raise SystemExit("the panel floor's paint was not seen")
    return float(paint.stdout), tree_pss(tree), tree


def step_run(step):
    x, y = splash_point()
    start = time.monotonic_ns()
    program = e2e.Program([STEPS, step], env=ENV, name="startup-" + step)
    paint = watch(start, x, y, "16306b", 12, 10000)
    program.terminate()
    if paint.returncode:
        raise SystemExit("the paint of step %s was not seen" % step)
    return float(paint.stdout)


def step_times():
    """What the main thread spends on each step, and each asset's
    decompression, in microseconds, read inside startup_steps."""
    path = os.path.join(os.environ["TMPDIR"], "startup-steps-times.json")
    if os.path.exists(path):
        os.unlink(path)
    program = e2e.Program([STEPS, "main"], env=dict(ENV, STARTUP_STEPS_TIMES=path), name="startup-times")
    e2e.wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, timeout=20,
                   message="startup_steps wrote no times")
    time.sleep(0.5)
    program.terminate()
    with open(path) as f:
        return json.load(f)


def shell_run():
    x, y = splash_point()
    sw, sh = e2e.screen_size()
    start = time.monotonic_ns()
    shell = e2e.Program([SHELL], env=ENV)
    splash = watch(start, x, y, "16306b", 12, 10000)
    # The stand-in's panel page paints #204080 over the whole maximised window.
    main = watch(start, sw // 2, sh // 2, "204080", 4, 15000)
    time.sleep(IDLE_SECONDS)
    tree = tree_memory(shell.pid)
    shell.terminate()
    if splash.returncode or main.returncode:
        raise SystemExit("a paint was not seen (splash %d, main %d)" % (splash.returncode, main.returncode))
    return float(splash.stdout), float(main.stdout), tree_pss(tree), tree


def main():
    floors, panels, shells = [], [], []
    steps = {name: [] for name in STEP_NAMES} if WITH_STEPS else {}
    inside = []
    programs = [lambda: floors.append(floor_run()), lambda: panels.append(panel_floor_run()),
                lambda: shells.append(shell_run())]
    for i in range(RUNS):
        # Each run in another order, so that none always runs on a machine
        # another has just warmed; the steps after the first.
        order = programs[i % 3:] + programs[:i % 3]
        if i % 2:
            order.reverse()
        order[0]()
        for name in (STEP_NAMES if i % 2 == 0 else reversed(STEP_NAMES)) if WITH_STEPS else []:
            steps[name].append(step_run(name))
        for run in order[1:]:
            run()
        if WITH_STEPS and i < 3:
            inside.append(step_times())
    floor_paint = statistics.median(f[0] for f in floors)
    floor_pss = statistics.median(f[1] for f in floors)
    panel_paint = statistics.median(p[0] for p in panels)
    panel_pss = statistics.median(p[1] for p in panels)
    splash = statistics.median(s[0] for s in shells)
    main_shown = statistics.median(s[1] for s in shells)
    pss = statistics.median(s[2] for s in shells)
    print("medians of %d runs each, in turn:" % RUNS)
    print("  floor: first paint %.0f ms, idle PSS %.0f MiB" % (floor_paint, floor_pss))
    print("  panel floor: shown %.0f ms, idle PSS %.0f MiB" % (panel_paint, panel_pss))
    print("  shell: splash first paint %.0f ms (%.2f x the floor), main window shown %.0f ms (%.2f x the panel "
          "floor)" % (splash, splash / floor_paint, main_shown, main_shown / panel_paint))
    print("  shell idle PSS %.0f MiB: %.2f x the panel floor's (%+.0f MiB), %.2f x the small floor's (%+.0f MiB)" % (
        pss, pss / panel_pss, pss - panel_pss, pss / floor_pss, pss - floor_pss))
    print("  floor paint:  " + ", ".join("%.0f" % f[0] for f in floors))
    print("  panel shown:  " + ", ".join("%.0f" % p[0] for p in panels))
    print("  splash paint: " + ", ".join("%.0f" % s[0] for s in shells))
    print("  main shown:   " + ", ".join("%.0f" % s[1] for s in shells))
    print("  floor PSS:    " + ", ".join("%.0f" % f[1] for f in floors))
    print("  panel PSS:    " + ", ".join("%.0f" % p[1] for p in panels))
    print("  shell PSS:    " + ", ".join("%.0f" % s[2] for s in shells))
    print("where the idle memory lies (MiB, medians; PSS by kind of mapping):")
    print_breakdown("shell", [s[3] for s in shells])
    print_breakdown("panel floor", [p[2] for p in panels])
    if not WITH_STEPS:
        return
    print("where the shell's %+.0f ms go (median of each step less the step before; cumulative):" % (
        splash - floor_paint))
    before = floor_paint
    print("  %-78s %6.0f ms" % ("floor", floor_paint))
    for name in STEP_NAMES + ["shell"]:
        median = splash if name == "shell" else statistics.median(steps[name])
        runs = "" if name == "shell" else "  (" + ", ".join("%.0f" % v for v in steps[name]) + ")"
        print("  + %-76s %6.0f ms  %+5.0f%s" % (STEP_TEXTS[name], median, median - before, runs))
        before = median
    print("on the main thread, inside the program (microseconds, %d runs):" % len(inside))
    for key in inside[0]:
        print("  %-40s %s" % (key, ", ".join(str(t.get(key, "-")) for t in inside)))


if __name__ == "__main__":
    main()
