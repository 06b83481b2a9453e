"""The framework's core plugins (app, window, webview, path, image, menu,
resources) called from a real page of the stand-in, and their answers checked
against the real windows under openbox, the world's folders and the pixels
that went in."""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from testapp_client import TESTAPP, TestApp  # noqa: E402

PAGE = "https://app.kelvo.io/core-plugins.html"
IDENTIFIER = "io.kelvo.desktop.mirvals"


def window(label, title, **settings):
    return dict({"label": label, "title": title, "url": PAGE + "?w=" + label, "width": 400, "height": 300},
                **settings)


def start(windows, env=None):
    """A test program showing the windows, once each page listens for menu events."""
    e2e.clear_results()
    app = TestApp(windows, env=env)
    for w in windows:
        e2e.wait_result("core-ready-" + w["label"])
    return app


def run(app, body, label="main"):
    """Runs the body of an async function in the page and answers what it returns."""
    name = "scenario-%d" % time.monotonic_ns()
    app.ok("eval", label=label, script="scenario(%s, async () => {\n%s\n});" % (json.dumps(name), body))
    result = e2e.wait_result(name)
    check(not (isinstance(result, dict) and "thrown" in result), "the page script failed: %r" % (result,))
    return result


def calls(app, pairs, label="main"):
    """Calls each [command, args] in the page, in order; answers {"ok": v} or {"error": text} for each."""
    return run(app, "return calls(%s);" % json.dumps(pairs), label)


def call(app, command, args=None, label="main"):
    return calls(app, [[command, args or {}]], label)[0]


def ok(app, command, args=None, label="main"):
    answer = call(app, command, args, label)
    check("ok" in answer, "%s %r failed: %r" % (command, args, answer))
    return answer["ok"]


def check_answers(app, table, label="main"):
    """table: (command, args, expected); expected is ("ok", value) or ("error", text)."""
    answers = calls(app, [[command, args] for command, args, _ in table], label)
    for (command, args, (kind, expected)), answer in zip(table, answers):
        check_equal(answer, {kind: expected}, "%s %s" % (command, json.dumps(args)))


def png(width, height, rgba, declared=None):
    """A PNG file of RGBA pixels; `declared` states another size in the header."""
    raw = b"".join(b"\x00" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    w, h = declared or (width, height)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def popup_menus():
    """Mapped popup menu windows on the screen: (x, y, width, height) of each."""
    found = []
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, timeout=10).stdout
    for wid in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M):
        kind = e2e.xprop(int(wid, 16), "_NET_WM_WINDOW_TYPE").get("_NET_WM_WINDOW_TYPE", "")
        if "_NET_WM_WINDOW_TYPE_POPUP_MENU" not in kind or not e2e.is_viewable(int(wid, 16)):
            continue
        found.append(e2e.window_geometry(int(wid, 16)))
    return found


def xdotool(*args):
    subprocess.run(["xdotool"] + list(args), check=True, timeout=10)


def have_xdotool():
    if shutil.which("xdotool"):
        return True
    print("  (xdotool is not installed: pointer and keyboard checks skipped)", flush=True)
    return False


# ---------------------------------------------------------------- app

def test_app_answers_from_the_configuration():
    with start([window("main", "T")]) as app:
        check_answers(app, [
            ("plugin:app|version", {}, ("ok", "1.0.0")),
            ("plugin:app|name", {}, ("ok", "Kelvo-mirvals")),
            ("plugin:app|identifier", {}, ("ok", IDENTIFIER)),
            ("plugin:app|bundle_type", {}, ("ok", None)),
            ("plugin:app|framework_version", {}, ("ok", "0.1.0")),
            ("plugin:app|supports_multiple_windows", {}, ("ok", True)),
            ("plugin:app|register_listener", {"event": "back-button", "handler": 7}, ("ok", None)),
            ("plugin:app|remove_listener", {"event": "back-button", "handler": 7}, ("ok", None)),
            ("plugin:app|register_listener", {"event": 5, "handler": 7},
             ("error", "invalid args `event` for command `plugin:app|register_listener`: "
                       "invalid type: integer `5`, expected a string")),
            ("plugin:app|remove_listener", {"event": "back-button"},
             ("error", "invalid args `handler` for command `plugin:app|remove_listener`: "
                       "command plugin:app|remove_listener missing required key handler")),
        ])


def test_website_data_folders_are_private():
    """Cookies, storage and caches live in folders that only their owner may
    enter: made 0700, or tightened to 0700 when they are older and open, and
    the program's umask stays what it was given."""
    base = os.path.join(e2e.world_dir(), "private-data")
    data_home, cache_home = os.path.join(base, "share"), os.path.join(base, "cache")
    data, cache = os.path.join(data_home, IDENTIFIER), os.path.join(cache_home, IDENTIFIER)
    os.makedirs(cache)
    os.chmod(cache_home, 0o755)
    os.chmod(cache, 0o755)
    env = dict(os.environ, XDG_DATA_HOME=data_home, XDG_CACHE_HOME=cache_home)
    mode = lambda path: oct(os.stat(path).st_mode & 0o7777)  # noqa: E731
    given = os.umask(0o022)
    try:
        app = TestApp([{"label": "main", "title": "T", "url": "https://app.kelvo.io/__cookie/set?name=s&value=v"}],
                      env=env)
    finally:
        os.umask(given)
    with app:
        check_equal((mode(data), mode(cache)), ("0o700", "0o700"), "the data and cache folders")
        check_equal((mode(data_home), mode(cache_home)), ("0o700", "0o755"), "made parents 0700, older ones kept")
        with open("/proc/%d/status" % app.proc.pid) as f:
            umask = [line.split()[1] for line in f if line.startswith("Umask:")]
        check_equal(umask, ["0022"], "the program's umask")
        e2e.wait_until(lambda: any(r.get("path") == "/__cookie/set" for r in e2e.standin_requests()),
                       message="cookie set")
    cookies = os.path.join(data, "cookies.sqlite")
    check(os.path.exists(cookies), "the cookie store is in the private folder")


# ---------------------------------------------------------------- window

# (label, creation settings, facts that differ from an ordinary window)
WINDOWS = [
    ("main", {"width": 700, "height": 500}, {}),
    ("private-fixed", {"width": 420, "height": 260, "resizable": False},
     {"is_resizable": False, "is_maximizable": False}),
    ("private-frameless", {"width": 360, "height": 240, "decorations": False}, {"is_decorated": False}),
    ("private-ontop", {"width": 380, "height": 250, "always_on_top": True}, {"is_always_on_top": True}),
]

ORDINARY = {
    "is_fullscreen": False, "is_maximized": False, "is_minimized": False, "is_decorated": True,
    "is_resizable": True, "is_maximizable": True, "is_minimizable": True, "is_closable": True,
    "is_visible": True, "is_enabled": True, "is_always_on_top": False, "scale_factor": 1,
    "theme": "light", "activity_name": None, "scene_identifier": None,
}

