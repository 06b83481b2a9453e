#!/usr/bin/env python3
"""Checks that the test world gives end-to-end tests what they rely on.

    tests/e2e/rig/world.sh python3 tests/e2e/rig/selftest.py

Each case exercises the world the way the shell under test will meet it
(name resolution as GLib does it, TLS with the system trust store, a real
GTK window under the real window manager), so a broken world shows up here
rather than as a puzzling failure of a scenario test.
"""

import http.client
import http.cookiejar
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

import e2e
from e2e import check, check_equal

WORLD = e2e.world_dir()
HOSTS = os.environ["E2E_HOSTS"].split()
LOOKALIKES = ["evil.test", "app.kelvo.io.evil.test", "evilkelvo.io", "foreign.test"]


def world_is_private():
    # First process of the pid namespace is the world itself.
    with open("/proc/1/cmdline", "rb") as f:
        check(b"world.sh" in f.read(), "pid 1 is not world.sh: no private pid namespace")
    for var in ("HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                "XDG_CACHE_HOME", "TMPDIR", "E2E_RESULTS", "E2E_FAKEBIN"):
        check(os.environ[var].startswith(WORLD + "/"), "%s=%s is outside the world" % (var, os.environ[var]))
    mode = os.stat(os.environ["XDG_RUNTIME_DIR"]).st_mode & 0o777
    check_equal(oct(mode), oct(0o700), "XDG_RUNTIME_DIR mode")
    artifacts = os.environ["E2E_ARTIFACTS"]
    check(not artifacts.startswith(WORLD + "/"), "E2E_ARTIFACTS is inside the world and would be removed")
    bus = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
    check(os.environ["XDG_RUNTIME_DIR"] in bus, "session bus is not in the world: %r" % bus)
    check(os.environ.get("DISPLAY", "").startswith(":"), "DISPLAY not set")
    check("/usr/sbin" in os.environ["PATH"].split(":"), "/usr/sbin not on PATH")
    with open("/etc/hosts") as f:
        check(("127.0.0.1 " + " ".join(HOSTS)) in f.read(), "/etc/hosts is not the world's")


def names_resolve_to_loopback():
    for host in HOSTS:
        # GLib (and so WebKit) looks up IPv4 and IPv6 separately, with
        # AI_ADDRCONFIG: an IPv4 lookup then fails unless an IPv4 address other
        # than 127.0.0.1 is configured, which is why the world adds 127.0.0.2.
        for family in (socket.AF_INET, 0):
            infos = socket.getaddrinfo(host, 443, family=family, type=socket.SOCK_STREAM,
                                       flags=socket.AI_ADDRCONFIG)
            check_equal({i[4][0] for i in infos}, {"127.0.0.1"}, "addresses of %s (family %d)" % (host, family))
    # Nothing else resolves: the world has no DNS, and must not leak to one.
    try:
        socket.getaddrinfo("unlisted.kelvo.io", 443)
    except socket.gaierror:
        pass
    else:
        raise e2e.CheckFailed("unlisted.kelvo.io resolves; the world is not sealed")


def every_host_reaches_standin_over_verified_https():
    for host in HOSTS:
        status, _, body = e2e.fetch(e2e.url("/__host", host))  # default trust store
        check_equal((status, body.decode()), (200, host), "GET https://%s/__host" % host)
    # The certificate carries exactly the world's names.
    ctx = ssl.create_default_context()
    with socket.create_connection(("127.0.0.1", 443), timeout=5) as raw:
        with ctx.wrap_socket(raw, server_hostname=e2e.PANEL_HOST) as tls:
            sans = {v for k, v in tls.getpeercert()["subjectAltName"] if k == "DNS"}
    check_equal(sans, set(HOSTS), "certificate DNS names")


def tls_rejects_without_test_ca_or_wrong_name():
    # Negative controls: trust really comes from the test CA, and names are checked.
    cases = [
        ("system bundle only", ssl.create_default_context(cafile=os.path.join(WORLD, "tls", "system-ca.crt")),
         e2e.PANEL_HOST),
        ("name not in certificate", ssl.create_default_context(), "not-in-cert.example"),
    ]
    for what, ctx, name in cases:
        with socket.create_connection(("127.0.0.1", 443), timeout=5) as raw:
            try:
                ctx.wrap_socket(raw, server_hostname=name).close()
            except ssl.SSLCertVerificationError:
                continue
        raise e2e.CheckFailed("TLS accepted with %s" % what)


def curl_trusts_the_world():
    if not shutil.which("curl"):
        print("  (curl not installed: skipped)")
        return
    for host in (e2e.PANEL_HOST, "dl.kelvo.io", "evil.test"):
        r = subprocess.run(["curl", "-sS", "--fail", "--max-time", "5", e2e.url("/__host", host)],
                           capture_output=True, text=True)
        check_equal((r.returncode, r.stdout, r.stderr), (0, host, ""), "curl https://%s/__host" % host)


def result_post_lands_from_any_origin():
    payload = {"ok": True, "text": "grüße ✓", "nested": {"n": [1, 2, 3]}}
    for origin in ("null", "app://localhost", "https://foreign.test"):
        name = "selftest-" + origin.replace(":", "").replace("/", "")
        pre_status, pre_headers, _ = e2e.fetch(
            e2e.url("/__result/" + name), method="OPTIONS",
            headers={"Origin": origin, "Access-Control-Request-Method": "POST",
                     "Access-Control-Request-Headers": "content-type"})
        check_equal(pre_status, 204, "preflight status for Origin %s" % origin)
        check(pre_headers.get("Access-Control-Allow-Origin") in (origin, "*"),
              "preflight Allow-Origin for %s: %r" % (origin, pre_headers.get("Access-Control-Allow-Origin")))
        check("POST" in pre_headers.get("Access-Control-Allow-Methods", ""), "preflight allows no POST")
        check("content-type" in pre_headers.get("Access-Control-Allow-Headers", "").lower(),
              "preflight does not allow content-type")
        status, headers, _ = e2e.fetch(e2e.url("/__result/" + name), data=payload,
                                       headers={"Content-Type": "application/json", "Origin": origin})
        check_equal(status, 204, "POST status")
        check(headers.get("Access-Control-Allow-Origin") in (origin, "*"), "POST answer has no Allow-Origin")
        check_equal(e2e.wait_result(name, timeout=2), payload, "stored result for Origin %s" % origin)
    # Large results, and bodies sent in chunks, arrive whole.
    big = {"data": "x" * (3 * 1024 * 1024)}
    check_equal(e2e.fetch(e2e.url("/__result/selftest-big"), data=big)[0], 204, "3 MB result")
    check_equal(e2e.wait_result("selftest-big", timeout=2), big, "3 MB result content")
    chunks = iter([b'{"pie', b'ces": [1, ', b'2]}'])
    req = urllib.request.Request(e2e.url("/__result/selftest-chunked"), data=chunks, method="POST",
                                 headers={"Transfer-Encoding": "chunked"})
    with urllib.request.urlopen(req, timeout=5) as r:
        check_equal(r.status, 204, "chunked POST")
    check_equal(e2e.wait_result("selftest-chunked", timeout=2), {"pieces": [1, 2]}, "chunked result")
    # A malformed result fails the waiting test at once, with what was sent.
    e2e.fetch(e2e.url("/__result/selftest-broken"), data="{not json")
    start = time.monotonic()
    try:
        e2e.wait_result("selftest-broken", timeout=10)
    except e2e.E2EError as e:
        check("not JSON" in str(e) and time.monotonic() - start < 2, "unexpected: %s" % e)
    else:
        raise e2e.CheckFailed("malformed result accepted")
    # Result names cannot leave the results directory.
    status, _, _ = e2e.fetch(e2e.url("/__result/..%2Fescape"), data={})
    check(status in (400, 404), "bad result name answered %d" % status)
    check(not os.path.exists(os.path.join(WORLD, "escape.json")), "result written outside results")
    e2e.clear_results()
    check_equal(os.listdir(e2e.results_dir()), [], "results after clear_results")


def cookies_persist_and_return():
    jar = http.cookiejar.CookieJar()
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
    with opener.open(e2e.url("/__cookie/set?name=session&value=abc123")) as r:
        set_cookie = r.headers.get("Set-Cookie")
        check_equal(r.read(), b"ok", "cookie set answer")
    for attr in ("session=abc123", "Max-Age=31536000", "Path=/", "Secure", "SameSite=Lax"):
        check(attr in set_cookie, "Set-Cookie lacks %s: %r" % (attr, set_cookie))
    cookie = next(iter(jar))
    check(cookie.expires and cookie.expires > time.time() + 364 * 86400, "cookie is not persistent")
    with opener.open(e2e.url("/__cookie/get")) as r:
        check_equal(json.loads(r.read()), {"cookie": "session=abc123"}, "cookie get")
    status, _, _ = e2e.fetch(e2e.url("/__cookie/set?name=bad;name&value=x"))
    check_equal(status, 400, "cookie with a bad name")


def pages_are_served_with_types_and_no_store():
    e2e.add_page("selftest/index.html", "<!doctype html><title>rig</title>")
    e2e.add_page("selftest/app.js", "console.log(1)")
    table = [
        # path, status, content type prefix, no-store expected
        ("/selftest/", 200, "text/html", True),
        ("/selftest/index.html", 200, "text/html", True),
        ("/selftest/app.js", 200, "text/javascript", False),
        ("/selftest/missing.html", 404, None, False),
    ]
    for host in (e2e.PANEL_HOST, "foreign.test"):
        for path, status, ctype, no_store in table:
            s, h, body = e2e.fetch(e2e.url(path, host))
            check_equal(s, status, "status of %s%s" % (host, path))
            if ctype:
                check(h.get("Content-Type", "").startswith(ctype), "%s type %r" % (path, h.get("Content-Type")))
            check_equal(h.get("Cache-Control") == "no-store", no_store, "%s no-store" % path)
    # Paths that climb out of the pages roots are not served.
    ctx = ssl.create_default_context()
    for raw_path in ("/../../../../etc/hosts", "/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/hosts", "/selftest/../../hosts"):
        conn = http.client.HTTPSConnection(e2e.PANEL_HOST, 443, context=ctx, timeout=5)
        conn.request("GET", raw_path)
        r = conn.getresponse()
        body = r.read()
        conn.close()
        check(r.status == 404 and b"127.0.0.1" not in body, "%s answered %d" % (raw_path, r.status))


def standin_log_keeps_no_query():
    secret = "tok-%d" % os.getpid()
    e2e.fetch(e2e.url("/__host?access_token=" + secret, "globe.kelvo.io"))
    e2e.fetch(e2e.url("/__result/selftest-log?x=" + secret), data={"secret": secret})
    with open(os.path.join(WORLD, "standin.log")) as f:
        text = f.read()
    check(secret not in text, "the request log holds a query string or a body")
    entries = e2e.standin_requests()
    check({"method": "GET", "host": "globe.kelvo.io", "path": "/__host"} in
          [{k: e[k] for k in ("method", "host", "path")} for e in entries], "request not logged")
    e2e.clear_results()


API_MODULE = '''
from standin import Response  # noqa: F401  (the running server's own module)

def register(routes):
    @routes.get("/api/v1/ping")
    def ping(req):
        return {"pong": req.hostname, "q": req.query.get("q")}

    @routes.post("/api/v1/items/<item>")
    def put_item(req):
        with req.lock:
            req.state.setdefault("items", {})[req.params["item"]] = req.json()
        return Response(201, {"stored": req.params["item"]})

    @routes.get("/api/v1/items/<item>")
    def get_item(req):
        with req.lock:
            item = req.state.get("items", {}).get(req.params["item"])
        return Response(404, {"error": "none"}) if item is None else item

    @routes.get("/__host")
    def host(req):
        return "overridden"
'''


def api_module_routes_come_first():
    # A second stand-in on another port, with an API module: its routes are
    # matched before the built-ins, see path parameters, query and shared state.
    mod = os.path.join(WORLD, "api_selftest.py")
    with open(mod, "w") as f:
        f.write(API_MODULE)
    ready = os.path.join(WORLD, "api-standin.ready")
    with e2e.Program([sys.executable, os.path.join(os.environ["E2E_RIG"], "standin.py"),
                      "--port", "8443", "--api", mod, "--ready", ready, "--log", ""]) as srv:
        e2e.wait_until(lambda: os.path.exists(ready) or not srv.running, 10, message="second stand-in")
        check(srv.running, "stand-in with an API module failed:\n" + srv.stderr_text())
        base = "https://%s:8443" % e2e.GLOBE_HOST
        check_equal(json.loads(e2e.fetch(base + "/api/v1/ping?q=1")[2]), {"pong": e2e.GLOBE_HOST, "q": "1"}, "ping")
        status, _, body = e2e.fetch(base + "/api/v1/items/a%20b", data={"n": 1})
        check_equal((status, json.loads(body)), (201, {"stored": "a b"}), "store item")
        check_equal(json.loads(e2e.fetch(base + "/api/v1/items/a%20b")[2]), {"n": 1}, "item read back")
        check_equal(e2e.fetch(base + "/api/v1/items/zz")[0], 404, "missing item")
        check_equal(e2e.fetch(base + "/__host")[2], b"overridden", "API route over a built-in")
        check_equal(e2e.fetch(base + "/__cookie/get")[0], 200, "built-ins still there")


def fake_programs_log_and_answer():
    fakebin = os.environ["E2E_FAKEBIN"]
    for name in ("pkexec", "ufw", "nvidia-smi", "spd-say", "xdg-open", "systemctl"):
        check_equal(shutil.which(name), os.path.join(fakebin, name), "program found for %s" % name)
    ufw = e2e.fake_program("ufw").reset().configure(stdout="Status: active\n", stderr="warn\n", exit=3)
    cwd = tempfile.mkdtemp(dir=WORLD)
    args = ["status", "verbose", "with space", "grüße", ""]
    t = time.monotonic()
    r = subprocess.run(["ufw"] + args, cwd=cwd, capture_output=True)
    elapsed = time.monotonic() - t
    check_equal((r.returncode, r.stdout, r.stderr), (3, b"Status: active\n", b"warn\n"), "ufw answer")
    check_equal(ufw.calls(), [{"prog": "ufw", "argv": args, "cwd": cwd}], "ufw log")
    check(elapsed < 0.5, "a fake call took %.2fs" % elapsed)
    # Unconfigured: silent success. Configured sleep: really waits.
    sysd = e2e.fake_program("systemctl").reset()
    r = subprocess.run(["systemctl", "--user", "is-active", "x"], capture_output=True)
    check_equal((r.returncode, r.stdout), (0, b""), "default answer")
    say = e2e.fake_program("spd-say").reset().configure(sleep=0.3)
    t = time.monotonic()
    subprocess.run(["spd-say", "-w", "hello"])
    check(time.monotonic() - t >= 0.3, "sleep not honoured")
    check_equal(say.argvs(), [["-w", "hello"]], "spd-say argv")
    check_equal(sysd.argvs(), [["--user", "is-active", "x"]], "systemctl argv")
    # Concurrent calls keep one whole line each.
    procs = [subprocess.Popen(["xdg-open", "https://x.test/%d" % i]) for i in range(20)]
    for p in procs:
        p.wait()
    opened = sorted(c["argv"][0] for c in e2e.fake_program("xdg-open").calls())
    check_equal(opened, sorted("https://x.test/%d" % i for i in range(20)), "concurrent calls")


def keyring_stores_and_finds_secrets():
    attrs = ["service", "kelvo-e2e-selftest", "account", "rig"]
    r = subprocess.run(["secret-tool", "store", "--label=rig selftest"] + attrs,
                       input=b"s3cr\xc3\xa9t", capture_output=True, timeout=10)
    check_equal((r.returncode, r.stderr), (0, b""), "secret-tool store (a hang means a locked keyring)")
    r = subprocess.run(["secret-tool", "lookup"] + attrs, capture_output=True, timeout=10)
    check_equal((r.returncode, r.stdout), (0, b"s3cr\xc3\xa9t"), "secret-tool lookup")
    subprocess.run(["secret-tool", "clear"] + attrs, timeout=10, check=True)
    r = subprocess.run(["secret-tool", "lookup"] + attrs, capture_output=True, timeout=10)
    check(r.returncode != 0 and r.stdout == b"", "secret still there after clear")


def window_manager_is_openbox():
    check_equal(e2e.wm_name(), "Openbox", "window manager")
    check_equal(e2e.screen_size(), (1920, 1080), "screen size")


def _testwin():
    exe = os.path.join(WORLD, "testwin")
    if not os.path.exists(exe):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0"],
                               capture_output=True, text=True, check=True).stdout.split()
        subprocess.run(["gcc", "-O0", "-o", exe, os.path.join(os.environ["E2E_RIG"], "testwin.c")] + flags,
                       check=True)
    return exe


