"""Helpers for end-to-end scenario tests that run inside the test world.

A scenario is a Python script run as

    tests/e2e/rig/world.sh python3 tests/e2e/test_x.py ARGS...

world.sh puts this directory on PYTHONPATH, so a test simply does `import e2e`.
A typical test:

    import e2e

    def panel_reports_ready():
        with e2e.Program([binary, "--panel", e2e.url("/ready.html")]) as app:
            result = e2e.wait_result("ready")
            e2e.check(result["ok"], "page says: %r" % result)
            win = e2e.wait_for_window(pid=app.pid)
            e2e.check("_NET_WM_STATE_ABOVE" not in e2e.net_wm_state(win), "window kept above")

    e2e.run_cases([panel_reports_ready])

Window ids are X window ids as int (the client window that openbox manages,
as wmctrl lists it). Every query runs the X tools (wmctrl, xprop, xwininfo)
and parses their output; a tool failing raises E2EError with what it said.
"""

import atexit
import json
import os
import re
import shlex
import signal
import struct
import subprocess
import sys
import threading
import time
import traceback


class E2EError(Exception):
    """The world or a helper could not do what was asked."""


class CheckFailed(AssertionError):
    """A test's expectation did not hold."""


# ------------------------------------------------------------- the world

def _env(name):
    value = os.environ.get(name)
    if not value:
        raise E2EError("%s is not set: run this inside tests/e2e/rig/world.sh" % name)
    return value


def world_dir():
    return _env("E2E_WORLD")


def results_dir():
    return _env("E2E_RESULTS")


def artifacts_dir():
    """Outside the world, kept after the run; created only when written to."""
    return _env("E2E_ARTIFACTS")


PANEL_HOST = os.environ.get("E2E_PANEL_HOST", "app.kelvo.io")
GLOBE_HOST = os.environ.get("E2E_GLOBE_HOST", "globe.kelvo.io")


def url(path="/", host=None):
    """https URL of the stand-in for a path, on the panel host by default."""
    if not path.startswith("/"):
        path = "/" + path
    return "https://%s%s" % (host or PANEL_HOST, path)


def add_page(relpath, content):
    """Write a page into the world's own pages root, served by the stand-in
    for every host (after tests/e2e/pages). Returns its URL path."""
    rel = relpath.lstrip("/")
    full = os.path.join(_env("E2E_WORLD_PAGES"), rel)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(content.encode("utf-8") if isinstance(content, str) else content)
    return "/" + rel


