"""The shell itself, against the platform stand-in: the splash window, the
hand-over to the main window, the own-page commands and the permission
policy."""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from pixels import pixel  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

SHELL = os.path.join(BUILD_DIR, "src", "kelvo-mirvals")
STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rig", "standin.py")
PANEL_URL = "https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15"
# English messages, so the title is known; shared sign-in stays out of the way.
ENV = {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": None, "KELVO_SHARED_SIGNIN": "0"}


def close_to(actual, expected, tolerance=24):
    return all(abs(a - e) <= tolerance for a, e in zip(actual[:3], expected))


def hand_over(shell, reason, timeout=12):
    m = shell.wait_output(r"splash: closed after (\d+) ms \((page ready|timeout)\)", timeout=timeout)
    check_equal(m.group(2), reason, "hand-over reason")
    return int(m.group(1))


def check_main_shown(shell):
    main = e2e.wait_for_window(pid=shell.pid, title="Mirvals", timeout=5)
    e2e.wait_until(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= e2e.net_wm_state(main),
                   message="main window shown maximised")
    return main


def test_splash_then_main_when_the_page_is_ready():
    e2e.clear_results("panel-ready")
    shell = e2e.Program([SHELL], env=ENV)
    splash = e2e.wait_for_window(pid=shell.pid, timeout=15)
    check_equal(e2e.client_size(splash), (640, 400), "splash inner size")
    check(not e2e.is_decorated(splash), "splash has no decorations")
    states = e2e.net_wm_state(splash)
    check({"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"} <= states, "splash above, off the taskbar: %s" % states)
    x, y, w, h = e2e.window_geometry(splash)
    sw, sh = e2e.screen_size()
    check(abs(x + w / 2 - sw / 2) <= 2 and abs(y + h / 2 - sh / 2) <= 2, "splash centred: %s" % ((x, y, w, h),))
    check_equal(len(e2e.find_windows(pid=shell.pid)), 1, "the main window is not shown yet")

    time.sleep(1.35)  # every entrance fade has ended by 1.3 s; the hand-over comes at 1.5 s
    os.makedirs(e2e.artifacts_dir(), exist_ok=True)
    shot = os.path.join(e2e.artifacts_dir(), "splash.png")
    e2e.screenshot_window(splash, shot)
    print("  splash screenshot: %s" % shot, flush=True)
    check(close_to(pixel(shot, 320, 2), (0x16, 0x30, 0x6b), 30), "top of the gradient: %s" % (pixel(shot, 320, 2),))
    check(close_to(pixel(shot, 4, 390), (0x06, 0x0b, 0x1c), 20), "bottom corner: %s" % (pixel(shot, 4, 390),))
    mark = [pixel(shot, 320, yy) for yy in range(70, 200, 10)]
    check(any(p[0] > 150 and p[1] > 120 for p in mark), "gold of the mark near the centre")
    heading = [pixel(shot, xx, 262) for xx in range(200, 440, 3)]
    check(any(min(p[:3]) > 200 for p in heading), "light heading text below the mark")
    strip = [pixel(shot, xx, 398) for xx in range(0, 640, 4)]
    check(any(close_to(p, (0xe2, 0xb5, 0x4a), 40) for p in strip), "gold progress block on the bottom strip")

    ms = hand_over(shell, "page ready")
    check(1500 <= ms <= 1750, "hand-over at about 1.5 s, not %d ms" % ms)
    got = e2e.wait_result("panel-ready")
    check_equal(got, {"answer": {"ok": None}, "globals": [PANEL_URL, "", False]}, "page-ready call and globals")
    e2e.wait_window_gone(splash, timeout=5)
    check_main_shown(shell)
    shell.terminate()


def test_locale_values_that_are_not_text_count_as_absent():
    """A locale variable whose bytes are not UTF-8 is passed over, for the
    title and the page's language alike, and the page still gets its
    start-up script (the globals and the bridge) whole."""
    persian = "میروال\u200cهایِ کلوو"
    for env, title, language in [
        ({"LANG": os.fsdecode(b"\xe9x_YY")}, "Mirvals", ""),
        ({"LC_ALL": os.fsdecode(b"\xe9x_YY"), "LANG": "fa_IR.UTF-8"}, persian, "fa"),
    ]:
        e2e.clear_results("panel-ready")
        shell = e2e.Program([SHELL], env=dict(ENV, **env))
        got = e2e.wait_result("panel-ready", timeout=15)
        check_equal(got, {"answer": {"ok": None}, "globals": [PANEL_URL, language, False]}, "globals with %r" % env)
        check_equal(hand_over(shell, "page ready") < 8000, True, "handed over when the page was ready")
        e2e.wait_for_window(pid=shell.pid, title=title, timeout=5)
        shell.terminate()


def test_timeout_when_the_page_never_reports():
    shell = e2e.Program([SHELL, "https://app.kelvo.io/shell-manual.html"], env=ENV)
    ms = hand_over(shell, "timeout", timeout=15)
    check(8000 <= ms <= 8150, "hand-over at 8.0 to 8.1 s, not %d ms" % ms)
    check_main_shown(shell)
    shell.terminate()


def test_splash_closed_early_by_the_user():
    shell = e2e.Program([SHELL], env=ENV)
    splash = e2e.wait_for_window(pid=shell.pid, timeout=15)
    subprocess.run(["wmctrl", "-i", "-c", hex(int(splash))], check=True)
    e2e.wait_window_gone(splash, timeout=5)
    ms = hand_over(shell, "page ready")
    check(ms < 1800, "hand-over at the usual time: %d ms" % ms)
    check_main_shown(shell)
    check(shell.running, "the shell keeps running")
    check(not re.search(r"CRITICAL|WARNING|error", shell.stderr_text()), "no error: %s" % shell.stderr_text())
    shell.terminate()


def test_own_page_commands_and_permissions():
    plain = e2e.Program(["python3", STANDIN, "--port", "80", "--plain"], name="standin-80")
    e2e.clear_results("tour-panel", "tour-globe", "tour-foreign", "tour-http")
    shell = e2e.Program([SHELL, "https://app.kelvo.io/shell-tour.html"], env=ENV)
    panel = e2e.wait_result("tour-panel", timeout=30)
    check(panel["geolocation"] in ("allowed, unavailable", "position"), "location allowed on the panel page: %r" % panel)
    check_equal(panel["notification"], "denied", "notifications denied without a dialog")
    check_equal((panel["gate"], panel["ready"]), ({"ok": None}, {"ok": None}), "own page: gate and ready")

    globe = e2e.wait_result("tour-globe", timeout=30)
    check_equal(globe["geolocation"], "denied", "location denied off the panel host")
    check_equal(globe["gate"], {"error": "gate: not the application's own page"}, "gate on the globe host")
    check_equal(globe["ready"], {"error": "ready: not the application's own page"}, "ready on the globe host")

    foreign = e2e.wait_result("tour-foreign", timeout=30)
    check_equal(foreign["geolocation"], "denied", "location denied on a foreign page")
    check_equal(foreign["gate"], {"error": "Command kelvo_gate_open not allowed by ACL"}, "gate on a foreign host")
    check_equal(foreign["ready"], {"error": "Command kelvo_app_ready not allowed by ACL"}, "ready on a foreign host")

    http = e2e.wait_result("tour-http", timeout=30)
    check_equal(http["gate"], {"error": "Command kelvo_gate_open not allowed by ACL"}, "gate on an http page")
    shell.terminate()
    plain.terminate()


if __name__ == "__main__":
    e2e.run_cases([test_splash_then_main_when_the_page_is_ready, test_locale_values_that_are_not_text_count_as_absent,
                   test_timeout_when_the_page_never_reports,
                   test_splash_closed_early_by_the_user, test_own_page_commands_and_permissions])