def window_queries_match_the_window_manager():
    exe = _testwin()
    with e2e.Program([exe, "rig framed", "400", "300"]) as framed, \
         e2e.Program([exe, "rig bare", "320", "200", "undecorated"]) as bare:
        wf = e2e.wait_for_window(title="rig framed", pid=framed.pid)
        wb = e2e.wait_for_window(title="rig bare", pid=bare.pid)
        check_equal(framed.wait_output(r"mapped (0x[0-9a-f]+)", stream="stdout").group(1), hex(wf.id),
                    "window id seen by the toolkit")
        e2e.wait_until(lambda: e2e.frame_extents(wb) is not None, 5, message="frame extents")
        check(e2e.is_decorated(wf), "GTK window with decorations reads as undecorated")
        check(not e2e.is_decorated(wb), "undecorated GTK window reads as decorated")
        check_equal(e2e.client_size(wf), (400, 300), "inner size of the framed window")
        check_equal(e2e.client_size(wb), (320, 200), "inner size of the bare window")
        check_equal(e2e.net_wm_state(wf), set(), "state of a plain window")
        check_equal(e2e.window_pid(wb), bare.pid, "_NET_WM_PID")
        check_equal(e2e.window_title(wf), "rig framed", "title")
        for target in (wb, wf):  # wf last: the state changes below act on it
            subprocess.run(["wmctrl", "-i", "-a", hex(target.id)], check=True)
            e2e.wait_until(lambda: e2e.active_window() == target, 5,
                           message=lambda: "active window 0x%x after wmctrl -a 0x%x"
                           % (e2e.active_window() or 0, target.id))
        # wmctrl changes at most two state atoms per call.
        table = [
            (["add,above"], {"_NET_WM_STATE_ABOVE"}),
            (["add,skip_taskbar"], {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}),
            (["add,maximized_vert,maximized_horz"],
             {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
              "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}),
            (["remove,above,skip_taskbar", "remove,maximized_vert,maximized_horz"], set()),
            (["add,fullscreen"], {"_NET_WM_STATE_FULLSCREEN"}),
        ]
        for changes, expected in table:
            for change in changes:
                subprocess.run(["wmctrl", "-i", "-r", hex(wf.id), "-b", change], check=True)
            e2e.wait_until(lambda: e2e.net_wm_state(wf) == expected, 5,
                           message=lambda: "state after wmctrl -b %s: expected %s, got %s"
                           % (" / ".join(changes), sorted(expected), sorted(e2e.net_wm_state(wf))))
            if "_NET_WM_STATE_MAXIMIZED_VERT" in expected:
                w, h = e2e.client_size(wf)
                check(w >= 1900 and h >= 1000, "maximised window is only %dx%d" % (w, h))
        e2e.wait_until(lambda: e2e.window_geometry(wf) == (0, 0, 1920, 1080), 5,
                       message=lambda: "full-screen geometry %s" % (e2e.window_geometry(wf),))
        check(not e2e.is_decorated(wf), "a full-screen window has no frame")
        subprocess.run(["wmctrl", "-i", "-r", hex(wf.id), "-b", "remove,fullscreen"], check=True)
        # Screenshots: the whole screen, and one window at its inner size.
        shot = e2e.screenshot("selftest", path=os.path.join(WORLD, "shots", "screen.png"))
        check_equal(e2e.png_size(shot), (1920, 1080), "screen shot size")
        one = e2e.screenshot_window(wb, os.path.join(WORLD, "shots", "bare.png"))
        check_equal(e2e.png_size(one), (320, 200), "window shot size")
    e2e.wait_window_gone(wf, 5)
    check_equal(e2e.find_windows(contains="rig "), [], "windows left after the programs ended")


def programs_end_with_their_children():
    p = e2e.Program(["sh", "-c", "echo out; echo err >&2; sleep 60 & echo $! >&2; wait"])
    m = p.wait_output(r"\n(\d+)\n", timeout=5)
    child = int(m.group(1))
    check_equal(p.stdout_text(), "out\n", "stdout while running")
    check(p.running, "program ended early")
    try:
        p.wait(0.1)
    except e2e.E2EError as e:
        check("still running" in str(e), "wait timeout message: %s" % e)
    else:
        raise e2e.CheckFailed("wait returned for a running program")
    rc = p.terminate(grace=2)
    check_equal(rc, -15, "exit status after SIGTERM")
    check(not os.path.exists("/proc/%d" % child) or open("/proc/%d/stat" % child).read().split()[2] == "Z",
          "the program's child outlived it")


def runner_reports_failures_with_screenshots():
    arts = tempfile.mkdtemp(dir=WORLD)
    script = (
        "import e2e\n"
        "def fine(): e2e.check(True, 'x')\n"
        "def broken(): e2e.check(1 == 2, 'one is not two')\n"
        "def crashes(): {}['k']\n"
        "e2e.run_cases([fine, broken, crashes])\n")
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, E2E_ARTIFACTS=arts))
    lines = r.stdout.splitlines()
    check_equal(r.returncode, 1, "runner exit status")
    check("ok fine" in lines, "no 'ok fine' in %r" % lines)
    check("FAIL broken: one is not two" in lines, "no FAIL line for broken in %r" % lines)
    check(any(l.startswith("FAIL crashes: KeyError") for l in lines), "no FAIL line for crashes")
    check_equal(lines[-1], "1 passed, 2 failed", "closing line")
    check_equal(sorted(os.listdir(arts)), ["broken.png", "crashes.png"], "failure screenshots")
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, E2E_ARTIFACTS=arts, E2E_ONLY="fine"))
    check_equal((r.returncode, r.stdout.splitlines()[-1]), (0, "1 passed, 0 failed"), "E2E_ONLY run")


e2e.run_cases([
    world_is_private,
    names_resolve_to_loopback,
    every_host_reaches_standin_over_verified_https,
    tls_rejects_without_test_ca_or_wrong_name,
    curl_trusts_the_world,
    result_post_lands_from_any_origin,
    cookies_persist_and_return,
    pages_are_served_with_types_and_no_store,
    standin_log_keeps_no_query,
    api_module_routes_come_first,
    fake_programs_log_and_answer,
    keyring_stores_and_finds_secrets,
    window_manager_is_openbox,
    window_queries_match_the_window_manager,
    programs_end_with_their_children,
    runner_reports_failures_with_screenshots,
])
