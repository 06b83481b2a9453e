"""Windows of the framework layer: creation settings and window requests,
checked on the real X windows under openbox."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from pixels import pixel  # noqa: E402
from testapp_client import TestApp  # noqa: E402

BLANK = "https://app.kelvo.io/blank.html"


def window(label, **settings):
    return dict({"label": label, "title": "t-" + label, "url": BLANK}, **settings)


def managed(label, timeout=10):
    return e2e.wait_for_window(title="t-" + label, timeout=timeout)


def state(win):
    return e2e.net_wm_state(win)


def centred(win, tolerance=40):
    # Centred on the work area: openbox keeps no panels here, so the screen.
    x, y, w, h = e2e.window_geometry(win)
    sw, sh = e2e.screen_size()
    return abs((x + w / 2) - sw / 2) <= tolerance and abs((y + h / 2) - sh / 2) <= tolerance


def test_creation_settings():
    windows = [
        window("sized", width=700, height=500, min_width=480, min_height=360),
        window("frameless", width=400, height=300, decorations=False),
        window("ontop", width=400, height=300, always_on_top=True),
        window("skip", width=400, height=300, skip_taskbar=True),
        window("centred", width=640, height=400, centered=True, resizable=False),
        window("maxhidden", width=500, height=400, maximized=True, visible=False),
        window("black", width=300, height=200, page="index.html", background=[0, 0, 0, 255]),
    ]
    with TestApp(windows) as app:
        sized = managed("sized")
        e2e.wait_until(lambda: e2e.client_size(sized) == (700, 500), message="700 x 500 inner size")
        check("_NET_WM_STATE_ABOVE" not in state(sized), "an ordinary window is not kept above")
        check(e2e.is_decorated(sized), "an ordinary window is decorated")
        # The minimum size holds against a smaller request.
        app.ok("size", label="sized", width=100, height=100)
        e2e.wait_until(lambda: e2e.client_size(sized) == (480, 360), message="minimum 480 x 360",
                       timeout=5)

        check(not e2e.is_decorated(managed("frameless")), "decorations off")
        check("_NET_WM_STATE_ABOVE" in state(managed("ontop")), "kept above")
        skip = state(managed("skip"))
        check("_NET_WM_STATE_SKIP_TASKBAR" in skip, "skips the taskbar: %s" % skip)

        centred_win = managed("centred")
        e2e.wait_until(lambda: e2e.client_size(centred_win) == (640, 400), message="fixed 640 x 400")
        check(centred(centred_win), "centred: %s" % (e2e.window_geometry(centred_win),))

        check(not e2e.find_windows(title="t-maxhidden") or not e2e.is_viewable(e2e.find_windows(title="t-maxhidden")[0]),
              "a window created hidden is not shown")
        check_equal(app.ok("inner_size", label="maxhidden") is not None, True, "hidden window answers")
        app.ok("show", label="maxhidden")
        maxed = managed("maxhidden")
        e2e.wait_until(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= state(maxed),
                       message="shown maximised")
        sw, sh = e2e.screen_size()
        w, h = e2e.client_size(maxed)
        check(w > sw * 0.9 and h > sh * 0.8, "maximised size %dx%d on %dx%d" % (w, h, sw, sh))

        black = managed("black")
        shot = os.path.join(e2e.world_dir(), "black.png")
        def centre_is_black():
            e2e.screenshot_window(black, shot)
            return pixel(shot, 150, 100)[:3] == (0, 0, 0)
        e2e.wait_until(centre_is_black, message="black background", timeout=10)


def exercise_requests(thread):
    label = "ops-" + thread
    with TestApp([window(label, width=800, height=600)]) as app:
        win = managed(label)
        check_equal(app.ok("on_gui_thread", thread=thread, label=label), thread == "gui", "request thread")

        def op(name, **fields):
            kind, value = app.call(name, thread=thread, label=label, **fields)
            check(kind == "ok", "%s from the %s thread: %s" % (name, thread, value))

        def until(pred, what):
            e2e.wait_until(pred, timeout=8, message="%s after a request from the %s thread" % (what, thread))

        op("maximize")
        until(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in state(win), "maximised")
        op("unmaximize")
        until(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" not in state(win), "un-maximised")
        op("fullscreen", on=True)
        until(lambda: "_NET_WM_STATE_FULLSCREEN" in state(win), "full screen")
        op("fullscreen", on=False)
        until(lambda: "_NET_WM_STATE_FULLSCREEN" not in state(win), "full screen off")
        op("decorations", on=False)
        until(lambda: not e2e.is_decorated(win), "frameless")
        op("decorations", on=True)
        until(lambda: e2e.is_decorated(win), "framed")
        op("ontop", on=True)
        until(lambda: "_NET_WM_STATE_ABOVE" in state(win), "kept above")
        op("ontop", on=False)
        until(lambda: "_NET_WM_STATE_ABOVE" not in state(win), "not kept above")
        op("size", width=900, height=700)
        until(lambda: e2e.client_size(win) == (900, 700), "900 x 700")
        op("center")
        until(lambda: centred(win), "centred")
        op("minimize")
        until(lambda: "_NET_WM_STATE_HIDDEN" in state(win), "minimised")
        op("show")
        op("focus")
        until(lambda: "_NET_WM_STATE_HIDDEN" not in state(win) and e2e.active_window() == int(win),
              "shown and focused")
        kind, address = app.call("url", thread=thread, label=label)
        check_equal(address, BLANK, "address")
        op("close")
        app.wait_event("CloseRequested", label)
        app.wait_event("Destroyed", label)
        e2e.wait_window_gone(win)
        # That was the last window: the event loop ends and the program exits.
        check_equal(app.proc.wait(10), 0, "exit status once the last window is gone")


def test_requests_from_gui_thread():
    exercise_requests("gui")


def test_requests_from_worker_thread():
    exercise_requests("worker")


def test_duplicate_label_and_focus_events():
    with TestApp([window("one", width=400, height=300)]) as app:
        kind, error = app.call("open", settings=window("one"))
        check_equal((kind, error), ("error", "a window with label `one` already exists"), "second window")
        app.ok("open", settings=window("two", width=400, height=300))
        managed("two")
        app.ok("focus", label="one")
        app.wait_event("FocusGained", "one")


if __name__ == "__main__":
    e2e.run_cases([test_creation_settings, test_requests_from_gui_thread, test_requests_from_worker_thread,
                   test_duplicate_label_and_focus_events])