def fetch(address, data=None, method=None, headers=None, timeout=10):
    """One HTTP(S) request with the system trust store, as an application
    would make it. Returns (status, headers, body bytes); never raises on an
    HTTP error status."""
    import urllib.error
    import urllib.request
    if isinstance(data, (dict, list)):
        data = json.dumps(data).encode("utf-8")
    elif isinstance(data, str):
        data = data.encode("utf-8")
    req = urllib.request.Request(address, data=data, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


# ----------------------------------------------------------- waiting

def wait_until(pred, timeout=10, interval=0.05, message=None):
    """Call pred until it returns something truthy; return that value.
    Exceptions from pred count as "not yet" until the time is up, then the
    last one is reported. message may be a callable, evaluated at the
    timeout, so that it can tell the state things ended in."""
    deadline = time.monotonic() + timeout
    last_exc = None
    while True:
        try:
            value = pred()
            if value:
                return value
            last_exc = None
        except (E2EError, OSError, ValueError, KeyError) as e:
            last_exc = e
        if time.monotonic() >= deadline:
            what = message() if callable(message) else message
            what = what or getattr(pred, "__name__", "condition")
            if last_exc is not None:
                raise E2EError("%s: not met within %gs (last error: %s)" % (what, timeout, last_exc))
            raise E2EError("%s: not met within %gs" % (what, timeout))
        time.sleep(interval)


# ----------------------------------------------------------- results

def result_path(name):
    return os.path.join(results_dir(), name + ".json")


def wait_result(name, timeout=20):
    """Wait for a page to POST /__result/<name>; return the parsed JSON."""
    path = result_path(name)
    invalid = os.path.join(results_dir(), name + ".invalid")
    deadline = time.monotonic() + timeout
    while True:
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                return json.load(f)
        if os.path.exists(invalid):
            with open(invalid, "rb") as f:
                head = f.read(300)
            raise E2EError("result %r was posted but is not JSON: %r" % (name, head))
        if time.monotonic() >= deadline:
            have = sorted(n[:-5] for n in os.listdir(results_dir()) if n.endswith(".json"))
            raise E2EError("no result %r posted within %gs (results so far: %s)"
                           % (name, timeout, ", ".join(have) or "none"))
        time.sleep(0.05)


def clear_results(*names):
    """Forget posted results (all of them when no name is given)."""
    d = results_dir()
    for n in os.listdir(d):
        stem, ext = os.path.splitext(n)
        if ext in (".json", ".invalid") and (not names or stem in names):
            os.unlink(os.path.join(d, n))


def standin_requests():
    """Requests the stand-in has seen: dicts with t, method, host, path."""
    path = os.path.join(world_dir(), "standin.log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


# ----------------------------------------------------------- programs

class Program:
    """A program under test, started in its own process group with stdout and
    stderr going to files in the world (readable while it runs). Ends with
    SIGTERM, then SIGKILL, for the whole group; as a context manager it always
    ends. Programs still running when a case of run_cases ends are ended."""

    live = []
    _seq = 0

    def __init__(self, argv, env=None, cwd=None, name=None, stdin=None):
        argv = [str(a) for a in argv]
        Program._seq += 1
        self.name = name or os.path.basename(argv[0])
        safe = re.sub(r"[^A-Za-z0-9_.-]", "_", self.name)
        base = os.path.join(world_dir(), "programs", "%02d-%s" % (Program._seq, safe))
        os.makedirs(os.path.dirname(base), exist_ok=True)
        self.argv = argv
        self.stdout_path = base + ".stdout"
        self.stderr_path = base + ".stderr"
        environ = dict(os.environ)
        for k, v in (env or {}).items():
            if v is None:
                environ.pop(k, None)
            else:
                environ[k] = str(v)
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(
                argv, stdout=out, stderr=err, cwd=cwd, env=environ,
                stdin=subprocess.DEVNULL if stdin is None else stdin,
                start_new_session=True)
        self.pid = self.proc.pid
        self.started = time.monotonic()
        Program.live.append(self)

    @property
    def returncode(self):
        return self.proc.poll()

    @property
    def running(self):
        return self.proc.poll() is None

    def stdout_text(self):
        return _read_text(self.stdout_path)

    def stderr_text(self):
        return _read_text(self.stderr_path)

    def wait(self, timeout=None):
        """Wait for the program to exit; return its exit status (negative for
        a signal). Raises E2EError if it is still running after timeout."""
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise E2EError("%s still running after %gs; stderr ends with:\n%s"
                           % (self.name, timeout, _tail(self.stderr_text())))
        self._forget()
        return rc

    def wait_output(self, pattern, timeout=10, stream="stderr"):
        """Wait until stdout or stderr matches a regex (str) and return the
        match. Fails early if the program exits without printing it."""
        rx = re.compile(pattern)
        read = self.stderr_text if stream == "stderr" else self.stdout_text

        def seen():
            m = rx.search(read())
            if m:
                return m
            if not self.running:
                m = rx.search(read())
                if m:
                    return m
                raise CheckFailed("%s exited (%s) before printing /%s/ on %s; it printed:\n%s"
                                  % (self.name, self.returncode, pattern, stream, _tail(read())))
            return None
        deadline = time.monotonic() + timeout
        while True:
            m = seen()
            if m:
                return m
            if time.monotonic() >= deadline:
                raise E2EError("%s printed no /%s/ on %s within %gs; it printed:\n%s"
                               % (self.name, pattern, stream, timeout, _tail(read())))
            time.sleep(0.05)

    def signal(self, sig):
        if self.running:
            os.kill(self.pid, sig)

    def terminate(self, grace=3.0):
        """SIGTERM to the program's process group, SIGKILL after grace
        seconds; returns the exit status."""
        for sig, wait_s in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
            try:
                os.killpg(self.pid, sig)
            except (ProcessLookupError, PermissionError):
                pass
            try:
                self.proc.wait(wait_s)
                break
            except subprocess.TimeoutExpired:
                continue
        # Children that outlived the leader (same group) go too.
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        self._forget()
        return self.proc.returncode

    def _forget(self):
        if self in Program.live:
            Program.live.remove(self)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and not issubclass(exc_type, KeyboardInterrupt):
            _failure_screenshot()  # while the program's windows are still there
        self.terminate()
        return False

    def __repr__(self):
        return "Program(%s, pid=%d)" % (shlex.join(self.argv), self.pid)


def _read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def _tail(text, lines=20):
    return "\n".join("    " + l for l in text.rstrip("\n").split("\n")[-lines:]) if text else "    (nothing)"


def end_programs(programs=None):
    for p in list(Program.live if programs is None else programs):
        p.terminate(grace=2.0)


# ----------------------------------------------------------- fake programs

class FakeProgram:
    """Control and read one of the world's fake system programs."""

    def __init__(self, name):
        if not os.path.lexists(os.path.join(_env("E2E_FAKEBIN"), name)):
            raise E2EError("no fake program %r in $E2E_FAKEBIN (list extra names in "
                           "E2E_FAKE_PROGRAMS when starting world.sh)" % name)
        self.name = name
        self.base = os.path.join(world_dir(), "fake", name)
        os.makedirs(os.path.dirname(self.base), exist_ok=True)

    def configure(self, stdout=None, stderr=None, exit=None, sleep=None, env=None):
        """Set what the next calls answer; arguments left None stay as they are.
        env: names of environment variables each call records (calls()[i]["env"])."""
        if env is not None:
            env = "".join(name + "\n" for name in env)
        for suffix, value in ((".stdout", stdout), (".stderr", stderr),
                              (".exit", exit), (".sleep", sleep), (".env", env)):
            if value is None:
                continue
            data = value if isinstance(value, bytes) else str(value).encode("utf-8")
            tmp = self.base + suffix + ".tmp"
            with open(tmp, "wb") as f:
                f.write(data)
            os.rename(tmp, self.base + suffix)
        return self

    def reset(self):
        """Back to defaults (no output, exit 0) and forget past calls."""
        for suffix in (".stdout", ".stderr", ".exit", ".sleep", ".env", ".log"):
            try:
                os.unlink(self.base + suffix)
            except FileNotFoundError:
                pass
        return self

    def calls(self):
        """Past calls, oldest first: dicts with prog, argv (list), cwd."""
        try:
            with open(self.base + ".log", encoding="utf-8") as f:
                return [json.loads(l) for l in f if l.strip()]
        except FileNotFoundError:
            return []

    def argvs(self):
        return [c["argv"] for c in self.calls()]

    def wait_called(self, count=1, timeout=10):
        """Wait until the program has been called count times; return the calls."""
        return wait_until(lambda: len(self.calls()) >= count and self.calls(), timeout,
                          message="%s called %d time(s)" % (self.name, count))


def fake_program(name):
    return FakeProgram(name)


# ----------------------------------------------------------- processes

def descendants(pid):
    """pid and every process below it that is still running."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def web_processes(pid):
    """The web processes of the program pid: its descendants named
    WebKitWebProcess (not its network process, not its other children)."""
    found = []
    for p in descendants(pid):
        try:
            with open("/proc/%d/comm" % p) as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(p)
        except OSError:
            pass
    return found


def resident_mb(pids):
    """The resident memory (VmRSS) of the processes pids, summed, in MB;
    a process that has gone counts nothing."""
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


class MemoryWatch:
    """The resident memory of a program's own process and of its web
    processes, sampled every `interval` seconds on a thread of its own until
    stop(); each sample is (time.monotonic(), own MB, web processes' MB)."""

    def __init__(self, pid, interval=0.25):
        self.pid = pid
        self.samples = []
        self._stopped = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(interval,), daemon=True)
        self._thread.start()

    def _run(self, interval):
        while not self._stopped.is_set():
            own = resident_mb([self.pid])
            web = resident_mb(web_processes(self.pid))
            self.samples.append((time.monotonic(), own, web))
            self._stopped.wait(interval)

    def stop(self):
        self._stopped.set()
        self._thread.join()
        return self

    def at(self, when):
        """The first sample taken at or after `when`."""
        for sample in list(self.samples):
            if sample[0] >= when:
                return sample
        raise E2EError("no memory sample at or after %.1f s" % when)

    def peak(self, start, end):
        """The largest own and web figures sampled from start to end."""
        window = [s for s in list(self.samples) if start <= s[0] <= end]
        if not window:
            raise E2EError("no memory sample from %.1f to %.1f s" % (start, end))
        return max(s[1] for s in window), max(s[2] for s in window)


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command's name: the state
    letter first, then the parent's pid."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()


def children(pid):
    """The children of pid, each as (its pid, its stat fields)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            fields = stat_fields(int(name))
        except OSError:
            continue
        if len(fields) > 1 and int(fields[1]) == pid:
            found.append((int(name), fields))
    return found


def zombie_children(pid):
    """The pids of the children of pid that have ended and were not reaped."""
    return [child for child, fields in children(pid) if fields[0] == "Z"]


# ----------------------------------------------------------- screenshots

def _safe_name(name):
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", name).strip("._") or "shot"


def screenshot(name, path=None):
    """PNG of the whole display, in $E2E_ARTIFACTS/<name>.png unless a path
    is given. Returns the path."""
    if path is None:
        path = os.path.join(artifacts_dir(), _safe_name(name) + ".png")
    return _import(["-window", "root"], path)


def screenshot_window(window_id, path):
    """PNG of one window (its client area), at path. Returns the path."""
    return _import(["-window", hex(window_id)], path)


def _import(args, path):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    _run(["import", "-silent"] + args, "png:" + path if not path.endswith(".png") else path)
    return path


def png_size(path):
    """(width, height) of a PNG file, read from its header."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise E2EError("%s is not a PNG file" % path)
    return struct.unpack(">II", head[16:24])


# ----------------------------------------------------------- X windows

def _run(argv, *more, timeout=10):
    try:
        r = subprocess.run(list(argv) + list(more), capture_output=True, timeout=timeout)
    except FileNotFoundError:
        raise E2EError("%s is not installed" % argv[0])
    except subprocess.TimeoutExpired:
        raise E2EError("%s did not answer within %gs" % (shlex.join(argv), timeout))
    if r.returncode != 0:
        raise E2EError("%s failed (%d): %s" % (shlex.join(list(argv) + list(more)), r.returncode,
                                              r.stderr.decode("utf-8", "replace").strip()))
    return r.stdout.decode("utf-8", "replace")


class Window:
    """A managed client window as wmctrl -lpG lists it."""

    __slots__ = ("id", "desktop", "pid", "x", "y", "width", "height", "host", "title")

    def __init__(self, id, desktop, pid, x, y, width, height, host, title):
        self.id, self.desktop, self.pid = id, desktop, pid
        self.x, self.y, self.width, self.height = x, y, width, height
        self.host, self.title = host, title

    def __int__(self):
        return self.id

    def __index__(self):
        return self.id

    def __eq__(self, other):
        return int(self) == int(other) if isinstance(other, (int, Window)) else NotImplemented

    def __hash__(self):
        return hash(self.id)

    def __repr__(self):
        return "Window(0x%x, %r, pid=%d)" % (self.id, self.title, self.pid)


_WMCTRL_LINE = re.compile(
    r"^(0x[0-9a-fA-F]+)\s+(-?\d+)\s+(\d+)\s+(-?\d+)\s+(-?\d+)\s+(\d+)\s+(\d+)\s+(\S+)(?: (.*))?$")


def windows():
    """Client windows managed by the window manager, in its stacking order."""
    out = []
    for line in _run(["wmctrl", "-lpG"]).splitlines():
        m = _WMCTRL_LINE.match(line)
        if m:
            wid, desk, pid, x, y, w, h, host, title = m.groups()
            out.append(Window(int(wid, 16), int(desk), int(pid), int(x), int(y),
                              int(w), int(h), host, title or ""))
    return out


def find_windows(title=None, contains=None, pid=None, wm_class=None):
    """Windows whose title equals title (or matches it, if it is a compiled
    regex) / contains a text / belong to a pid / have a WM_CLASS string."""
    found = []
    for w in windows():
        if title is not None:
            if hasattr(title, "search"):
                if not title.search(w.title):
                    continue
            elif w.title != title:
                continue
        if contains is not None and contains not in w.title:
            continue
        if pid is not None and w.pid != pid:
            continue
        if wm_class is not None and wm_class not in window_class(w):
            continue
        found.append(w)
    return found


def wait_for_window(title=None, contains=None, pid=None, wm_class=None, timeout=10):
    """Wait until a matching window is managed (and mapped); return it."""
    def seen():
        for w in find_windows(title, contains, pid, wm_class):
            if _map_state(w) == "IsViewable" or "_NET_WM_STATE_HIDDEN" in net_wm_state(w):
                return w
        return None
    crit = ", ".join("%s=%r" % kv for kv in (("title", title), ("contains", contains),
                                              ("pid", pid), ("wm_class", wm_class)) if kv[1] is not None)
    try:
        return wait_until(seen, timeout, message="window with %s" % (crit or "any title"))
    except E2EError as e:
        listing = "; ".join("%r pid %d" % (w.title, w.pid) for w in windows()) or "none"
        raise E2EError("%s (windows now: %s)" % (e, listing))


def wait_window_gone(win, timeout=10):
    wait_until(lambda: int(win) not in [w.id for w in windows()], timeout,
               message="window 0x%x to close" % int(win))


def xprop(win, *props):
    """Raw values of window properties: {name: text after '=' } (missing
    properties are absent). win=None reads the root window."""
    target = ["-root"] if win is None else ["-id", hex(int(win))]
    values = {}
    for line in _run(["xprop"] + target + list(props)).splitlines():
        m = re.match(r"^([A-Za-z_][A-Za-z0-9_]*)(?:\(([^)]*)\))?\s*(=|:)\s?(.*)$", line)
        if not m:
            continue
        name, _type, sep, value = m.groups()
        if sep == ":" and ("not found" in value or "no such atom" in value):
            continue
        values[name] = value.strip()
    return values


def _ints(text):
    return [int(t, 0) for t in re.findall(r"-?0x[0-9a-fA-F]+|-?\d+", text)]


def net_wm_state(win):
    """Set of _NET_WM_STATE atoms, e.g. {"_NET_WM_STATE_ABOVE"}."""
    v = xprop(win, "_NET_WM_STATE").get("_NET_WM_STATE", "")
    return {a.strip() for a in v.split(",") if a.strip()}


def frame_extents(win):
    """(left, right, top, bottom) border widths drawn by the window manager,
    or None if it has not set them."""
    v = xprop(win, "_NET_FRAME_EXTENTS").get("_NET_FRAME_EXTENTS")
    n = _ints(v) if v else []
    return tuple(n) if len(n) == 4 else None


def motif_hints(win):
    """_MOTIF_WM_HINTS as (flags, functions, decorations, input_mode, status),
    or None if the client set none."""
    v = xprop(win, "_MOTIF_WM_HINTS").get("_MOTIF_WM_HINTS")
    n = _ints(v) if v else []
    return tuple(n[:5]) if len(n) >= 3 else None


def is_decorated(win):
    """True when the window manager draws a title bar for the window.

    Read from what openbox did (_NET_FRAME_EXTENTS: a title bar makes the top
    extent larger than the bottom one; an undecorated window keeps at most a
    thin border). Before openbox has set extents, the client's own request
    decides (_MOTIF_WM_HINTS with the decorations flag and no decorations).
    A full-screen window has no frame, so it counts as undecorated."""
    ext = frame_extents(win)
    if ext is not None:
        left, right, top, bottom = ext
        return top > bottom
    hints = motif_hints(win)
    if hints and hints[0] & 0x2:
        return hints[2] != 0
    return True


def window_class(win):
    """WM_CLASS strings (instance, class), e.g. ("kelvo-shell", "Kelvo-shell")."""
    v = xprop(win, "WM_CLASS").get("WM_CLASS", "")
    return tuple(re.findall(r'"((?:[^"\\]|\\.)*)"', v))


def window_title(win):
    props = xprop(win, "_NET_WM_NAME", "WM_NAME")
    v = props.get("_NET_WM_NAME", props.get("WM_NAME", ""))
    m = re.match(r'^"(.*)"$', v)
    return m.group(1).replace('\\"', '"').replace("\\\\", "\\") if m else v


def window_pid(win):
    v = xprop(win, "_NET_WM_PID").get("_NET_WM_PID")
    return int(v) if v and v.isdigit() else None


def _xwininfo(win):
    target = ["-root"] if win is None else ["-id", hex(int(win))]
    info = {}
    for line in _run(["xwininfo"] + target).splitlines():
        m = re.match(r"^\s*([A-Za-z][A-Za-z -]*?):\s+(.*)$", line)
        if m:
            info[m.group(1)] = m.group(2).strip()
    return info


def _map_state(win):
    return _xwininfo(win).get("Map State", "")


def window_geometry(win):
    """(x, y, width, height) of the client area: position on screen of its
    upper-left corner, and its inner size (without the window manager's frame)."""
    i = _xwininfo(win)
    try:
        return (int(i["Absolute upper-left X"]), int(i["Absolute upper-left Y"]),
                int(i["Width"]), int(i["Height"]))
    except (KeyError, ValueError):
        raise E2EError("cannot read the geometry of window 0x%x from xwininfo" % int(win))


def client_size(win):
    x, y, w, h = window_geometry(win)
    return w, h


def window_position(win):
    x, y, w, h = window_geometry(win)
    return x, y


def is_viewable(win):
    """Mapped and visible as far as X knows (not iconified, not unmapped)."""
    return _map_state(win) == "IsViewable"


def screen_size():
    i = _xwininfo(None)
    return int(i["Width"]), int(i["Height"])


def active_window():
    """The window openbox has given focus (_NET_ACTIVE_WINDOW), or None."""
    v = xprop(None, "_NET_ACTIVE_WINDOW").get("_NET_ACTIVE_WINDOW", "")
    n = _ints(v.split("#")[-1]) if v else []
    return n[0] if n and n[0] != 0 else None


def wm_name():
    """Name of the running window manager, as wmctrl -m reports it."""
    m = re.search(r"^Name:\s*(.*)$", _run(["wmctrl", "-m"]), re.M)
    return m.group(1).strip() if m else ""


# ----------------------------------------------------------- checks and runner

_case = {"name": None, "shot": None}


def _failure_screenshot():
    """Screenshot for the failing case, taken once, as early as possible."""
    if _case["name"] is None or _case["shot"] is not None:
        return _case["shot"]
    try:
        _case["shot"] = screenshot(_case["name"])
    except Exception as e:
        _case["shot"] = e
    return _case["shot"]


def check(cond, message):
    if not cond:
        raise CheckFailed(message)


def check_equal(actual, expected, what="value"):
    if actual != expected:
        raise CheckFailed("%s: expected %r, got %r" % (what, expected, actual))


def run_cases(cases):
    """Run test cases (a dict name -> function, or a list of functions) and
    exit: 0 when all passed, 1 otherwise. Prints "ok NAME" or "FAIL NAME:
    reason" per case and closes with "N passed, N failed". A failing case
    leaves a screenshot named after it in $E2E_ARTIFACTS; programs a case
    started and left running are ended after it. E2E_ONLY=name1,name2 runs
    only the cases named."""
    items = list(cases.items()) if isinstance(cases, dict) else [(f.__name__, f) for f in cases]
    only = [n.strip() for n in os.environ.get("E2E_ONLY", "").split(",") if n.strip()]
    if only:
        items = [(n, f) for n, f in items if n in only]
    passed = failed = 0
    for name, fn in items:
        before = list(Program.live)
        _case["name"], _case["shot"] = name, None
        try:
            fn()
        except KeyboardInterrupt:
            end_programs()
            raise
        except Exception as e:
            failed += 1
            reason = str(e) if isinstance(e, (CheckFailed, E2EError)) else "%s: %s" % (type(e).__name__, e)
            first, rest = (reason.split("\n", 1) + [""])[:2]
            print("FAIL %s: %s" % (name, first), flush=True)
            if rest:
                print(rest, flush=True)
            if not isinstance(e, (CheckFailed, E2EError)):
                traceback.print_exc(file=sys.stdout)
            shot = _failure_screenshot()
            if isinstance(shot, Exception):
                print("  (no screenshot: %s)" % shot, flush=True)
            else:
                print("  screenshot: %s" % shot, flush=True)
            for p in Program.live:
                if p not in before:
                    print("  %s (pid %d, %s) stderr ends with:\n%s"
                          % (p.name, p.pid, "running" if p.running else "exit %s" % p.returncode,
                             _tail(p.stderr_text(), 15)), flush=True)
        else:
            passed += 1
            print("ok %s" % name, flush=True)
        finally:
            _case["name"] = None
            end_programs([p for p in Program.live if p not in before])
    if not items:
        print("no test case selected", flush=True)
    print("%d passed, %d failed" % (passed, failed), flush=True)
    end_programs()
    sys.exit(1 if failed or not items else 0)


atexit.register(end_programs)
