"""Start-up of the shell as a user sees it: from process start to the
splash's first paint and to the main window shown (the page reports ready
at once), and the memory in use 10 s after the hand-over (PSS summed over
the shell and WebKit's processes). Shared sign-in off.

The same-run floor: bench/startup_floor, a bare GTK window of the splash's
size with one WebKit view, whose page paints the splash's top colour,
started alternately with the shell and timed by the same pixel watch; its
idle PSS is read the same way. Medians of BENCH_RUNS (8) runs of each.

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


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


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
    program = e2e.Program([FLOOR], name="startup-floor")
    paint = watch(start, x, y, "16306b", 12, 10000)
    time.sleep(IDLE_SECONDS)
    pss = sum(pss_kib(p) for p in e2e.descendants(program.pid)) / 1024
    program.terminate()
    if paint.returncode:
        raise SystemExit("the floor's paint was not seen")
    return float(paint.stdout), pss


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
    pss = sum(pss_kib(p) for p in e2e.descendants(shell.pid)) / 1024
    shell.terminate()
    if splash.returncode or main.returncode:
        raise SystemExit("a paint was not seen (splash %d, main %d)" % (splash.returncode, main.returncode))
    return float(splash.stdout), float(main.stdout), pss


def main():
    floors, shells = [], []
    steps = {name: [] for name in STEP_NAMES} if WITH_STEPS else {}
    inside = []
    for i in range(RUNS):
        # Alternately first, so that neither always runs on a machine the
        # other has just warmed; the steps between them.
        if i % 2 == 0:
            floors.append(floor_run())
        else:
            shells.append(shell_run())
        for name in (STEP_NAMES if i % 2 == 0 else reversed(STEP_NAMES)) if WITH_STEPS else []:
            steps[name].append(step_run(name))
        if i % 2 == 0:
            shells.append(shell_run())
        else:
            floors.append(floor_run())
        if WITH_STEPS and i < 3:
            inside.append(step_times())
    floor_paint = statistics.median(f[0] for f in floors)
    floor_pss = statistics.median(f[1] for f in floors)
    splash = statistics.median(s[0] for s in shells)
    main_shown = statistics.median(s[1] for s in shells)
    pss = statistics.median(s[2] for s in shells)
    print("medians of %d runs each, alternating:" % RUNS)
    print("  floor: first paint %.0f ms, idle PSS %.0f MiB" % (floor_paint, floor_pss))
    print("  shell: splash first paint %.0f ms (%.2f x the floor), main window shown %.0f ms, "
          "idle PSS %.0f MiB (%.2f x the floor's, +%.0f MiB)" % (
              splash, splash / floor_paint, main_shown, pss, pss / floor_pss, pss - floor_pss))
    print("  floor paint:  " + ", ".join("%.0f" % f[0] for f in floors))
    print("  splash paint: " + ", ".join("%.0f" % s[0] for s in shells))
    print("  main shown:   " + ", ".join("%.0f" % s[1] for s in shells))
    print("  floor PSS:    " + ", ".join("%.0f" % f[1] for f in floors))
    print("  shell PSS:    " + ", ".join("%.0f" % s[2] for s in shells))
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
