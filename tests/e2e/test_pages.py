"""Web views of the framework layer: initialisation scripts, the application
scheme, persistent website data, and start-up time."""
import hashlib
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from testapp_client import TestApp  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PANEL = "https://app.kelvo.io"

INIT_A = "window.__initOrder = (window.__initOrder || []).concat(['a']);"
INIT_B = "window.__initOrder = (window.__initOrder || []).concat(['b']);"


def asset(name):
    with open(os.path.join(ROOT, "assets", name), "rb") as f:
        return f.read()


def test_init_scripts_run_first_in_the_top_frame_on_every_load():
    e2e.clear_results("init-load-1", "init-load-2")
    with TestApp([{"label": "init", "title": "init", "url": PANEL + "/init.html",
                   "init_scripts": [INIT_A, INIT_B]}]):
        for load in (1, 2):
            seen = e2e.wait_result("init-load-%d" % load)
            check_equal(seen["page"], ["a", "b"], "load %d: scripts before the page's, in order" % load)
            check_equal(seen["frames"], {"app.kelvo.io": None, "foreign.test": None},
                        "load %d: no initialisation script in frames" % load)


# Runs inside an application page: fetches the scheme's answers and posts them.
SCHEME_PROBE = r"""
(async () => {
  const text = async (address) => {
    const r = await fetch(address);
    return { status: r.status, type: r.headers.get("content-type"), body: await r.text() };
  };
  const out = { secure: window.isSecureContext, href: location.href, answers: {} };
  for (const a of ["app://localhost/splash.html", "app://localhost/splash", "app://localhost/splash/",
                   "app://localhost", "app://localhost/", "app://localhost/nothing/here",
                   "app://localhost/Icon.png", "app://localhost/index.html", "app://localhost/spl%61sh"]) {
    out.answers[a] = await text(a);
  }
  const font = await (await fetch("app://localhost/vazirmatn.woff2")).arrayBuffer();
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", font));
  out.font = { size: font.byteLength, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("") };
  const icon = await fetch("app://localhost/icon.png");
  out.iconType = icon.headers.get("content-type");
  out.iconSize = (await icon.arrayBuffer()).byteLength;
  await fetch("https://app.kelvo.io/__result/scheme", { method: "POST", body: JSON.stringify(out) });
})();
"""


def test_app_scheme_serves_the_assets():
    e2e.clear_results("scheme")
    with TestApp([{"label": "scheme", "title": "scheme", "page": "/splash.html"}]) as app:
        e2e.wait_until(lambda: app.ok("url", label="scheme") == "app://localhost/splash.html",
                       message="splash page loaded")
        time.sleep(0.3)
        app.ok("eval", label="scheme", script=SCHEME_PROBE)
        got = e2e.wait_result("scheme")
    check(got["secure"], "application pages are secure contexts")
    splash = asset("splash.html").decode()
    index = asset("index.html").decode()
    for address, answer in got["answers"].items():
        expected = splash if "spl" in address else index
        check_equal(answer["status"], 200, address + " status")
        check(answer["body"] == expected, "%s serves the %s page" % (address, "splash" if expected == splash else "start"))
        check_equal(answer["type"].split(";")[0], "text/html", address + " type")
    font = asset("vazirmatn.woff2")
    check_equal(got["font"], {"size": len(font), "sha256": hashlib.sha256(font).hexdigest()}, "font byte for byte")
    check_equal((got["iconType"], got["iconSize"]), ("image/png", len(asset("icon.png"))), "icon")


def test_cookies_survive_a_restart_and_clearing_removes_them():
    cookie_page = {"label": "c", "title": "cookies", "url": PANEL + "/cookie.html"}
    with TestApp([{"label": "c", "title": "cookies", "url": PANEL + "/__cookie/set?name=session&value=kept"}]) as app:
        e2e.wait_until(lambda: any(r.get("path") == "/__cookie/set" for r in e2e.standin_requests()),
                       message="cookie set")
        time.sleep(0.5)
    e2e.clear_results("cookie")
    with TestApp([cookie_page]) as app:
        check("session=kept" in e2e.wait_result("cookie")["cookie"], "the cookie came back after a restart")
        kind, value = app.call("clear_data", label="c")
        check_equal(kind, "ok", "clearing website data")
        e2e.clear_results("cookie")
        app.ok("navigate", label="c", address=PANEL + "/cookie.html?again")
        check_equal(e2e.wait_result("cookie")["cookie"], "", "no cookie after clearing")


def test_start_to_first_paint():
    times = []
    for run in range(5):
        e2e.clear_results("paint")
        start = time.time()
        with TestApp([{"label": "p", "title": "paint", "url": PANEL + "/paint.html"}]):
            painted = e2e.wait_result("paint")["at"]
        times.append(painted - start * 1000)
    median = statistics.median(times)
    print("  start to first paint: median %.0f ms over %d runs (%s)"
          % (median, len(times), ", ".join("%.0f" % t for t in times)), flush=True)
    check(median < 5000, "first paint within 5 s")


if __name__ == "__main__":
    e2e.run_cases([test_init_scripts_run_first_in_the_top_frame_on_every_load, test_app_scheme_serves_the_assets,
                   test_cookies_survive_a_restart_and_clearing_removes_them, test_start_to_first_paint])
