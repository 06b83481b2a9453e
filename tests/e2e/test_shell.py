"""The shell itself: the splash window as it is drawn, and its hand-over to
the main window."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from pixels import pixel  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

SHELL = os.path.join(BUILD_DIR, "src", "kelvo-mirvals")


def close_to(actual, expected, tolerance=24):
    return all(abs(a - e) <= tolerance for a, e in zip(actual[:3], expected))


def test_splash_looks_right_and_hands_over_after_the_wait():
    shell = e2e.Program([SHELL])
    splash = e2e.wait_for_window(pid=shell.pid, timeout=15)
    check_equal(e2e.client_size(splash), (640, 400), "splash inner size")
    check(not e2e.is_decorated(splash), "splash has no decorations")
    states = e2e.net_wm_state(splash)
    check({"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"} <= states, "splash is above, off the taskbar: %s" % states)
    x, y, w, h = e2e.window_geometry(splash)
    sw, sh = e2e.screen_size()
    check(abs(x + w / 2 - sw / 2) <= 2 and abs(y + h / 2 - sh / 2) <= 2, "splash centred: %s" % ((x, y, w, h),))

    time.sleep(1.6)  # every entrance fade has ended by 1.3 s
    os.makedirs(e2e.artifacts_dir(), exist_ok=True)
    shot = os.path.join(e2e.artifacts_dir(), "splash.png")
    e2e.screenshot_window(splash, shot)
    print("  splash screenshot: %s" % shot, flush=True)
    # Gradient: lighter blue at the top middle, near black at the bottom corners.
    check(close_to(pixel(shot, 320, 2), (0x16, 0x30, 0x6b), 30), "top of the gradient: %s" % (pixel(shot, 320, 2),))
    check(close_to(pixel(shot, 4, 390), (0x06, 0x0b, 0x1c), 20), "bottom corner: %s" % (pixel(shot, 4, 390),))
    # The mark stands in the middle: gold or blue of the badge, not the background.
    mark_pixels = [pixel(shot, 320, yy) for yy in range(70, 200, 10)]
    check(any(p[0] > 150 and p[1] > 120 for p in mark_pixels), "gold of the mark near the centre")
    # The heading's light text lies below the mark.
    row = [pixel(shot, xx, 262) for xx in range(200, 440, 3)]
    check(any(min(p[:3]) > 200 for p in row), "light heading text below the mark")
    # The gold strip block runs along the bottom edge.
    strip = [pixel(shot, xx, 398) for xx in range(0, 640, 4)]
    check(any(close_to(p, (0xe2, 0xb5, 0x4a), 40) for p in strip), "gold progress block on the bottom strip")

    shell.wait_output(r"splash: closed after (\d+) ms \(timeout\)", timeout=12)
    e2e.wait_window_gone(splash, timeout=5)
    main = e2e.wait_for_window(pid=shell.pid, timeout=5)
    e2e.wait_until(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= e2e.net_wm_state(main),
                   message="main window shown maximised")
    shell.terminate()


if __name__ == "__main__":
    e2e.run_cases([test_splash_looks_right_and_hands_over_after_the_wait])
