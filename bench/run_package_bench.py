"""The package benchmark: the shell's download chunks and the bridge's
install road against the framework's bare channel in the same run, and the
chunk decoder against GLib's. Run as:
    tests/e2e/rig/world.sh python3 bench/run_package_bench.py [BUILD_DIR]

Interleaved over BENCH_ROUNDS rounds (default 3), medians reported:
  1. kelvo_pellan_chunk in the real shell, one 2 MiB block's base64 sent 100
     times, against the same text through channel_bench's bench_echo, and
     through the bare transport of `channel_bench floor` (the floor);
  2. the bridge's install of a 200 MB package from dl.kelvo.io, timed from
     "downloading" to the final progress reply, against a channel_bench page
     doing the same fetch, 2 MiB blocks, toBase64 and bench_echo;
  3. decode_base64 against g_base64_decode on the same text.
Also shown without a bar: the chunk against its floor of file work (the
same block appended 100 times to a fresh file by base64_bench), as the
rate echo and that write together would give.
Bars: chunk >= 0.9x echo; road >= 0.85x the baseline road; decoder >= 1.2x."""
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "rig"))
import e2e  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
SHELL = os.path.join(BUILD, "src", "kelvo-mirvals")
CHANNEL_BENCH = os.path.join(BUILD, "bench", "channel_bench")
DECODER_BENCH = os.path.join(BUILD, "bench", "base64_bench")
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
PACKAGE_BYTES = 200 * 1000 * 1000
PACKAGE_URL = "https://dl.kelvo.io/pkg/bench-package.deb"
ENV = {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": None, "KELVO_SHARED_SIGNIN": "0"}


def run(mode, program):
    name = "pellan-bench-" + mode
    e2e.clear_results(name)
    address = "https://app.kelvo.io/app/pellan-desktop/bench.html?mode=%s&url=%s" % (mode, PACKAGE_URL)
    if program == "shell":
        argv = [SHELL, address]
    else:
        argv = [CHANNEL_BENCH, "floor" if program == "floor" else "framework", address]
    process = e2e.Program(argv, env=ENV, name=name)
    try:
        result = e2e.wait_result(name, timeout=300)
    finally:
        process.terminate()
    if "error" in result:
        raise SystemExit("%s: %s" % (mode, result["error"]))
    return result["megabytesPerSecond"]


def main():
    with open(os.path.join(HERE, "pages", "pellan-bench.html"), "rb") as f:
        e2e.add_page("app/pellan-desktop/bench.html", f.read())
    e2e.add_page("pkg/bench-package.deb", os.urandom(PACKAGE_BYTES))
    e2e.add_page("pkg/bench-package.deb.headers",
                 "Access-Control-Allow-Origin: https://app.kelvo.io\nAccess-Control-Allow-Credentials: true\n")
    modes = [("floor", "floor"), ("chunk", "shell"), ("echo", "bench"), ("road", "shell"), ("roadbase", "bench")]
    # BENCH_MODES=road,roadbase runs only those (the others then show no figure).
    only = [m for m in os.environ.get("BENCH_MODES", "").split(",") if m]
    if only:
        modes = [(mode, program) for mode, program in modes if mode in only]
    results = {mode: [] for mode in ("floor", "chunk", "echo", "road", "roadbase")}
    decoder = {"ours": [], "glib": [], "write": []}
    for _ in range(ROUNDS):
        for mode, program in modes:
            results[mode].append(run(mode, program))
        line = json.loads(subprocess.run([DECODER_BENCH], check=True, capture_output=True, text=True).stdout)
        for key in decoder:
            decoder[key].append(line[key])
    m = {mode: statistics.median(values) if values else float("nan") for mode, values in results.items()}
    d = {key: statistics.median(values) for key, values in decoder.items()}
    print("MB/s of decoded bytes, medians of %d interleaved rounds" % ROUNDS)
    print("floor     %7.1f  (runs %s)" % (m["floor"], ", ".join("%.1f" % v for v in results["floor"])))
    print("chunk     %7.1f  (runs %s)" % (m["chunk"], ", ".join("%.1f" % v for v in results["chunk"])))
    print("echo      %7.1f  (runs %s)" % (m["echo"], ", ".join("%.1f" % v for v in results["echo"])))
    print("road      %7.1f  (runs %s)" % (m["road"], ", ".join("%.1f" % v for v in results["road"])))
    print("roadbase  %7.1f  (runs %s)" % (m["roadbase"], ", ".join("%.1f" % v for v in results["roadbase"])))
    print("decoder   %7.1f  glib %.1f" % (d["ours"], d["glib"]))
    print("write     %7.1f  (2 MiB appends to a fresh file, runs %s)"
          % (d["write"], ", ".join("%.1f" % v for v in decoder["write"])))
    echo_and_write = 1 / (1 / m["echo"] + 1 / d["write"])
    print("echo+write %6.1f  (the rate of an echo followed by that write)" % echo_and_write)
    ratios = [("chunk / echo", m["chunk"] / m["echo"], 0.9), ("road / roadbase", m["road"] / m["roadbase"], 0.85),
              ("decoder / glib", d["ours"] / d["glib"], 1.2)]
    print("ratio chunk / floor      %.2f x  (no bar)" % (m["chunk"] / m["floor"]))
    print("ratio echo / floor       %.2f x  (no bar)" % (m["echo"] / m["floor"]))
    print("ratio chunk / echo+write %.2f x  (no bar)" % (m["chunk"] / echo_and_write))
    for label, ratio, bar in ratios:
        if ratio != ratio:
            continue
        print("ratio %-16s %.2f x  (bar %.2f: %s)" % (label, ratio, bar, "met" if ratio >= bar else "MISSED"))


if __name__ == "__main__":
    main()
