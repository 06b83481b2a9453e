"""Remote-desktop commands end to end: `kelvo_rd_info` round trips from a page
of the remote-desktop build with a compiled stand-in engine, against the
same-run floor of that engine started with posix_spawn, read and waited for
in a bare loop (alternating, ROUNDS times). Then small round trips
(`plugin:app|version`) and `kelvo_rd_info` round trips idle and while eight
`kelvo_rd_set_password` calls are held open for 2 s by a slow pkexec (the
stand-in under that name, first on PATH). Bars: info p50 at most 2x the
floor's; each loaded p99 at most 2x its idle p99.
    tests/e2e/rig/world.sh python3 bench/run_remote_desktop_bench.py [BUILD_DIR]"""
import json
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "rig"))
import e2e  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
SHELL = os.path.join(BUILD, "src", "kelvo-remote-desktop")
ENGINE = os.path.join(BUILD, "bench", "remote_desktop_engine")
FLOOR = os.path.join(BUILD, "bench", "remote_desktop_floor")
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
RUNS = 300


def install():
    """The shell copied with the stand-in as its engine, and a folder with
    the stand-in as pkexec; answers (shell, engine, bin folder)."""
    folder = os.path.join(os.environ["TMPDIR"], "rd-bench")
    os.makedirs(os.path.join(folder, "engine"), exist_ok=True)
    os.makedirs(os.path.join(folder, "bin"), exist_ok=True)
    shell = os.path.join(folder, "kelvo-remote-desktop")
    engine = os.path.join(folder, "engine", "kelvoremotedesktop")
    shutil.copy2(SHELL, shell)
    shutil.copy2(ENGINE, engine)
    pkexec = os.path.join(folder, "bin", "pkexec")
    if not os.path.lexists(pkexec):
        os.symlink(engine, pkexec)
    return shell, engine, os.path.join(folder, "bin")


def floor(engine):
    out = subprocess.run([FLOOR, engine, str(RUNS)], capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def shell_run(shell, bin_dir):
    e2e.clear_results("rd-bench")
    env = {"KELVO_SHARED_SIGNIN": "0", "LANG": "C.UTF-8", "PATH": bin_dir + ":" + os.environ["PATH"],
           "BENCH_PKEXEC_SECONDS": "2"}
    program = e2e.Program([shell, e2e.url("/bench/remote-desktop.html?info=%d" % RUNS)], env=env,
                          name="kelvo-remote-desktop")
    try:
        got = e2e.wait_result("rd-bench", timeout=120)
    finally:
        program.terminate()
    if "error" in got:
        raise SystemExit("shell: %s" % got["error"])
    if got["loadedEnd"] >= min(got["heldMs"]):
        raise SystemExit("the loaded round trips outlasted the held calls: %s" % got)
    return got


def main():
    target = os.path.join(os.environ["E2E_WORLD_PAGES"], "bench")
    os.makedirs(target, exist_ok=True)
    for name in os.listdir(os.path.join(HERE, "pages")):
        shutil.copyfile(os.path.join(HERE, "pages", name), os.path.join(target, name))
    shell, engine, bin_dir = install()
    floors, shells = [], []
    for _ in range(ROUNDS):
        floors.append(floor(engine))
        shells.append(shell_run(shell, bin_dir))
        f, s = floors[-1], shells[-1]
        print("  round: floor p50 %.3f / p99 %.3f ms; kelvo_rd_info p50 %.3f / p99 %.3f ms; "
              "version p99 idle %.3f, held %.3f ms; info p99 idle %.3f, held %.3f ms; held calls %.0f-%.0f ms" % (
                  f["p50"], f["p99"], s["info"]["p50"], s["info"]["p99"], s["idle"]["version"]["p99"],
                  s["loaded"]["version"]["p99"], s["idle"]["info"]["p99"], s["loaded"]["info"]["p99"],
                  min(s["heldMs"]), max(s["heldMs"])), flush=True)
    med = statistics.median
    floor_p50, floor_p99 = med(f["p50"] for f in floors), med(f["p99"] for f in floors)
    info_p50, info_p99 = med(s["info"]["p50"] for s in shells), med(s["info"]["p99"] for s in shells)
    print("bare spawn floor     p50 %.3f ms, p99 %.3f ms (%d runs, median of %d)" % (floor_p50, floor_p99, RUNS, ROUNDS))
    print("kelvo_rd_info        p50 %.3f ms, p99 %.3f ms: p50 %.2f x the floor (bar 2)" % (
        info_p50, info_p99, info_p50 / floor_p50))
    for what in ("version", "info"):
        idle = med(s["idle"][what]["p99"] for s in shells)
        loaded = med(s["loaded"][what]["p99"] for s in shells)
        print("%-20s p99 idle %.3f ms, with 8 held password calls %.3f ms: %.2f x (bar 2); p50 %.3f / %.3f ms" % (
            "plugin:app|version" if what == "version" else "kelvo_rd_info", idle, loaded, loaded / idle,
            med(s["idle"][what]["p50"] for s in shells), med(s["loaded"][what]["p50"] for s in shells)))


if __name__ == "__main__":
    main()
