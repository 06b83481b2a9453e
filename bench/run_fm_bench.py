"""The file manager's listing and search, each against a same-run floor:
  1. `fm_list` of a folder of 100,000 entries, in process from the call to
     the finished answer text, against `ls -la --sort=none DIR > /dev/null`
     (LC_ALL=C.UTF-8). Bar: at most 1.5x.
  2. The same `fm_list` from a page of the file-manager build, from the call
     to the parsed answer, against the same `ls`. Bar: at most 2.5x.
  3. `fm_search` of a tree of 252,550 entries for "_13_13_" (100 matches),
     in process, against `find TREE -iname '*_13_13_*' > /dev/null`
     (LC_ALL=C.UTF-8). Bar: at most 1.5x.
Fixtures under TMPDIR; BENCH_ROUNDS (5) rounds, the programs alternating,
warm cache, medians.
    tests/e2e/rig/world.sh python3 bench/run_fm_bench.py [BUILD_DIR]"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "rig"))
import e2e  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
SHELL = os.path.join(BUILD, "src", "kelvo-file-manager")
PROGRAM = os.path.join(BUILD, "bench", "fm_bench")
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
C_ENV = dict(os.environ, LC_ALL="C.UTF-8")
QUERY = "_13_13_"


def wall(argv):
    started = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, env=C_ENV, check=True)
    return time.perf_counter() - started


def in_process(*args):
    out = subprocess.run([PROGRAM, *args], capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def from_page(folder):
    e2e.clear_results("fm-bench")
    e2e.add_page("app/file-manager/config.json", json.dumps({"base": folder, "folder": folder, "rounds": 1}))
    shell = e2e.Program([SHELL, e2e.url("/app/file-manager/?case=bench")],
                        env={"KELVO_SHARED_SIGNIN": "0", "LANG": "C.UTF-8"})
    try:
        got = e2e.wait_result("fm-bench", timeout=120)
    finally:
        shell.terminate()
    if "error" in got:
        raise SystemExit("the page's run failed: %s" % got["error"])
    if got["entries"] != 100_000:
        raise SystemExit("the page saw %d entries" % got["entries"])
    return got["times"][0]


def main():
    root = os.path.join(os.environ.get("TMPDIR", "/tmp"), "fm-bench")
    shutil.rmtree(root, ignore_errors=True)
    subprocess.run([PROGRAM, "fixtures", root], check=True)
    folder, tree = os.path.join(root, "folder"), os.path.join(root, "tree")
    # Warm the caches once.
    wall(["ls", "-la", "--sort=none", folder])
    wall(["find", tree, "-iname", "*%s*" % QUERY])

    figures = {name: [] for name in ("ls", "list", "page", "find", "search")}
    answer_bytes = 0
    for _ in range(ROUNDS):
        figures["ls"].append(wall(["ls", "-la", "--sort=none", folder]))
        listed = in_process("list", folder)
        figures["list"].append(listed["seconds"])
        answer_bytes = listed["bytes"]
        figures["page"].append(from_page(folder))
        figures["find"].append(wall(["find", tree, "-iname", "*%s*" % QUERY]))
        found = in_process("search", tree, QUERY)
        if found["entries"] != 100:
            raise SystemExit("the search found %d entries" % found["entries"])
        figures["search"].append(found["seconds"])

    median = {name: statistics.median(values) for name, values in figures.items()}
    rows = [
        ("fm_list in process", "list", "ls", 1.5),
        ("fm_list from a page", "page", "ls", 2.5),
        ("fm_search in process", "search", "find", 1.5),
    ]
    print("fm_list answer: %.1f MB of JSON text, %d rounds" % (answer_bytes / 1e6, ROUNDS))
    for name, values in figures.items():
        print("  %-6s %s" % (name, " ".join("%.3f" % v for v in values)))
    failed = False
    for label, ours, floor, bar in rows:
        ratio = median[ours] / median[floor]
        failed |= ratio > bar
        print("%-22s %.3f s  against %-4s %.3f s  ratio %.2fx (bar %.1fx)%s" %
              (label, median[ours], floor, median[floor], ratio, bar, "" if ratio <= bar else "  OVER"))
    shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
