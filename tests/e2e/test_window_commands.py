"""The window commands in the real shell, called by real pages and checked
on the real X windows under openbox: `kelvo_window_ctl` on the calling
window, `kelvo_open_window` (addresses, sizes, labels, the opened window's
bridge and its refusals) and `kelvo_open_app_window` (a second shell
process on the normalised address)."""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from remote import Remote  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

SHELL = os.path.join(BUILD_DIR, "src", "kelvo-mirvals")
ENV = {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": None, "KELVO_SHARED_SIGNIN": "0"}
PANEL_URL = "https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15"
MAXIMISED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"
ABOVE = "_NET_WM_STATE_ABOVE"
HIDDEN = "_NET_WM_STATE_HIDDEN"


def page_address(session):
    return "https://app.kelvo.io/bridge/remote.html?s=" + session


def start_shell(session):
    """The shell on a driven page; answers once its main window is shown."""
    shell = e2e.Program([SHELL, page_address(session)], env=ENV)
    page = Remote(session)
    page.load(1, timeout=30)
    shell.wait_output(r"splash: closed after \d+ ms", timeout=12)
    main = e2e.wait_for_window(pid=shell.pid, title="Mirvals", timeout=5)
    e2e.wait_until(lambda: MAXIMISED <= e2e.net_wm_state(main), 5, message="main window shown maximised")
    return shell, page, main


def state(win):
    return e2e.net_wm_state(win)


def centred(win, tolerance=40):
    x, y, w, h = e2e.window_geometry(win)
    sw, sh = e2e.screen_size()
    return abs((x + w / 2) - sw / 2) <= tolerance and abs((y + h / 2) - sh / 2) <= tolerance


def wait_size(win, size, what):
    e2e.wait_until(lambda: e2e.client_size(win) == size, 5,
                   message=lambda: "%s: %s, not %s" % (what, size, e2e.client_size(win)))


def labels(page):
    return sorted(page.ok("plugin:window|get_all_windows"))


def open_window(page, session, title, **args):
    """Opens a window on a driven page; returns its X window and its page."""
    answer = page.call("kelvo_open_window", dict(args, url=page_address(session), title=title))
    check_equal(answer, ("ok", None), "kelvo_open_window %s" % session)
    win = e2e.wait_for_window(title=title, timeout=10)
    opened = Remote(session)
    opened.load(1)
    return win, opened


# ------------------------------------------------------------ kelvo_window_ctl

def test_window_ctl_on_the_main_window():
    shell, page, main = start_shell("ctl")
    ctl = lambda op, **size: page.call("kelvo_window_ctl", dict(size, op=op))  # noqa: E731

    check_equal(ctl("fullscreen"), ("ok", None), "fullscreen")
    e2e.wait_until(lambda: FULLSCREEN in state(main), 5, message="full screen")
    # "size" leaves full screen and the maximised state, then sizes and centres.
    check_equal(ctl("size"), ("ok", None), "size")
    wait_size(main, (1280, 800), "default size")
    check(not ({FULLSCREEN} | MAXIMISED) & state(main), "left full screen and maximised: %s" % state(main))
    check(centred(main), "centred: %s" % (e2e.window_geometry(main),))
    check_equal(ctl("maximize"), ("ok", None), "maximize")
    e2e.wait_until(lambda: MAXIMISED <= state(main), 5, message="maximised")
    check_equal(ctl("size", width=900.4, height=600), ("ok", None), "size 900 x 600")
    wait_size(main, (900, 600), "size from maximised")
    check(not MAXIMISED & state(main) and centred(main), "unmaximised and centred: %s %s"
          % (state(main), e2e.window_geometry(main)))

    check_equal(ctl("ontop"), ("ok", None), "ontop")
    e2e.wait_until(lambda: ABOVE in state(main), 5, message="kept above")
    check_equal(ctl("notontop"), ("ok", None), "notontop")
    e2e.wait_until(lambda: ABOVE not in state(main), 5, message="no longer kept above")
    check_equal(ctl("frameless"), ("ok", None), "frameless")
    e2e.wait_until(lambda: not e2e.is_decorated(main), 5, message="no decorations")
    check_equal(ctl("framed"), ("ok", None), "framed")
    e2e.wait_until(lambda: e2e.is_decorated(main), 5, message="decorations again")
    check_equal(ctl("minimize"), ("ok", None), "minimize")
    e2e.wait_until(lambda: HIDDEN in state(main), 5, message="minimised")
    check_equal(ctl("front"), ("ok", None), "front")
    e2e.wait_until(lambda: HIDDEN not in state(main) and e2e.is_viewable(main), 5, message="shown again")
    e2e.wait_until(lambda: e2e.active_window() == int(main), 5, message="given the focus")

    unknown = ("error", "kelvo_window_ctl: unknown op")
    for op in ["SIZE", "Size", "Fullscreen", "full-screen", "not-on-top", "on top", "close ", "", "unmaximize"]:
        check_equal(ctl(op), unknown, "op %r" % op)
    # All three arguments are read before the op is looked at.
    bad = [
        ({"op": "close", "width": "wide"},
         "invalid args `width` for command `kelvo_window_ctl`: invalid type: string \"wide\", expected f64"),
        ({"op": "close", "height": [1]},
         "invalid args `height` for command `kelvo_window_ctl`: invalid type: sequence, expected f64"),
        ({"op": 5}, "invalid args `op` for command `kelvo_window_ctl`: invalid type: integer `5`, expected a string"),
        ({}, "invalid args `op` for command `kelvo_window_ctl`: command kelvo_window_ctl missing required key op"),
        ({"op": "nope", "width": "x"},
         "invalid args `width` for command `kelvo_window_ctl`: invalid type: string \"x\", expected f64"),
    ]
    for args, error in bad:
        check_equal(page.call("kelvo_window_ctl", args), ("error", error), "arguments %r" % args)
    check(e2e.is_viewable(main) and shell.running, "the main window is still there")
    check_equal(page.js("return window.escaped"), ("ok", []), "errors that reached the page")
    shell.terminate()


def test_window_ctl_sizes_and_close():
    shell, page, main = start_shell("ctl-sizes")
    win, opened = open_window(page, "sizes", "sizes window", label="kelvo-battle-sizes")
    cases = [
        ({"width": 100, "height": 100}, (320, 240)),
        ({"width": 10000, "height": 10000}, (7680, 4320)),
        ({"width": -5, "height": 300}, (320, 300)),
        ({"width": 640.6, "height": 480}, (641, 480)),
        ({}, (1280, 800)),
        ({"width": None, "height": 5000}, (1280, 4320)),
    ]
    for size, expected in cases:
        check_equal(opened.call("kelvo_window_ctl", dict(size, op="size")), ("ok", None), "size %r" % size)
        wait_size(win, expected, "size %r" % size)
        if expected[0] <= 1920 and expected[1] <= 1080:
            check(centred(win), "size %r centred: %s" % (size, e2e.window_geometry(win)))
    opened.send("kelvo_window_ctl", {"op": "close"})
    e2e.wait_window_gone(win)
    check_equal(labels(page), ["main"], "windows left")
    check(shell.running, "closing an opened window leaves the shell running")
    shell.terminate()


# ------------------------------------------------------------ kelvo_open_window

def test_open_window():
    shell, page, main = start_shell("opener")
    refused = [
        ("http://app.kelvo.io/bridge/remote.html", "kelvo_open_window: foreign host refused"),
        ("https://globe.kelvo.io/bridge/remote.html", "kelvo_open_window: foreign host refused"),
        ("https://app.kelvo.io.evil.test/", "kelvo_open_window: foreign host refused"),
        ("https://evilkelvo.io/", "kelvo_open_window: foreign host refused"),
        ("javascript:alert(1)", "kelvo_open_window: foreign host refused"),
        ("/bridge/remote.html", "kelvo_open_window: bad address"),
        ("app.kelvo.io/bridge/remote.html", "kelvo_open_window: bad address"),
        ("https://app.kelvo.io@evil.test/", "kelvo_open_window: bad address"),
        ("https://evil.test\\@app.kelvo.io/", "kelvo_open_window: bad address"),
        ("", "kelvo_open_window: bad address"),
    ]
    for url, error in refused:
        check_equal(page.call("kelvo_open_window", {"url": url, "label": "kelvo-battle-x"}), ("error", error), url)
    check_equal(page.call("kelvo_open_window", {"url": 5}),
                ("error", "invalid args `url` for command `kelvo_open_window`: invalid type: integer `5`, expected a string"),
                "url of the wrong type")
    check_equal(page.call("kelvo_open_window", {"url": page_address("x"), "width": "wide"}),
                ("error", "invalid args `width` for command `kelvo_open_window`: invalid type: string \"wide\", "
                          "expected f64"), "width of the wrong type")
    check_equal(page.call("kelvo_open_window", {"url": page_address("x"), "label": {"a": 1}}),
                ("error", "invalid args `label` for command `kelvo_open_window`: invalid type: map, expected a string"),
                "label of the wrong type")
    check_equal(labels(page), ["main"], "no window opened by a refused call")

    # Defaults: the label "kelvo-game", the maker's word as title, 1280 x 800.
    check_equal(page.call("kelvo_open_window", {"url": page_address("game")}), ("ok", None), "defaults")
    game = e2e.wait_for_window(title="کلوو", timeout=10)
    wait_size(game, (1280, 800), "default size")
    game_page = Remote("game")
    loaded = game_page.load(1)
    check_equal(loaded["globals"], {"panelUrl": PANEL_URL, "bootLang": "(undefined)", "shellGate": "(undefined)",
                                    "desktop": True, "bridgeInstalled": True, "scopeGuard": True,
                                    "scopeTarget": "function"}, "what the opened window's page starts with")
    check_equal(labels(page), ["kelvo-game", "main"], "labels")
    # Under that label the page and its bridge may call no command.
    check_equal(game_page.js("""
      const pongs = [];
      addEventListener("message", (e) => { if (e.data && e.data.type === "kelvo.tts.pong") pongs.push(1); });
      postMessage({ type: "kelvo.tts.ping" }, "*");
      await new Promise((resolve) => setTimeout(resolve, 600));
      return [pongs.length, window.seenCalls.filter((c) => c.command === "kelvo_app_ready").length, window.escaped];"""),
                ("ok", [0, 1, []]), "bridge under a refused label: no pong, one refused report, nothing escaped")
    for command in ["tts_available", "kelvo_window_ctl", "kelvo_open_window", "kelvo_app_ready"]:
        check_equal(game_page.call(command, {"op": "close", "url": page_address("y")}),
                    ("error", "Command %s not allowed by ACL" % command), "%s from kelvo-game" % command)
    check_equal(page.call("kelvo_open_window", {"url": page_address("z"), "label": "!!! ?? ..."}), ("ok", None),
                "a label of punctuation only")
    check_equal(labels(page), ["kelvo-game", "main"], "the punctuation label is the default label")

    # Labels are reduced and cut; sizes are clamped.
    abc, abc_page = open_window(page, "abc", "abc window", label="kelvo-battle-a b!c", width=100, height=100)
    wait_size(abc, (480, 360), "clamped size")
    long_label = "kelvo-battle-" + "x" * 47
    open_window(page, "long", "long window", label=long_label)
    check_equal(labels(page), sorted(["kelvo-battle-abc", long_label[:48], "kelvo-game", "main"]), "labels")
    # A second call with a taken label brings that window forward and changes nothing else.
    check_equal(page.call("kelvo_open_window", {"url": page_address("other"), "label": "kelvo-battle-abc",
                                                "width": 900, "height": 700, "title": "other"}), ("ok", None),
                "the same label again")
    time.sleep(1.0)
    check_equal(e2e.client_size(abc), (480, 360), "size of the existing window")
    check_equal(e2e.find_windows(title="other"), [], "no window for the second call")
    check_equal(abc_page.js("return location.href"), ("ok", page_address("abc")), "the existing window's page")
    # Another port on the panel host is accepted.
    check_equal(page.call("kelvo_open_window", {"url": "https://app.kelvo.io:8443/bridge/remote.html",
                                                "label": "kelvo-battle-port", "title": "port"}), ("ok", None),
                "another port")
    e2e.wait_for_window(title="port", timeout=10)
    # "main" brings the main window forward.
    page.ok("kelvo_window_ctl", {"op": "minimize"})
    e2e.wait_until(lambda: HIDDEN in state(main), 5, message="main minimised")
    check_equal(abc_page.call("kelvo_open_window", {"url": PANEL_URL, "label": "main"}), ("ok", None), "label main")
    e2e.wait_until(lambda: HIDDEN not in state(main) and e2e.active_window() == int(main), 5,
                   message="main shown and focused")
    check_equal(labels(page), sorted(["kelvo-battle-abc", long_label[:48], "kelvo-battle-port", "kelvo-game", "main"]),
                "no window for the main label")
    shell.terminate()


# ------------------------------------------------------------ kelvo_open_app_window

def shell_children(pid):
    """Processes that the shell started from its own executable."""
    own = os.path.realpath(SHELL)
    return [child for child, _ in e2e.children(pid) if os.path.realpath("/proc/%d/exe" % child) == own]


def test_open_app_window():
    shell, page, main = start_shell("app-opener")
    refused = [
        ("http://app.kelvo.io/bridge/remote.html", "foreign host refused"),
        ("https://foreign.test/bridge/remote.html", "foreign host refused"),
        ("https://globe.kelvo.io/", "foreign host refused"),
        ("/bridge/remote.html", "bad address"),
        ("https://app.kelvo.io@evil.test/", "bad address"),
        ("https://app.kelvo.io/a b", "bad address"),
    ]
    for url, error in refused:
        check_equal(page.call("kelvo_open_app_window", {"url": url}), ("error", error), url)
    check_equal(page.call("kelvo_open_app_window", {}),
                ("error", "invalid args `url` for command `kelvo_open_app_window`: "
                          "command kelvo_open_app_window missing required key url"), "no url")
    check_equal(shell_children(shell.pid), [], "no process started by a refused call")

    given = "https://APP.kelvo.io/bridge/./remote.html?s=second#top"
    normalised = "https://app.kelvo.io/bridge/remote.html?s=second#top"
    check_equal(page.call("kelvo_open_app_window", {"url": given}), ("ok", None), "a panel-host address")
    child = e2e.wait_until(lambda: shell_children(shell.pid), 10, message="a second shell process")[0]
    with open("/proc/%d/cmdline" % child, "rb") as f:
        argv = f.read().split(b"\0")[:-1]
    check_equal([a.decode() for a in argv[1:]], [normalised], "the second shell's arguments")
    second = Remote("second").load(1, timeout=30)
    check_equal((second["href"], second["globals"]["panelUrl"]), (normalised, normalised),
                "the second shell's start address")
    e2e.wait_for_window(pid=child, title="Mirvals", timeout=15)
    check(shell.running, "the first shell keeps running")

    # The child is not waited for, yet it is reaped when it ends.
    os.kill(child, signal.SIGTERM)
    e2e.wait_until(lambda: not os.path.exists("/proc/%d" % child), 10,
                   message=lambda: "the ended child reaped (state %s)" % _state_of(child))
    check(shell.running, "the first shell outlives the second")
    shell.terminate()


def _state_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "gone"


if __name__ == "__main__":
    e2e.run_cases([test_window_ctl_on_the_main_window, test_window_ctl_sizes_and_close, test_open_window,
                   test_open_app_window])
