"""Start-up of the shell as a user sees it: from process start to the
splash's first paint and to the main window shown (the page reports ready
at once), and the memory in use 10 s after the hand-over (PSS summed over
the shell and WebKit's processes). Medians of 10 runs, shared sign-in off.
    tests/e2e/rig/world.sh python3 bench/run_startup_bench.py [BUILD_DIR]"""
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
WATCH = os.path.join(BUILD, "bench", "pixel_watch")
RUNS = int(os.environ.get("BENCH_RUNS", "10"))
ENV = {"KELVO_SHARED_SIGNIN": "0", "LANG": "C.UTF-8"}


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run():
    sw, sh = e2e.screen_size()
    start = time.monotonic_ns()
    shell = e2e.Program([SHELL], env=ENV)
    # The top middle of the splash page: the gradient's lightest blue.
    splash = subprocess.run([WATCH, str(start), str(sw // 2), str(sh // 2 - 198), "16306b", "12", "10000"],
                            capture_output=True, text=True)
    # The stand-in's panel page paints #204080 over the whole maximised window.
    main = subprocess.run([WATCH, str(start), str(sw // 2), str(sh // 2), "204080", "4", "15000"],
                          capture_output=True, text=True)
    time.sleep(10)
    pss = sum(pss_kib(p) for p in descendants(shell.pid)) / 1024
    shell.terminate()
    if splash.returncode or main.returncode:
        raise SystemExit("a paint was not seen (splash %d, main %d)" % (splash.returncode, main.returncode))
    return float(splash.stdout), float(main.stdout), pss


def main():
    runs = [one_run() for _ in range(RUNS)]
    splash = statistics.median(r[0] for r in runs)
    main = statistics.median(r[1] for r in runs)
    pss = statistics.median(r[2] for r in runs)
    print("splash first paint %.0f ms, main window shown %.0f ms, idle PSS %.0f MiB (medians of %d runs)"
          % (splash, main, pss, len(runs)))
    print("  splash: " + ", ".join("%.0f" % r[0] for r in runs))
    print("  main:   " + ", ".join("%.0f" % r[1] for r in runs))
    print("  PSS:    " + ", ".join("%.0f" % r[2] for r in runs))


if __name__ == "__main__":
    main()
