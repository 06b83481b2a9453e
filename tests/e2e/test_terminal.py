"""The terminal panel's build of the shell, end to end: a page of the
stand-in at /app/terminal runs shells on pseudo-terminals through the
command channel and the event API. The main build answers the gate's text
and the framework's missing-state text instead."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

TERMINAL = os.path.join(BUILD_DIR, "src", "kelvo-terminal")
MIRVALS = os.path.join(BUILD_DIR, "src", "kelvo-mirvals")
# The shell's own TERM is not the terminal's: the sessions must not inherit it.
ENV = {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": None, "KELVO_SHARED_SIGNIN": "0",
       "TERM": "dumb", "SHELL": "/bin/bash"}


def state_of(pid):
    """The state letter of a process ('Z' for a zombie), or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


def test_the_whole_road_in_the_terminal_build():
    e2e.clear_results("terminal-road")
    home = os.environ["HOME"]
    # No argument: the build's own start address, the panel at /app/terminal.
    shell = e2e.Program([TERMINAL], env=ENV)
    got = e2e.wait_result("terminal-road", timeout=90)
    check("error" not in got, "the page's run failed: %s" % got.get("error"))

    shells = got["shells"]["ok"]["shells"]
    check_equal(shells[0], {"id": "bash", "name": "bash", "path": "/bin/bash"}, "the user's shell first")
    paths = [s["path"] for s in shells]
    check_equal(len(paths), len(set(paths)), "each shell once: %s" % paths)
    check(all(os.path.exists(p) for p in paths), "only shells that exist: %s" % paths)
    check(not any("nologin" in p or p.endswith("/rbash") or p == "/usr/bin/sh" for p in paths[1:]),
          "nologin, rbash and /usr/bin/sh left out: %s" % paths)

    check_equal(got["first"], {"id": 1, "shell": "/bin/sh"}, "the first session")
    check_equal(got["size"], "24 80", "size at spawn")
    check_equal(got["resize"], {"ok": None}, "resize answer")
    check_equal(got["resized"], "40 100", "size after a resize")
    check_equal(got["clamped"], "2 10", "size after a resize below the least")
    check_equal(got["term"], "xterm-256color truecolor KelvoTerminal", "the terminal's environment")
    check_equal(got["pwd"], "/tmp", "working folder")
    check_equal(got["home"], os.path.realpath(home), "home folder")
    check_equal(got["euro"], "[\u20ac]", "a character split across two writes")
    check(not got["replacement"], "no U+FFFD in the first session's output")
    check_equal(got["seq"]["count"], 40000, "lines of a long output")
    check(got["seq"]["inOrder"], "the long output in order")
    check(got["seq"]["longestEvent"] <= 16384 + 3, "events of at most one read: %d" % got["seq"]["longestEvent"])
    check_equal(got["nul"].strip(), "61 00 62", "a NUL byte typed reaches the program")

    check_equal(got["unknownWrite"], {"error": "no such terminal"}, "pty_write of an unknown id")
    check_equal(got["unknownResize"], {"error": "no such terminal"}, "pty_resize of an unknown id")
    check_equal(got["unknownKill"], {"ok": None}, "pty_kill of an unknown id")
    check_equal(got["badCols"], {"error": "invalid args `cols` for command `pty_resize`: "
                                          "invalid value: integer `70000`, expected u16"}, "cols out of range")
    check_equal(got["noData"], {"error": "invalid args `data` for command `pty_write`: "
                                         "command pty_write missing required key data"}, "data missing")
    check_equal(got["badShell"], {"error": "invalid args `shell` for command `pty_spawn`: "
                                           "invalid type: integer `5`, expected a string"}, "shell of another type")

    check_equal(got["second"]["id"], 2, "the second session's id")
    check_equal(got["fileCwd"], os.path.realpath(home), "a file as cwd falls back to the home folder")
    check_equal(got["killEnded"], {"ok": None}, "pty_kill of a session whose shell has ended")

    check_equal(got["killIgnoring"], {"ok": None}, "pty_kill of a shell that ignores the hang-up")
    check(got["killMs"] < 100, "pty_kill answers without waiting for the shell: %.0f ms" % got["killMs"])
    pid = got["hupPid"]
    e2e.wait_until(lambda: state_of(pid) is None, timeout=5,
                   message=lambda: "the shell %d gone (state %s)" % (pid, state_of(pid)))

    check_equal(got["kill"], {"ok": None}, "pty_kill")
    check_equal(got["exits"], [1, 1, 1], "one pty-exit per session")
    check(got["exitAfterData"], "pty-exit after the session's last pty-data")
    check_equal(got["fourth"], {"id": 4, "shell": "/bin/bash"}, "no shell asked for: SHELL, ids not reused")
    check_equal(got["login"], "login", "bash starts as a login shell")

    e2e.wait_until(lambda: not e2e.zombie_children(shell.pid), timeout=5,
                   message=lambda: "no zombie children: %s" % e2e.zombie_children(shell.pid))
    check(shell.running, "the shell is still running")
    shell.terminate()


# The floods of flood.html, in its order: large writes, small lines, one byte
# per write. Each stresses another cost: bytes, or events.
FLOODS = ("urandom", "yes", "bytes")


