"""The bridge script in the real shell: the page-ready report, the speech
bridge and the speech commands through a fake `spd-say`, and the launcher
scope guard with real session storage. The bridge's full decision tables
run in node (tests/js/bridge_test.mjs); here each rule is seen once where
only a real web view can show it."""
import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from remote import Remote  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

SHELL = os.path.join(BUILD_DIR, "src", "kelvo-mirvals")
ENV = {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": None, "KELVO_SHARED_SIGNIN": "0"}
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
REPORT_SETTLE_MS = 120


def remote_address(session, path="/bridge/remote.html"):
    return "https://app.kelvo.io%s?s=%s" % (path, session)


def start_shell(session, path="/bridge/remote.html", env=None):
    shell = e2e.Program([SHELL, remote_address(session, path)], env=dict(ENV, **(env or {})))
    page = Remote(session)
    page.load(1, timeout=30)
    return shell, page


def hand_over(shell, timeout=12):
    m = shell.wait_output(r"splash: closed after (\d+) ms \((page ready|timeout)\)", timeout=timeout)
    return m.group(2), int(m.group(1))


def calls_seen(page, command):
    kind, seen = page.js("return window.seenCalls")
    check(kind == "ok", "seen calls: %r" % seen)
    return [c for c in seen if c["command"] == command]


def nothing_escaped(page):
    check_equal(page.js("return window.escaped"), ("ok", []), "errors that reached the page")


# ------------------------------------------------------------ page-ready report

def test_page_ready_report():
    # A page that never reports itself: the bridge reports, once per load,
    # and the splash makes way at its earliest moment.
    shell, page = start_shell("ready")
    reason, ms = hand_over(shell)
    check_equal(reason, "page ready", "hand-over reason")
    check(ms < 1800, "hand-over at the earliest moment, not %d ms" % ms)
    reports = calls_seen(page, "kelvo_app_ready")
    check_equal([r["args"] for r in reports], [{}], "one report, without arguments")
    kind, loaded_at = page.js("return window.loadedAt")
    waited = reports[0]["t"] - loaded_at
    check(REPORT_SETTLE_MS <= waited < 1000, "reported %d ms after the load event" % waited)
    nothing_escaped(page)

    # A new load reports afresh, now in a visible window: after a frame.
    page.js("setTimeout(() => location.reload(), 50)")
    page.load(2)
    time.sleep(1.0)
    reports = calls_seen(page, "kelvo_app_ready")
    check_equal(len(reports), 1, "one report in the reloaded document")
    kind, times = page.js("return [window.loadedAt, window.firstFrameAt]")
    check(reports[0]["t"] - times[1] >= REPORT_SETTLE_MS - 1, "120 ms after the first frame: %r" % ((reports, times),))
    shell.terminate()

    # A page that reports itself gets no report from the bridge.
    manual, manual_page = start_shell("manual", "/bridge/remote-manual.html")
    time.sleep(1.6)
    check_equal(calls_seen(manual_page, "kelvo_app_ready"), [], "reports on a manual page")
    check("page ready" not in manual.stderr_text(), "no hand-over for a page that has not reported")
    manual.terminate()


# ------------------------------------------------------------ speech

SPD = e2e.fake_program("spd-say")

PING = """
  const pongs = [];
  addEventListener("message", (e) => { if (e.data && e.data.type === "kelvo.tts.pong") pongs.push(e.origin); });
  postMessage({ type: "kelvo.tts.ping" }, "*");
  await new Promise((resolve) => setTimeout(resolve, 800));
  return pongs;
"""


def post_message(page, message):
    kind, value = page.js("postMessage(%s, '*'); return true" % json.dumps(message))
    check(kind == "ok", "posting %r: %r" % (message, value))


def spoken_after(action, count=2, quiet=0.6):
    """The spd-say calls that `action` causes: waits for `count` of them,
    then for `quiet` seconds in which no more may come."""
    SPD.reset()
    action()
    if count:
        SPD.wait_called(count, timeout=10)
    time.sleep(quiet)
    return SPD.argvs()


def test_speech_bridge_messages():
    shell, page = start_shell("speech")
    check_equal(page.js(PING), ("ok", ["https://app.kelvo.io"]), "pong from the bridge")

    # (message, what spd-say is asked to say after its cancel run, or None)
    cases = [
        ({"text": "salam"}, ["-r", "0", "-l", "fa", "--", "salam"]),
        ({"text": "  two words \n", "lang": "en-US"}, ["-r", "0", "-l", "en", "--", "two words"]),
        ({"text": " " + "a" * 499}, ["-r", "0", "-l", "fa", "--", "a" * 399]),
        ({"text": "rate", "rate": 2}, ["-r", "100", "-l", "fa", "--", "rate"]),
        ({"text": "rate", "rate": 0.5}, ["-r", "-50", "-l", "fa", "--", "rate"]),
        ({"text": "rate", "rate": 0}, ["-r", "0", "-l", "fa", "--", "rate"]),
        ({"text": "rate", "rate": 3}, ["-r", "0", "-l", "fa", "--", "rate"]),
        ({"text": "rate", "rate": "1.5"}, ["-r", "0", "-l", "fa", "--", "rate"]),
        ({"text": "-5 degrees", "lang": "de"}, ["-r", "0", "-l", "de", "--", "-5 degrees"]),
        ({"text": "   \n  "}, None),
    ]
    for message, said in cases:
        got = spoken_after(lambda: post_message(page, dict(message, type="kelvo.tts.speak")), 2 if said else 0)
        check_equal(got, [["-C"], said] if said else [], "spd-say for %r" % message)
    check_equal(spoken_after(lambda: post_message(page, {"type": "kelvo.tts.stop"}), 1), [["-C"]], "stop")

    # Requests from frames of other origins: only the maker's domain, its
    # subdomains, localhost and 127.0.0.1 are heard.
    frames = {
        "deep": ("https://deep.sub.kelvo.io", True),
        "bare": ("https://kelvo.io", True),
        "loopback": ("https://127.0.0.1", True),
        "lookalike": ("https://evilkelvo.io", False),
        "suffixed": ("https://app.kelvo.io.evil.test", False),
        "foreign": ("https://foreign.test", False),
    }
    if "localhost" in os.environ.get("E2E_HOSTS", "").split():
        frames["localhost"] = ("https://localhost", True)
    else:
        print("  note: localhost is not a name of this world (E2E_EXTRA_HOSTS=localhost adds it); its frame is left out",
              flush=True)
    SPD.reset()
    e2e.clear_results(*("frame-" + tag for tag in frames))
    body = "".join("document.body.appendChild(Object.assign(document.createElement('iframe'), {src: %s}));"
                   % json.dumps("%s/bridge/speak-frame.html?tag=%s&text=%s" % (origin, tag, tag))
                   for tag, (origin, _) in frames.items())
    page.js(body + "return true")
    for tag in frames:
        e2e.wait_result("frame-" + tag)
    heard = sorted(tag for tag, (_, trusted) in frames.items() if trusted)
    e2e.wait_until(lambda: len([a for a in SPD.argvs() if a != ["-C"]]) >= len(heard), 10,
                   message="speech from the trusted frames")
    time.sleep(0.6)
    spoken = sorted(a[-1] for a in SPD.argvs() if a != ["-C"])
    check_equal(spoken, heard, "frames heard")
    nothing_escaped(page)
    shell.terminate()


def path_without_speech():
    """A PATH on which `which` exists and `spd-say` does not (yet)."""
    folder = os.path.join(e2e.world_dir(), "bin-without-speech")
    os.makedirs(folder, exist_ok=True)
    for program in ("which", "sh"):
        link = os.path.join(folder, program)
        if not os.path.lexists(link):
            os.symlink(shutil.which(program), link)
    return folder


def test_speech_unavailable_then_installed():
    folder = path_without_speech()
    shell, page = start_shell("nospeech", env={"PATH": folder})
    check_equal(page.js(PING), ("ok", []), "no pong without speech")
    post_message(page, {"type": "kelvo.tts.speak", "text": "salam"})
    post_message(page, {"type": "kelvo.tts.stop"})
    time.sleep(0.5)
    kind, seen = page.js("return window.seenCalls.map((c) => c.command)")
    check_equal(sorted(seen), ["kelvo_app_ready", "tts_available"], "commands the bridge called")
    check_equal(page.call("tts_available"), ("ok", False), "tts_available")
    check_equal(page.call("tts_speak", {"text": "salam"}), ("error", "no tts backend"), "speak without a backend")
    check_equal(page.call("tts_speak", {}), ("error", "invalid args `text` for command `tts_speak`: "
                                                   "command tts_speak missing required key text"),
                "arguments are read before the backend is looked for")
    check_equal(page.call("tts_stop"), ("ok", None), "stop without a backend")

    # Installed while the shell runs: availability is kept for the process,
    # speaking looks the program up on every call.
    os.symlink(os.path.join(os.environ["E2E_FAKEBIN"], "spd-say"), os.path.join(folder, "spd-say"))
    SPD.reset()
    check_equal(page.call("tts_available"), ("ok", False), "tts_available after installing spd-say")
    check_equal(page.call("tts_speak", {"text": "now"}), ("ok", None), "speak after installing spd-say")
    SPD.wait_called(2)
    check_equal(SPD.argvs(), [["-C"], ["-r", "0", "--", "now"]], "spd-say calls")
    nothing_escaped(page)
    shell.terminate()


def test_speech_commands():
    shell, page = start_shell("tts")
    check_equal(page.call("tts_available"), ("ok", True), "tts_available")
    persian = "سلام" * 250  # 1000 letters, 2000 bytes
    tricky = "$(touch /tmp/kelvo-pwned); `id` | cat & echo \"'\\"
    # (arguments, answer, what spd-say is asked to say after its cancel run, or None)
    cases = [
        ({"text": "hello"}, None, ["-r", "0", "--", "hello"]),
        ({"text": "x", "rate": 3}, None, ["-r", "100", "--", "x"]),
        ({"text": "x", "rate": 0}, None, ["-r", "-90", "--", "x"]),
        ({"text": "x", "rate": -2}, None, ["-r", "-90", "--", "x"]),
        ({"text": "x", "rate": 1.5}, None, ["-r", "50", "--", "x"]),
        ({"text": "x", "rate": 1}, None, ["-r", "0", "--", "x"]),
        ({"text": "x", "rate": None}, None, ["-r", "0", "--", "x"]),
        ({"text": "x", "lang": "fa-IR"}, None, ["-r", "0", "-l", "fa", "--", "x"]),
        ({"text": "x", "lang": "en_US"}, None, ["-r", "0", "-l", "en", "--", "x"]),
        ({"text": "x", "lang": ""}, None, ["-r", "0", "-l", "", "--", "x"]),
        ({"text": "-5 degrees"}, None, ["-r", "0", "--", "-5 degrees"]),
        ({"text": "a" * 1000}, None, ["-r", "0", "--", "a" * 400]),
        ({"text": persian}, None, ["-r", "0", "--", persian[:400]]),
        ({"text": "b" * 102400}, None, ["-r", "0", "--", "b" * 400]),
        ({"text": " spaced\n"}, None, ["-r", "0", "--", " spaced\n"]),
        ({"text": "bell\u0007esc\u001b"}, None, ["-r", "0", "--", "bell\u0007esc\u001b"]),
        ({"text": tricky}, None, ["-r", "0", "--", tricky]),
        ({"text": " \n\t "}, None, None),
    ]
    for args, answer, said in cases:
        got = spoken_after(lambda: check_equal(page.call("tts_speak", args), ("ok", answer), "answer to %s" % json.dumps(args)[:80]),
                           2 if said else 0, quiet=0.2)
        check_equal(got, [["-C"], said] if said else [], "spd-say for %s" % json.dumps(args)[:80])
    check(not os.path.exists("/tmp/kelvo-pwned"), "the text reached no shell")

    # Texts a page can send that the channel or the program start refuse.
    got = spoken_after(lambda: check_equal(page.js("return await __WEBFRAME__.core.invoke('tts_speak', {text: 'a\\ud800b'})"),
                                           ("ok", None), "a lone surrogate"), 2, quiet=0.2)
    check_equal(got, [["-C"], ["-r", "0", "--", "a\ufffdb"]], "a lone surrogate becomes U+FFFD")
    got = spoken_after(lambda: check_equal(page.call("tts_speak", {"text": "a\u0000b"}),
                                           ("error", "nul byte found in provided data"), "a NUL byte"), 0, quiet=0.4)
    check_equal(got, [], "a NUL byte: nothing is started, not even the cancel run")
    check_equal(page.call("tts_speak", {"text": "x", "rate": "1.5"}),
                ("error", "invalid args `rate` for command `tts_speak`: invalid type: string \"1.5\", expected f32"),
                "a rate that is a string")
    check_equal(spoken_after(lambda: page.call("tts_stop"), 1, quiet=0.2), [["-C"]], "tts_stop")

    # The cancel run's outcome is ignored; one that hangs is given up on
    # after a few seconds, so the windows do not freeze for long.
    SPD.reset().configure(exit=1)
    check_equal(page.call("tts_speak", {"text": "failing"}), ("ok", None), "speak when spd-say fails")
    check_equal(page.call("tts_stop"), ("ok", None), "stop when spd-say fails")
    SPD.reset().configure(sleep=30)
    started = time.monotonic()
    check_equal(page.call("tts_stop", timeout=20), ("ok", None), "stop when spd-say hangs")
    took = time.monotonic() - started
    check(2.5 <= took <= 6, "a hanging cancel run is given up after about 3 s, not %.1f s" % took)
    SPD.reset()
    shell.terminate()


# ------------------------------------------------------------ scope guard

GUARD_START = "https://app.kelvo.io/app/guard/?s=guard"


def add_launcher_pages():
    with open(os.path.join(PAGES, "bridge", "launcher.html"), encoding="utf-8") as f:
        launcher = f.read()
    for path in ("index.html", "index.htm", "profile.html", "app/other/page.html"):
        e2e.add_page(path, launcher)


def go(page, address):
    page.js("setTimeout(() => { location.href = %s; }, 50); return true" % json.dumps(address))


def bounce_count(load):
    """The n of the stored bounce record, or the record as stored when it is not JSON."""
    record = load["bounceRecord"]
    try:
        return json.loads(record)["n"]
    except (TypeError, ValueError, KeyError):
        return record


def test_scope_guard():
    add_launcher_pages()
    shell, page = start_shell("guard", "/app/guard/")
    loads = 1

    def arrives(expected_href, count, what):
        nonlocal loads
        loads += 1
        load = page.load(loads)
        check_equal(load["href"], expected_href, "%s: where the window went" % what)
        if count is not None:
            check_equal(bounce_count(load), count, "%s: bounces counted" % what)
        return load

    def stays(tag, what):
        nonlocal loads
        landed = e2e.wait_result("launcher-" + tag, timeout=10)
        loads += 1
        page.load(loads)
        return landed

    # Four landings on the launcher in quick succession: three bounces, then it stays.
    go(page, "/?tag=a1&s=guard")
    arrives(GUARD_START, 1, "first landing")
    go(page, "/index.htm?tag=a2&s=guard")
    arrives(GUARD_START, 2, "second landing")
    go(page, "/index.html?tag=a3&s=guard")
    arrives(GUARD_START, 3, "third landing")
    go(page, "/?tag=a4&s=guard")
    check_equal(bounce_count(stays("a4", "fourth landing")), 3, "the fourth landing stays")

    # A hand-off address on the launcher is left alone; the next page,
    # reached from the launcher, is sent back.
    page.js("sessionStorage.removeItem('kelvo.scope.bounce'); return true")
    go(page, "/?next=%2Fapp%2Fother&tag=b1&s=guard")
    stays("b1", "launcher with a next parameter")
    go(page, "/app/other/page.html?tag=b2&s=guard")
    arrives(GUARD_START, 1, "another panel reached from the launcher")
    go(page, "/profile.html?tag=c1&s=guard")
    stays("c1", "another path of the panel host")

    # A record that is not JSON: the count travels in the address instead.
    page.js("sessionStorage.setItem('kelvo.scope.bounce', '{not json'); return true")
    go(page, "/?tag=d1&s=guard")
    arrives(GUARD_START + "&klb=1", "{not json", "fallback, first bounce")
    go(page, "/?klb=1&tag=d2&s=guard")
    arrives(GUARD_START + "&klb=2", "{not json", "fallback, second bounce")
    go(page, "/?klb=2&tag=d3&s=guard")
    stays("d3", "fallback at klb 2")
    nothing_escaped(page)
    shell.terminate()


if __name__ == "__main__":
    e2e.run_cases([test_page_ready_report, test_speech_bridge_messages, test_speech_unavailable_then_installed,
                   test_speech_commands, test_scope_guard])