SCREEN_MONITOR = {"name": "screen", "size": {"width": 1920, "height": 1080}, "position": {"x": 0, "y": 0},
                  "workArea": {"position": {"x": 0, "y": 0}, "size": {"width": 1920, "height": 1080}},
                  "scaleFactor": 1}


def window_commands(label):
    names = list(ORDINARY) + ["title", "inner_size", "outer_size", "inner_position", "outer_position",
                              "is_focused", "current_monitor"]
    return names, [["plugin:window|" + name, {"label": label}] for name in names]


def test_window_facts_match_the_real_windows():
    windows = [window(label, "t-" + label, **settings) for label, settings, _ in WINDOWS]
    with start(windows) as app:
        native = {}
        for label, settings, _ in WINDOWS:
            win = e2e.wait_for_window(title="t-" + label)
            size = (settings["width"], settings["height"])
            e2e.wait_until(lambda: e2e.client_size(win) == size, message="%s at %s" % (label, size))
            native[label] = win
        e2e.wait_until(lambda: e2e.frame_extents(native["main"]) is not None, message="frame extents set")
        time.sleep(0.3)  # the last configure events
        for label, _, facts in WINDOWS:
            win = native[label]
            names, pairs = window_commands(label)
            answers = dict(zip(names, calls(app, pairs)))
            for name, value in dict(ORDINARY, **facts).items():
                check_equal(answers[name], {"ok": value}, "%s of %s" % (name, label))
            check_equal(answers["title"], {"ok": "t-" + label}, "title of %s" % label)
            x, y, width, height = e2e.window_geometry(win)
            check_equal(answers["inner_size"], {"ok": {"width": width, "height": height}}, "inner size of " + label)
            check_equal(answers["inner_position"], {"ok": {"x": x, "y": y}}, "inner position of " + label)
            left, right, top, bottom = e2e.frame_extents(win) or (0, 0, 0, 0)
            check_equal(answers["outer_size"], {"ok": {"width": width + left + right, "height": height + top + bottom}},
                        "outer size of " + label)
            check_equal(answers["outer_position"], {"ok": {"x": x - left, "y": y - top}}, "outer position of " + label)
            check_equal(answers["is_focused"], {"ok": e2e.active_window() == win}, "focus of " + label)
            check_equal(answers["current_monitor"], {"ok": SCREEN_MONITOR}, "monitor of " + label)
        check_equal(ok(app, "plugin:window|get_all_windows"), sorted(label for label, _, _ in WINDOWS), "all windows")
        # Without a label, the calling window.
        check_equal(ok(app, "plugin:window|title", label="private-fixed"), "t-private-fixed", "the caller's title")
        check_answers(app, [
            ("plugin:window|title", {"label": "nope"}, ("error", "window not found")),
            ("plugin:window|is_maximized", {"label": 7},
             ("error", "invalid args `label` for command `plugin:window|is_maximized`: "
                       "invalid type: integer `7`, expected a string")),
            ("plugin:window|get_all_windows", {"label": "nope"}, ("ok", sorted(label for label, _, _ in WINDOWS))),
        ])


def test_hidden_window():
    with start([window("main", "T"), dict(window("private-hidden", "H"), visible=False)]) as app:
        check_answers(app, [
            ("plugin:window|is_visible", {"label": "private-hidden"}, ("ok", False)),
            ("plugin:window|current_monitor", {"label": "private-hidden"}, ("ok", None)),
            ("plugin:window|inner_size", {"label": "private-hidden"}, ("ok", {"width": 400, "height": 300})),
            ("plugin:window|is_visible", {}, ("ok", True)),
        ])


def test_always_on_top_reads_back_what_the_window_manager_holds():
    """Kept above or not, as changed after the windows are shown, read back as the window manager holds it."""
    above = "_NET_WM_STATE_ABOVE"
    with start([window("main", "T"), window("private-ontop", "O", always_on_top=True)]) as app:
        wins = {"main": e2e.wait_for_window(title="T"), "private-ontop": e2e.wait_for_window(title="O")}
        for label, first in [("main", True), ("private-ontop", False)]:
            for on in [first, not first, first]:
                app.ok("ontop", label=label, on=on)
                e2e.wait_until(lambda: (above in e2e.net_wm_state(wins[label])) == on,
                               message="%s kept above: %s" % (label, on))
                e2e.wait_until(lambda: ok(app, "plugin:window|is_always_on_top", {"label": label}) is on,
                               message=lambda: "%s reads %s, not %s" % (
                                   label, ok(app, "plugin:window|is_always_on_top", {"label": label}), on))
        # Hidden, a window answers the last request, and is kept above as asked once shown again.
        app.ok("hide", label="private-ontop")
        check_equal(ok(app, "plugin:window|is_always_on_top", {"label": "private-ontop"}), False, "hidden")
        app.ok("ontop", label="private-ontop", on=True)
        check_equal(ok(app, "plugin:window|is_always_on_top", {"label": "private-ontop"}), True, "asked while hidden")
        app.ok("show", label="private-ontop")
        e2e.wait_until(lambda: above in e2e.net_wm_state(wins["private-ontop"]), message="above when shown")
        check_equal(ok(app, "plugin:window|is_always_on_top", {"label": "private-ontop"}), True, "shown again")


def test_monitors_and_cursor():
    with start([window("main", "T", width=700, height=500)]) as app:
        win = e2e.wait_for_window(title="T")
        check_equal(e2e.screen_size(), (1920, 1080), "the world's screen")
        check_answers(app, [
            ("plugin:window|available_monitors", {}, ("ok", [SCREEN_MONITOR])),
            ("plugin:window|primary_monitor", {}, ("ok", SCREEN_MONITOR)),
            ("plugin:window|monitor_from_point", {"x": 1919, "y": 1079}, ("ok", SCREEN_MONITOR)),
            ("plugin:window|monitor_from_point", {"x": 0.5, "y": 0}, ("ok", SCREEN_MONITOR)),
            ("plugin:window|monitor_from_point", {"x": 1920, "y": 10}, ("ok", None)),
            ("plugin:window|monitor_from_point", {"x": -1, "y": 10}, ("ok", None)),
            ("plugin:window|monitor_from_point", {"x": "1", "y": 2},
             ("error", "invalid args `x` for command `plugin:window|monitor_from_point`: "
                       "invalid type: string \"1\", expected f64")),
            ("plugin:window|monitor_from_point", {"x": 1},
             ("error", "invalid args `y` for command `plugin:window|monitor_from_point`: "
                       "command plugin:window|monitor_from_point missing required key y")),
        ])
        if not have_xdotool():
            return
        x, y, _, _ = e2e.window_geometry(win)
        for point in [(x + 17, y + 23), (1500, 900)]:
            xdotool("mousemove", str(point[0]), str(point[1]))
            check_equal(ok(app, "plugin:window|cursor_position"), {"x": point[0], "y": point[1]}, "cursor")