def flood_figures(watch, before, killed, flood):
    """One flood's round trips and memory: the shell's own process before
    it, its growth during it and 5 s after `pty_kill`, and the web
    process's growth during it."""
    trips = sorted(flood["trips"])
    _, own_before, web_before = watch.at(before)
    own_peak, web_peak = watch.peak(before, killed)
    own_after = watch.at(killed + 5)[1]
    f = dict(flood, calls=len(trips), p99=trips[int(len(trips) * 0.99)], own_during=own_peak - own_before,
             own_after=own_after - own_before, web_during=web_peak - web_before)
    f["text"] = ("round trips p50 %.1f / p99 %.1f / max %.1f ms (%d calls, %d characters flooded); shell %.0f MB "
                 "before, %+.0f during, %+.0f 5 s after pty_kill; web process %.0f MB before, %+.0f during; echo "
                 "%.0f ms, pty-exit %.0f ms after pty_kill" % (
                     trips[len(trips) // 2], f["p99"], trips[-1], len(trips), flood["flooded"], own_before,
                     f["own_during"], f["own_after"], web_before, f["web_during"], flood["echoMs"], flood["exitMs"]))
    return f


def test_a_flood_never_holds_up_the_page():
    e2e.clear_results("terminal-flood", *("terminal-flood-%s-%s" % (kind, mark) for kind in FLOODS
                                          for mark in ("before", "killed")))
    shell = e2e.Program([TERMINAL, e2e.url("/app/terminal/flood.html")], env=ENV)
    # The shell's own process, not the session's shells, nor its web process.
    watch = e2e.MemoryWatch(shell.pid)
    # When the page posted each mark: the driver sees it within 50 ms.
    seen = {}
    deadline = time.monotonic() + 240
    while not os.path.exists(e2e.result_path("terminal-flood")) and time.monotonic() < deadline:
        for kind in FLOODS:
            for mark in ("before", "killed"):
                if (kind, mark) not in seen and os.path.exists(e2e.result_path("terminal-flood-%s-%s" % (kind, mark))):
                    seen[kind, mark] = time.monotonic()
        time.sleep(0.05)
    got = e2e.wait_result("terminal-flood", timeout=1)
    watch.stop()
    check("error" not in got, "the page's run failed: %s" % got.get("error"))
    # Every flood's figures first, then the checks: a failure shows them all.
    figures = {kind: flood_figures(watch, seen[kind, "before"], seen[kind, "killed"], got["floods"][kind])
               for kind in FLOODS}
    for kind in FLOODS:
        print("  %s: %s" % (kind, figures[kind]["text"]), flush=True)
    for kind in FLOODS:
        f = figures[kind]
        text = "%s: %s" % (kind, f["text"])
        check(f["calls"] >= 100, "round trips timed during the flood: " + text)
        check(f["p99"] <= 50, "round trips during the flood: " + text)
        check(f["own_during"] <= 150, "the shell's memory during the flood: " + text)
        check(f["own_after"] <= 50, "the shell's memory after the flood: " + text)
        if kind != "urandom":
            check(f["web_during"] <= 300, "the web process's memory during the flood: " + text)
        check(0 <= f["echoMs"] < 1000, "another session's echo during the flood: " + text)
        check_equal(f["exits"], 1, "%s: one pty-exit after pty_kill of the flooding session" % kind)
        check(f["exitMs"] < 5000, "pty-exit after pty_kill: " + text)
    check_equal(got["seq"], {"count": 200000, "inOrder": True}, "a large output afterwards, whole and in order")
    check(shell.running, "the shell is still running")
    shell.terminate()


def test_a_flood_that_no_page_takes_in_never_stalls():
    # The splash closes during a flood, the page is navigated away from in
    # the middle of it, the next page listens to no output, and at the end
    # the window is closed while a session floods.
    e2e.clear_results("terminal-endings")
    shell = e2e.Program([TERMINAL, e2e.url("/app/terminal/endings.html")], env=ENV)
    got = e2e.wait_result("terminal-endings", timeout=60)
    check("error" not in got, "the page's run failed: %s" % got.get("error"))
    check("(page ready)" in shell.stderr_text(), "the splash closed during the flood: %s" % shell.stderr_text())
    check(got["afterSplash"] > 0, "output still taken in after the splash closed")
    check(got["exitMs"] is not None and got["exitMs"] < 5000,
          "pty-exit after pty_kill with no pty-data listener: %s ms" % got["exitMs"])
    check_equal(got["exits"], 1, "one pty-exit")
    check(got["echo"], "a new session answers after the navigation")
    main = e2e.wait_for_window(pid=shell.pid, timeout=10)
    subprocess.run(["wmctrl", "-i", "-c", hex(main.id)], check=True)
    status = shell.wait(timeout=10)
    check(status == 0, "the shell's exit status once its window closed during a flood: %s; it printed:\n%s" % (
        status, shell.stderr_text()[-2000:]))


def test_the_main_build_has_no_terminal():
    e2e.clear_results("terminal-gate")
    shell = e2e.Program([MIRVALS, e2e.url("/app/terminal/?case=gate")], env=ENV)
    got = e2e.wait_result("terminal-gate", timeout=60)
    check("error" not in got, "the page's run failed: %s" % got.get("error"))
    check_equal(got["pty_shells"], {"error": "terminal commands are only available in the Terminal app"},
                "pty_shells in the main build")
    for command in ("pty_spawn", "pty_write", "pty_resize", "pty_kill"):
        check_equal(got[command], {"error": "state not managed for field `state` on command `%s`. You must call "
                                            "`.manage()` before using this command" % command},
                    "%s in the main build" % command)
    shell.terminate()


if __name__ == "__main__":
    e2e.run_cases([test_the_whole_road_in_the_terminal_build, test_a_flood_never_holds_up_the_page,
                   test_a_flood_that_no_page_takes_in_never_stalls, test_the_main_build_has_no_terminal])