def test_toggle_maximize():
    with start([window("main", "T", width=700, height=500),
                window("private-fixed", "F", width=300, height=200, resizable=False)]) as app:
        main = e2e.wait_for_window(title="T")
        fixed = e2e.wait_for_window(title="F")
        maximised = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
        # A window that may not be resized stays as it is.
        check_equal(ok(app, "plugin:window|internal_toggle_maximize", {"label": "private-fixed"}), None, "answer")
        check_equal(ok(app, "plugin:window|internal_toggle_maximize"), None, "answer")
        e2e.wait_until(lambda: maximised <= e2e.net_wm_state(main), message="main maximised")
        e2e.wait_until(lambda: ok(app, "plugin:window|is_maximized") is True, message="main reads maximised")
        width, height = e2e.client_size(main)
        check(width > 1800 and height > 900, "maximised to %dx%d" % (width, height))
        e2e.wait_until(lambda: ok(app, "plugin:window|inner_size") == {"width": width, "height": height},
                       message="inner size follows")
        check(not maximised & e2e.net_wm_state(fixed), "the fixed window is not maximised")
        check_equal(ok(app, "plugin:window|is_maximized", {"label": "private-fixed"}), False, "fixed window")
        ok(app, "plugin:window|internal_toggle_maximize")
        e2e.wait_until(lambda: not maximised & e2e.net_wm_state(main), message="main restored")
        e2e.wait_until(lambda: e2e.client_size(main) == (700, 500), message="700 x 500 again")
        e2e.wait_until(lambda: ok(app, "plugin:window|is_maximized") is False, message="main reads restored")


def test_theme_follows_gtk_settings():
    dark_config = os.path.join(e2e.world_dir(), "dark-config")
    os.makedirs(os.path.join(dark_config, "gtk-3.0"), exist_ok=True)
    with open(os.path.join(dark_config, "gtk-3.0", "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    cases = [
        ("the world's settings", {}, "light"),
        ("a dark theme variant forced", {"GTK_THEME": "Adwaita:dark"}, "dark"),
        ("a light theme forced over dark settings", {"GTK_THEME": "Adwaita", "XDG_CONFIG_HOME": dark_config},
         "light"),
        ("dark preferred in the settings", {"XDG_CONFIG_HOME": dark_config}, "dark"),
    ]
    for case, extra, expected in cases:
        env = dict(os.environ, **extra)
        with start([window("main", "T")], env=env) as app:
            check_equal(ok(app, "plugin:window|theme"), expected, case)


# ---------------------------------------------------------------- webview

def test_webviews():
    with start([window("main", "T", width=640, height=420), window("private-b", "B", width=320, height=200)]) as app:
        main = e2e.wait_for_window(title="T")
        e2e.wait_until(lambda: e2e.client_size(main) == (640, 420), message="640 x 420")
        check_answers(app, [
            ("plugin:webview|get_all_webviews", {},
             ("ok", [{"label": "main", "windowLabel": "main"}, {"label": "private-b", "windowLabel": "private-b"}])),
            ("plugin:webview|webview_position", {}, ("ok", {"x": 0, "y": 0})),
            ("plugin:webview|webview_size", {}, ("ok", {"width": 640, "height": 420})),
            ("plugin:webview|webview_size", {"label": "private-b"}, ("ok", {"width": 320, "height": 200})),
            ("plugin:webview|webview_size", {"label": "nope"}, ("error", "webview not found")),
        ])
        check_equal(ok(app, "plugin:webview|internal_toggle_devtools"), None, "devtools opened")
        inspector = e2e.wait_for_window(contains="Inspector", timeout=20)
        check_equal(e2e.window_pid(inspector), app.proc.pid, "the inspector belongs to the program")
        check_equal(ok(app, "plugin:webview|internal_toggle_devtools"), None, "devtools closed")
        e2e.wait_window_gone(inspector)


# ---------------------------------------------------------------- path

def path_table(cwd):
    invalid = "invalid args `%s` for command `plugin:path|%s`: %s"
    return [
        ("plugin:path|basename", {"path": "/a/b/report.pdf"}, ("ok", "report.pdf")),
        ("plugin:path|basename", {"path": "/a/b/report.pdf", "ext": ".pdf"}, ("ok", "report")),
        ("plugin:path|basename", {"path": "/a/b/report.pdf", "ext": ".txt"}, ("ok", "report.pdf")),
        ("plugin:path|basename", {"path": "/a/dir/"}, ("ok", "dir")),
        ("plugin:path|basename", {"path": "/"}, ("error", "path `/` has no file name")),
        ("plugin:path|basename", {"path": 3}, ("error", invalid % ("path", "basename",
                                                                   "invalid type: integer `3`, expected a string"))),
        ("plugin:path|dirname", {"path": "/a/b/report.pdf"}, ("ok", "/a/b")),
        ("plugin:path|dirname", {"path": "report.pdf"}, ("ok", ".")),
        ("plugin:path|dirname", {}, ("error", invalid % ("path", "dirname",
                                                         "command plugin:path|dirname missing required key path"))),
        ("plugin:path|extname", {"path": "/a/archive.tar.gz"}, ("ok", "gz")),
        ("plugin:path|extname", {"path": "/a/.profile"}, ("error", "path `/a/.profile` has no extension")),
        ("plugin:path|is_absolute", {"path": "/etc"}, ("ok", True)),
        ("plugin:path|is_absolute", {"path": "etc"}, ("ok", False)),
        ("plugin:path|join", {"paths": ["/usr", "lib/", "..", "share", "x.txt"]}, ("ok", "/usr/share/x.txt")),
        ("plugin:path|join", {"paths": ["a", "/b"]}, ("ok", "a/b")),
        ("plugin:path|join", {"paths": ["a", 1]}, ("error", invalid % ("paths", "join",
                                                                       "invalid type: integer `1`, expected a string"))),
        ("plugin:path|join", {"paths": "a"}, ("error", invalid % ("paths", "join",
                                                                  "invalid type: string \"a\", expected a sequence"))),
        ("plugin:path|normalize", {"path": "/a//b/./c/../d/"}, ("ok", "/a/b/d")),
        ("plugin:path|normalize", {"path": "../x/.."}, ("ok", "..")),
        ("plugin:path|resolve", {"paths": ["a", "b/../c"]}, ("ok", cwd + "/a/c")),
        ("plugin:path|resolve", {"paths": ["a", "/etc", "hosts"]}, ("ok", "/etc/hosts")),
        ("plugin:path|resolve", {"paths": []}, ("ok", cwd)),
        ("plugin:path|resolve_directory", {"directory": 0},
         ("error", "unknown base directory code 0 (the codes are 1 to 23)")),
        ("plugin:path|resolve_directory", {"directory": 24},
         ("error", "unknown base directory code 24 (the codes are 1 to 23)")),
        ("plugin:path|resolve_directory", {"directory": -1},
         ("error", invalid % ("directory", "resolve_directory", "invalid value: integer `-1`, expected u16"))),
        ("plugin:path|resolve_directory", {"directory": "Home"},
         ("error", invalid % ("directory", "resolve_directory", "invalid type: string \"Home\", expected u16"))),
    ]


def directory_table(env, user_dirs):
    """resolve_directory for every code, as the world's environment says; `user_dirs` maps the
    user-dirs.dirs names to folders (none: no such file, so GLib knows only the desktop)."""
    home, data, config, cache = env["HOME"], env["XDG_DATA_HOME"], env["XDG_CONFIG_HOME"], env["XDG_CACHE_HOME"]
    unknown = "the %s folder is not known on this system"

    def user_folder(name, code_name, fallback=None):
        if name in user_dirs:
            return ("ok", user_dirs[name])
        if fallback:
            return ("ok", fallback)
        return ("error", unknown % code_name)

    expected = [
        user_folder("MUSIC", "Audio"), ("ok", cache), ("ok", config), ("ok", data), ("ok", data),
        user_folder("DOCUMENTS", "Document"), user_folder("DOWNLOAD", "Download"), user_folder("PICTURES", "Picture"),
        user_folder("PUBLICSHARE", "Public"), user_folder("VIDEOS", "Video"),
        ("ok", os.path.dirname(os.path.realpath(TESTAPP))), ("ok", env["TMPDIR"]),
        ("ok", config + "/" + IDENTIFIER), ("ok", data + "/" + IDENTIFIER), ("ok", data + "/" + IDENTIFIER),
        ("ok", cache + "/" + IDENTIFIER), ("ok", data + "/" + IDENTIFIER + "/logs"),
        user_folder("DESKTOP", "Desktop", home + "/Desktop"), ("ok", home + "/.local/bin"), ("ok", data + "/fonts"),
        ("ok", home), ("ok", env["XDG_RUNTIME_DIR"]), user_folder("TEMPLATES", "Template"),
    ]
    table = [("plugin:path|resolve_directory", {"directory": code}, answer)
             for code, answer in enumerate(expected, start=1)]
    table.append(("plugin:path|resolve_directory", {"directory": 13, "path": "sub/../settings.json"},
                  ("ok", config + "/" + IDENTIFIER + "/settings.json")))
    table.append(("plugin:path|resolve_directory", {"directory": 21, "path": ""}, ("ok", home)))
    return table


def test_path_commands():
    with start([window("main", "T")]) as app:
        check_answers(app, path_table(os.getcwd()))
        check_answers(app, directory_table(os.environ, {}))
    # With the user's folders named in user-dirs.dirs: each code finds its own.
    config = os.path.join(e2e.world_dir(), "paths-config")
    os.makedirs(config, exist_ok=True)
    home = os.environ["HOME"]
    user_dirs = {name: "%s/d-%s" % (home, name.lower())
                 for name in ("DESKTOP", "DOWNLOAD", "TEMPLATES", "PUBLICSHARE", "DOCUMENTS", "MUSIC", "PICTURES",
                              "VIDEOS")}
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        for name, path in user_dirs.items():
            f.write('XDG_%s_DIR="$HOME/%s"\n' % (name, os.path.basename(path)))
    env = dict(os.environ, XDG_CONFIG_HOME=config)
    with start([window("main", "T")], env=env) as app:
        check_answers(app, directory_table(env, user_dirs))


# ---------------------------------------------------------------- image and resources

PIXELS = [255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40]  # 2 x 2, straight alpha


def test_image_round_trip():
    with start([window("main", "T")]) as app:
        rid = ok(app, "plugin:image|new", {"rgba": PIXELS, "width": 2, "height": 2})
        check(isinstance(rid, int), "a rid: %r" % (rid,))
        check_answers(app, [
            ("plugin:image|size", {"rid": rid}, ("ok", {"width": 2, "height": 2})),
            ("plugin:image|rgba", {"rid": rid}, ("ok", PIXELS)),
            ("plugin:resources|close", {"rid": rid}, ("ok", None)),
            ("plugin:image|rgba", {"rid": rid}, ("error", "resource %d not found" % rid)),
            ("plugin:image|size", {"rid": rid}, ("error", "resource %d not found" % rid)),
            ("plugin:resources|close", {"rid": rid}, ("error", "resource %d not found" % rid)),
        ])
        # A typed array, as a page would hand it over, reads as its bytes.
        found = run(app, """
            const rid = (await call("plugin:image|new", {rgba: new Uint8Array(%s), width: 1, height: 2})).ok;
            return calls([["plugin:image|rgba", {rid}], ["plugin:image|size", {rid}]]);""" % json.dumps(PIXELS[:8]))
        check_equal(found, [{"ok": PIXELS[:8]}, {"ok": {"width": 1, "height": 2}}], "typed array")


PATH_REFUSED = "a page gives an image as bytes or as the rid of an image, never as a path"


def test_images_from_encoded_bytes():
    pixels = bytes([200, 10, 10, 255, 10, 200, 10, 255, 10, 10, 200, 255, 10, 20, 30, 128] * 3)  # 4 x 3
    with start([window("main", "T")]) as app:
        rid = ok(app, "plugin:image|from_bytes", {"bytes": list(png(4, 3, pixels))})
        check_answers(app, [
            ("plugin:image|size", {"rid": rid}, ("ok", {"width": 4, "height": 3})),
            ("plugin:image|rgba", {"rid": rid}, ("ok", list(pixels))),
        ])
        # What a canvas draws, encoded by the page as PNG, decodes to the canvas's own pixels.
        found = run(app, """
            const canvas = document.createElement("canvas");
            canvas.width = 3; canvas.height = 2;
            const context = canvas.getContext("2d");
            const colours = ["#ff0000", "#00ff00", "#0000ff", "#123456", "#ffffff", "#000000"];
            colours.forEach((c, i) => { context.fillStyle = c; context.fillRect(i % 3, Math.floor(i / 3), 1, 1); });
            const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
            const bytes = new Uint8Array(await blob.arrayBuffer());
            const rid = (await call("plugin:image|from_bytes", {bytes: Array.from(bytes)})).ok;
            return {canvas: Array.from(context.getImageData(0, 0, 3, 2).data),
                    image: await calls([["plugin:image|size", {rid}], ["plugin:image|rgba", {rid}]])};""")
        check_equal(found["image"][0], {"ok": {"width": 3, "height": 2}}, "canvas PNG size")
        check_equal(found["image"][1], {"ok": found["canvas"]}, "canvas PNG pixels")

        answers = calls(app, [
            ["plugin:image|from_bytes", {"bytes": [1, 2, 3, 4]}],
            ["plugin:image|from_bytes", {"bytes": list(png(2, 2, bytes(16), declared=(20000, 20000)))}],
        ])
        check(answers[0].get("error", "").startswith("could not decode the image: "), "garbage: %r" % answers[0])
        too_large = "an image of 20000 x 20000 pixels is too large: at most 16384 x 16384 pixels and 256 MiB are accepted"
        check_equal(answers[1], {"error": too_large}, "bytes over the limits")


def test_image_paths_are_refused_alike():
    """A page reads no file through an image: every path, wherever it leads, gets the same text."""
    pixels = bytes([1, 2, 3, 255] * 4)  # 2 x 2
    image_file = os.path.join(e2e.world_dir(), "two-by-two.png")
    with open(image_file, "wb") as f:
        f.write(png(2, 2, pixels))
    secret = os.path.join(e2e.world_dir(), "secret.txt")
    with open(secret, "w") as f:
        f.write("not for pages")
    paths = [image_file, secret, "/nowhere/x.png", "/", e2e.world_dir(), "", "relative.png",
             "/proc/self/environ", "file://" + image_file]
    with start([window("main", "T")]) as app:
        image = ok(app, "plugin:image|new", {"rgba": list(pixels), "width": 2, "height": 2})
        icon = ok(app, "plugin:menu|new", {"kind": "Icon", "options": {"text": "Pic", "icon": image}})[0]
        table = []
        for path in paths:
            table += [
                ("plugin:image|from_path", {"path": path}, ("error", PATH_REFUSED)),
                ("plugin:menu|set_icon", dict(pair(icon, "Icon"), icon=path), ("error", PATH_REFUSED)),
                ("plugin:menu|new", {"kind": "Icon", "options": {"text": "P", "icon": path}}, ("error", PATH_REFUSED)),
            ]
        table.append(("plugin:image|from_path", {},
                      ("error", "invalid args `path` for command `plugin:image|from_path`: "
                                "command plugin:image|from_path missing required key path")))
        check_answers(app, table)
        # The icon is as it was: a refused path changes nothing.
        check_equal(ok(app, "plugin:image|rgba", {"rid": image}), list(pixels), "the image kept")


def test_image_argument_errors():
    invalid = "invalid args `%s` for command `plugin:image|%s`: %s"
    with start([window("main", "T")]) as app:
        menu = ok(app, "plugin:menu|new", {"kind": "Menu"})[0]
        check_answers(app, [
            ("plugin:image|new", {"rgba": PIXELS, "width": 2, "height": 3},
             ("error", "the RGBA data has 16 bytes, but an image of 2 x 3 pixels needs 24")),
            ("plugin:image|new", {"rgba": [], "width": 0, "height": 0},
             ("error", "an image must be at least 1 x 1 pixels")),
            ("plugin:image|new", {"rgba": [], "width": 16385, "height": 1},
             ("error", "an image of 16385 x 1 pixels is too large: "
                       "at most 16384 x 16384 pixels and 256 MiB are accepted")),
            ("plugin:image|new", {"rgba": [], "width": 10000, "height": 10000},
             ("error", "an image of 10000 x 10000 pixels is too large: "
                       "at most 16384 x 16384 pixels and 256 MiB are accepted")),
            ("plugin:image|new", {"rgba": [0, 256, 0, 0], "width": 1, "height": 1},
             ("error", invalid % ("rgba", "new", "invalid value: integer `256`, expected u8"))),
            ("plugin:image|new", {"rgba": [0, -1, 0, 0], "width": 1, "height": 1},
             ("error", invalid % ("rgba", "new", "invalid value: integer `-1`, expected u8"))),
            ("plugin:image|new", {"rgba": [0, "x", 0, 0], "width": 1, "height": 1},
             ("error", invalid % ("rgba", "new", "invalid type: string \"x\", expected u8"))),
            ("plugin:image|new", {"rgba": "AAAA", "width": 1, "height": 1},
             ("error", invalid % ("rgba", "new", "invalid type: string \"AAAA\", expected a sequence of bytes"))),
            ("plugin:image|new", {"rgba": PIXELS, "width": -2, "height": 2},
             ("error", invalid % ("width", "new", "invalid value: integer `-2`, expected u32"))),
            ("plugin:image|new", {"width": 1, "height": 1},
             ("error", invalid % ("rgba", "new", "command plugin:image|new missing required key rgba"))),
            ("plugin:image|from_bytes", {"bytes": []}, ("error", "no image data")),
            ("plugin:image|from_path", {"path": "/nowhere/x.png"}, ("error", PATH_REFUSED)),
            ("plugin:image|from_path", {"path": "/"}, ("error", PATH_REFUSED)),
            ("plugin:image|size", {"rid": menu}, ("error", "resource %d is a Menu, not an Image" % menu)),
            ("plugin:image|rgba", {"rid": "1"},
             ("error", invalid % ("rid", "rgba", "invalid type: string \"1\", expected u32"))),
            ("plugin:resources|close", {"rid": 4000000000}, ("error", "resource 4000000000 not found")),
            ("plugin:resources|close", {"rid": 1.5},
             ("error", "invalid args `rid` for command `plugin:resources|close`: "
                       "invalid type: floating point `1.5`, expected u32")),
        ])


# ---------------------------------------------------------------- menu

def pair(rid, kind):
    return {"rid": rid, "kind": kind}


def test_menu_built_changed_and_read_back():
    with start([window("main", "T")]) as app:
        made = ok(app, "plugin:menu|new", {"kind": "Menu", "options": {"id": "top", "items": [
            {"id": "open", "text": "Open", "accelerator": "CmdOrCtrl+O"},
            {"id": "wrap", "text": "Wrap", "checked": True},
            {"item": "Separator"},
            {"id": "more", "text": "More", "items": [{"id": "deep", "text": "Deep", "enabled": False}]},
        ]}})
        check_equal(made[1], "top", "the menu's id")
        menu = made[0]
        items = ok(app, "plugin:menu|items", pair(menu, "Menu"))
        check_equal([kind for _, kind in items], ["MenuItem", "Check", "Predefined", "Submenu"], "kinds")
        (open_rid, _), (wrap, _), (separator, _), (more, _) = items
        deep = ok(app, "plugin:menu|get", dict(pair(menu, "Menu"), id="deep"))
        check_equal(deep[1], "MenuItem", "found below a submenu")
        check_answers(app, [
            ("plugin:menu|text", pair(open_rid, "MenuItem"), ("ok", "Open")),
            ("plugin:menu|set_text", dict(pair(open_rid, "MenuItem"), text="Open…"), ("ok", None)),
            ("plugin:menu|text", pair(open_rid, "MenuItem"), ("ok", "Open…")),
            ("plugin:menu|is_checked", pair(wrap, "Check"), ("ok", True)),
            ("plugin:menu|set_checked", dict(pair(wrap, "Check"), checked=False), ("ok", None)),
            ("plugin:menu|is_checked", pair(wrap, "Check"), ("ok", False)),
            ("plugin:menu|is_enabled", pair(open_rid, "MenuItem"), ("ok", True)),
            ("plugin:menu|set_enabled", dict(pair(open_rid, "MenuItem"), enabled=False), ("ok", None)),
            ("plugin:menu|is_enabled", pair(open_rid, "MenuItem"), ("ok", False)),
            ("plugin:menu|is_enabled", pair(deep[0], "MenuItem"), ("ok", False)),
            ("plugin:menu|text", pair(separator, "Predefined"), ("ok", "")),
            ("plugin:menu|text", pair(more, "Submenu"), ("ok", "More")),
            ("plugin:menu|get", dict(pair(more, "Submenu"), id="deep"), ("ok", deep)),
            ("plugin:menu|get", dict(pair(menu, "Menu"), id="nothing"), ("ok", None)),
            ("plugin:menu|set_accelerator", dict(pair(open_rid, "MenuItem"), accelerator="Ctrl+Shift+F5"),
             ("ok", None)),
            ("plugin:menu|set_accelerator", dict(pair(open_rid, "MenuItem"), accelerator=None), ("ok", None)),
        ])

        extra = ok(app, "plugin:menu|new", {"kind": "MenuItem", "options": {"id": "extra", "text": "Extra"}})[0]
        first = ok(app, "plugin:menu|new", {"kind": "Check", "options": {"text": "First"}})
        check_equal(first[1], "menu-item-%d" % first[0], "an id made for an item without one")
        check_answers(app, [
            ("plugin:menu|append", dict(pair(menu, "Menu"), items=[[extra, "MenuItem"]]), ("ok", None)),
            ("plugin:menu|prepend", dict(pair(menu, "Menu"), items=[first[0], "Check"]), ("ok", None)),
            ("plugin:menu|insert", dict(pair(menu, "Menu"), items=[{"id": "inline", "text": "Inline"}], position=2),
             ("ok", None)),
            ("plugin:menu|remove", dict(pair(menu, "Menu"), item=[separator, "Predefined"]), ("ok", None)),
            ("plugin:menu|remove_at", dict(pair(menu, "Menu"), position=0), ("ok", [first[0], "Check"])),
            ("plugin:menu|remove_at", dict(pair(menu, "Menu"), position=99), ("ok", None)),
        ])
        inline = ok(app, "plugin:menu|get", dict(pair(menu, "Menu"), id="inline"))
        check_equal(ok(app, "plugin:menu|items", pair(menu, "Menu")),
                    [[open_rid, "MenuItem"], inline, [wrap, "Check"], [more, "Submenu"], [extra, "MenuItem"]],
                    "items after the changes")
        check_equal(ok(app, "plugin:menu|text", dict(zip(("rid", "kind"), inline))), "Inline", "inline item")

        # A closed item cannot be used by its rid; read back from a menu it is usable again.
        check_answers(app, [
            ("plugin:resources|close", {"rid": extra}, ("ok", None)),
            ("plugin:menu|text", pair(extra, "MenuItem"), ("error", "resource %d not found" % extra)),
            ("plugin:resources|close", {"rid": extra}, ("error", "resource %d not found" % extra)),
        ])
        check_equal(ok(app, "plugin:menu|items", pair(menu, "Menu"))[-1], [extra, "MenuItem"], "read back")
        check_equal(ok(app, "plugin:menu|text", pair(extra, "MenuItem")), "Extra", "usable again")

        default = ok(app, "plugin:menu|create_default")
        submenus = ok(app, "plugin:menu|items", pair(default[0], "Menu"))
        check_equal([kind for _, kind in submenus], ["Submenu"] * 5, "default menu kinds")
        texts = calls(app, [["plugin:menu|text", pair(rid, kind)] for rid, kind in submenus])
        check_equal(texts, [{"ok": t} for t in ("File", "Edit", "View", "Window", "Help")], "default menu")
        help_items = ok(app, "plugin:menu|items", pair(submenus[4][0], "Submenu"))
        check_equal(ok(app, "plugin:menu|text", pair(*help_items[0])), "About Kelvo-mirvals", "about item")
        check_answers(app, [
            ("plugin:menu|set_as_app_menu", {"rid": default[0]}, ("ok", None)),
            ("plugin:menu|set_as_window_menu", {"rid": menu}, ("ok", None)),
            ("plugin:menu|set_as_window_menu", {"rid": menu, "window": "main"}, ("ok", None)),
            ("plugin:menu|set_as_help_menu_for_nsapp", {"rid": submenus[4][0]}, ("ok", None)),
            ("plugin:menu|set_as_windows_menu_for_nsapp", {"rid": submenus[3][0]}, ("ok", None)),
        ])


def test_menu_icons():
    pixels = bytes([1, 2, 3, 255] * 64)  # 8 x 8
    with start([window("main", "T")]) as app:
        image = ok(app, "plugin:image|new", {"rgba": list(pixels), "width": 8, "height": 8})
        icon = ok(app, "plugin:menu|new", {"kind": "Icon", "options": {"text": "Pic", "icon": image}})[0]
        plain = ok(app, "plugin:menu|new", {"kind": "MenuItem", "options": {"text": "Plain"}})[0]
        check_answers(app, [
            ("plugin:menu|set_icon", dict(pair(icon, "Icon"), icon=list(png(8, 8, pixels))), ("ok", None)),
            ("plugin:menu|set_icon", dict(pair(icon, "Icon"), icon=None), ("ok", None)),
            ("plugin:menu|set_icon", dict(pair(icon, "Icon"), icon=image), ("ok", None)),
            ("plugin:menu|set_icon", dict(pair(icon, "Icon"), icon="/nowhere.png"), ("error", PATH_REFUSED)),
            ("plugin:menu|set_icon", dict(pair(icon, "Icon"), icon=plain),
             ("error", "resource %d is a MenuItem, not an Image" % plain)),
            ("plugin:menu|set_icon", dict(pair(icon, "Icon"), icon=True),
             ("error", "invalid args `icon` for command `plugin:menu|set_icon`: invalid type: boolean `true`, "
                       "expected the rid of an image or image bytes")),
            ("plugin:menu|set_icon", dict(pair(plain, "MenuItem"), icon=image), ("error", "a MenuItem has no icon")),
            ("plugin:menu|text", pair(icon, "Icon"), ("ok", "Pic")),
        ])


def test_menu_argument_errors():
    invalid = "invalid args `%s` for command `plugin:menu|%s`: %s"
    kinds = "expected one of Menu, MenuItem, Submenu, Check, Icon, Predefined"
    with start([window("main", "T")]) as app:
        menu = ok(app, "plugin:menu|new", {"kind": "Menu"})[0]
        item = ok(app, "plugin:menu|new", {"kind": "MenuItem", "options": {"text": "I"}})[0]
        outer = ok(app, "plugin:menu|new", {"kind": "Submenu", "options": {"text": "Outer"}})[0]
        inner = ok(app, "plugin:menu|new", {"kind": "Submenu", "options": {"text": "Inner"}})[0]
        image = ok(app, "plugin:image|new", {"rgba": [0, 0, 0, 0], "width": 1, "height": 1})
        ok(app, "plugin:menu|append", dict(pair(outer, "Submenu"), items=[[inner, "Submenu"]]))
        ok(app, "plugin:menu|append", dict(pair(menu, "Menu"), items=[[item, "MenuItem"]]))
        check_answers(app, [
            ("plugin:menu|new", {"kind": "Tray"}, ("error", "unknown menu item kind `Tray`, " + kinds)),
            ("plugin:menu|new", {}, ("error", invalid % ("kind", "new", "command plugin:menu|new missing required key kind"))),
            ("plugin:menu|new", {"kind": "Menu", "options": []},
             ("error", invalid % ("options", "new", "invalid type: sequence, expected a map"))),
            ("plugin:menu|new", {"kind": "MenuItem", "options": {"text": 5}},
             ("error", invalid % ("text", "new", "invalid type: integer `5`, expected a string"))),
            ("plugin:menu|new", {"kind": "Check", "options": {"checked": "yes"}},
             ("error", invalid % ("checked", "new", "invalid type: string \"yes\", expected a boolean"))),
            ("plugin:menu|new", {"kind": "Predefined", "options": {}},
             ("error", invalid % ("item", "new", "command plugin:menu|new missing required key item"))),
            ("plugin:menu|new", {"kind": "Predefined", "options": {"item": "Teleport"}},
             ("error", invalid % ("item", "new", "unknown variant `Teleport`, expected one of Separator, Copy, Cut, "
                                                 "Paste, SelectAll, Undo, Redo, Minimize, Maximize, Fullscreen, Hide, "
                                                 "HideOthers, ShowAll, CloseWindow, Quit, About, Services, "
                                                 "BringAllToFront"))),
            ("plugin:menu|new", {"kind": "MenuItem", "options": {"accelerator": "Ctrl+"}},
             ("error", "invalid accelerator `Ctrl+`: it names no key")),
            ("plugin:menu|new", {"kind": "MenuItem", "options": {"accelerator": "Hyper+K"}},
             ("error", "invalid accelerator `Hyper+K`: unknown modifier `Hyper`")),
            ("plugin:menu|new", {"kind": "MenuItem", "options": {"accelerator": "Ctrl+Shift"}},
             ("error", "invalid accelerator `Ctrl+Shift`: it names no key")),
            ("plugin:menu|new", {"kind": "MenuItem", "options": {"accelerator": "Ctrl+Nokey"}},
             ("error", "invalid accelerator `Ctrl+Nokey`: unknown key `Nokey`")),
            ("plugin:menu|new", {"kind": "Menu", "options": {"items": [[item, "Check"]]}},
             ("error", "resource %d is a MenuItem, not a Check" % item)),
            ("plugin:menu|new", {"kind": "Menu", "options": {"items": [5]}},
             ("error", invalid % ("items", "new", "invalid type: integer `5`, "
                                                  "expected an item as [rid, kind] or the options of a new item"))),
            ("plugin:menu|text", pair(menu, "Menu"), ("error", "a Menu has no text")),
            ("plugin:menu|is_checked", pair(item, "MenuItem"), ("error", "a MenuItem has no checked state")),
            ("plugin:menu|items", pair(item, "MenuItem"), ("error", "a MenuItem has no items")),
            ("plugin:menu|set_accelerator", dict(pair(outer, "Submenu"), accelerator="A"),
             ("error", "a Submenu has no accelerator")),
            ("plugin:menu|text", pair(item, "Check"), ("error", "resource %d is a MenuItem, not a Check" % item)),
            ("plugin:menu|text", pair(item, "Widget"), ("error", "unknown menu item kind `Widget`, " + kinds)),
            ("plugin:menu|items", pair(image, "Menu"), ("error", "resource %d is an Image, not a Menu" % image)),
            ("plugin:menu|text", pair(999999, "MenuItem"), ("error", "resource 999999 not found")),
            ("plugin:menu|text", {"rid": "1", "kind": "MenuItem"},
             ("error", invalid % ("rid", "text", "invalid type: string \"1\", expected u32"))),
            ("plugin:menu|set_text", pair(item, "MenuItem"),
             ("error", invalid % ("text", "set_text", "command plugin:menu|set_text missing required key text"))),
            ("plugin:menu|append", dict(pair(menu, "Menu"), items="x"),
             ("error", invalid % ("items", "append", "invalid type: string \"x\", expected a sequence of items"))),
            ("plugin:menu|append", dict(pair(menu, "Menu"), items=[[menu, "Menu"]]),
             ("error", "a Menu cannot be an item of another menu")),
            ("plugin:menu|append", dict(pair(outer, "Submenu"), items=[[outer, "Submenu"]]),
             ("error", "a submenu cannot be put inside itself")),
            ("plugin:menu|append", dict(pair(inner, "Submenu"), items=[[outer, "Submenu"]]),
             ("error", "a submenu cannot be put inside itself")),
            ("plugin:menu|insert", dict(pair(menu, "Menu"), items=[[item, "MenuItem"]], position=2),
             ("error", "position 2 is past the end of the menu, which has 1 items")),
            ("plugin:menu|remove", dict(pair(menu, "Menu"), item=[outer, "Submenu"]),
             ("error", "the item is not in this menu")),
            ("plugin:menu|remove", dict(pair(menu, "Menu"), item=[item]),
             ("error", invalid % ("item", "remove", "invalid value: sequence, expected an item as [rid, kind]"))),
            ("plugin:menu|set_as_app_menu", {"rid": outer}, ("error", "resource %d is a Submenu, not a Menu" % outer)),
            ("plugin:menu|set_as_window_menu", {"rid": menu, "window": "nope"}, ("error", "window not found")),
            ("plugin:menu|set_as_help_menu_for_nsapp", {"rid": menu},
             ("error", "resource %d is a Menu, not a Submenu" % menu)),
            ("plugin:menu|popup", dict(pair(menu, "Menu"), window="nope"), ("error", "window not found")),
            ("plugin:menu|popup", dict(pair(menu, "Menu"), at="here"),
             ("error", invalid % ("at", "popup", "invalid value: string \"here\", expected a position {x, y}"))),
        ])
        # A failed command changes nothing: the menu still holds its one item.
        check_equal(ok(app, "plugin:menu|items", pair(menu, "Menu")), [[item, "MenuItem"]], "unchanged")


def test_menu_nesting_is_bounded():
    deep = {"text": "leaf"}
    for _ in range(40):
        deep = {"text": "level", "items": [deep]}
    with start([window("main", "T")]) as app:
        check_equal(call(app, "plugin:menu|new", {"kind": "Menu", "options": {"items": [deep]}}),
                    {"error": "menus nest more than 32 levels deep"}, "options nested 41 deep")
        # Growing downwards: each new submenu goes into the deepest one.
        found = run(app, """
            let parent = [(await call("plugin:menu|new", {kind: "Menu"})).ok[0], "Menu"];
            for (let placed = 0; ; ++placed) {
              const child = (await call("plugin:menu|new", {kind: "Submenu", options: {text: "s"}})).ok[0];
              const answer = await call("plugin:menu|append", {rid: parent[0], kind: parent[1], items: [[child, "Submenu"]]});
              if (answer.error || placed > 40) return {placed, answer};
              parent = [child, "Submenu"];
            }""")
        check_equal(found, {"placed": 31, "answer": {"error": "menus nest more than 32 levels deep"}}, "downwards")
        # Growing upwards: the chain so far goes into a new submenu each time, then into a menu.
        found = run(app, """
            let chain = (await call("plugin:menu|new", {kind: "Submenu", options: {text: "s"}})).ok[0];
            for (let placed = 0; ; ++placed) {
              const top = (await call("plugin:menu|new", {kind: "Submenu", options: {text: "s"}})).ok[0];
              const answer = await call("plugin:menu|append", {rid: top, kind: "Submenu", items: [[chain, "Submenu"]]});
              if (answer.error || placed > 40) return {placed, answer};
              chain = top;
            }""")
        check_equal(found, {"placed": 31, "answer": {"error": "menus nest more than 32 levels deep"}}, "upwards")


def test_menu_popup():
    if not have_xdotool():
        return
    with start([window("main", "T", width=700, height=500), dict(window("private-hidden", "H"), visible=False)]) as app:
        main = e2e.wait_for_window(title="T")
        e2e.wait_until(lambda: e2e.client_size(main) == (700, 500), message="700 x 500")
        x, y, _, _ = e2e.window_geometry(main)
        menu = ok(app, "plugin:menu|new", {"kind": "Menu", "options": {"items": [
            {"id": "alpha", "text": "Alpha", "accelerator": "CmdOrCtrl+A"},
            {"id": "beta", "text": "Beta", "checked": False},
            {"item": "Separator"},
            {"id": "off", "text": "Off", "enabled": False},
            {"id": "sub", "text": "Sub", "items": [{"id": "deep", "text": "Deep"}]},
        ]}})[0]
        check_equal(call(app, "plugin:menu|popup", dict(pair(menu, "Menu"), window="private-hidden")),
                    {"error": "the window is not shown"}, "popup on a hidden window")

        # At a position in the window: the menu opens there; keys choose the second item.
        check_equal(ok(app, "plugin:menu|popup", dict(pair(menu, "Menu"), at={"x": 50, "y": 60})), None, "popup")
        shown = e2e.wait_until(popup_menus, message="a popup menu")
        check_equal((shown[0][0], shown[0][1]), (x + 50, y + 60), "popup position")
        xdotool("key", "Down", "Down", "Return")
        check_equal(e2e.wait_result("menu-events"), ["beta"], "the activated item's id")
        e2e.wait_until(lambda: not popup_menus(), message="the popup closed")
        beta = ok(app, "plugin:menu|get", dict(pair(menu, "Menu"), id="beta"))
        check_equal(ok(app, "plugin:menu|is_checked", pair(*beta)), True, "a check item flips when chosen")

        # At the pointer; Escape closes it without an event, and the next choice is the only one added.
        xdotool("mousemove", str(x + 300), str(y + 200))
        ok(app, "plugin:menu|popup", dict(pair(menu, "Menu"), at={"Physical": {"x": 0, "y": 0}}))
        shown = e2e.wait_until(popup_menus, message="a popup menu")
        check_equal((shown[0][0], shown[0][1]), (x, y), "popup at a physical position")
        xdotool("key", "Escape")
        e2e.wait_until(lambda: not popup_menus(), message="the popup closed by Escape")
        ok(app, "plugin:menu|popup", pair(menu, "Menu"))
        shown = e2e.wait_until(popup_menus, message="a popup menu")
        check_equal((shown[0][0], shown[0][1]), (x + 300, y + 200), "popup at the pointer")
        # Down skips the separator and the disabled item: Alpha, Beta, Sub; Right opens Sub, Return picks Deep.
        e2e.clear_results("menu-events")
        xdotool("key", "Down", "Down", "Down", "Right", "Return")
        check_equal(e2e.wait_result("menu-events"), ["beta", "deep"], "events after Escape")
        e2e.wait_until(lambda: not popup_menus(), message="the popup closed")

        # A predefined item does its work and sends nothing.
        maximise = ok(app, "plugin:menu|new", {"kind": "Menu", "options": {"items": [{"item": "Maximize"}]}})[0]
        ok(app, "plugin:menu|popup", pair(maximise, "Menu"))
        e2e.wait_until(popup_menus, message="a popup menu")
        xdotool("key", "Down", "Return")
        maximised = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
        e2e.wait_until(lambda: maximised <= e2e.net_wm_state(main), message="maximised from the menu")
        time.sleep(0.5)  # an event would have been sent before the window was maximised
        check_equal(e2e.wait_result("menu-events", timeout=1), ["beta", "deep"], "no event from a predefined item")


if __name__ == "__main__":
    e2e.run_cases([
        test_app_answers_from_the_configuration,
        test_website_data_folders_are_private,
        test_window_facts_match_the_real_windows,
        test_hidden_window,
        test_always_on_top_reads_back_what_the_window_manager_holds,
        test_monitors_and_cursor,
        test_toggle_maximize,
        test_theme_follows_gtk_settings,
        test_webviews,
        test_path_commands,
        test_image_round_trip,
        test_images_from_encoded_bytes,
        test_image_paths_are_refused_alike,
        test_image_argument_errors,
        test_menu_built_changed_and_read_back,
        test_menu_icons,
        test_menu_argument_errors,
        test_menu_nesting_is_bounded,
        test_menu_popup,
    ])
