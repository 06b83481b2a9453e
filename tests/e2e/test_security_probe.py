"""The security suite's commands run by tests/e2e/security_probe, which runs
them as the shell's dispatcher does once the access table lets a call
through. Each probe runs in a mount namespace of its own with a tmpfs on
/media, so the real quarantine folder lands there; tests look into it
through /proc/<pid>/root. On a host without /media (or with
SECURITY_PROBE_PRIVATE_ROOT=1) the probe runs in a private root instead: a
tmpfs holding an empty media folder, the host's system folders and the build
bound read-only and the test's own folders bound as they are, entered with
chroot inside the probe's mount namespace; nothing is made on the host. The signature mirror is a TLS server of the test
on 127.0.0.3:443 with the world's certificate, reached through a private
/etc/hosts; firewall and connection programs are fakes first on PATH, or the
real `ss` on sockets the test opens."""
import http.server
import json
import os
import select
import shutil
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

PROBE = os.path.join(BUILD_DIR, "tests", "e2e", "security_probe")
QUARANTINE_DIR = "/media/user/space/kelvo_data/moved-aside/security-quarantine"
PANEL_HOST = os.environ.get("E2E_PANEL_HOST", "app.kelvo.io")
MIRROR = "https://%s/clamav" % PANEL_HOST
OFFLINE = "offline \u2014 last signatures kept"
# Found before any case narrows PATH for the probe.
UNSHARE, MOUNT, SH = shutil.which("unshare"), shutil.which("mount"), shutil.which("sh")
CHROOT = shutil.which("chroot") or shutil.which("chroot", path="/usr/sbin:/sbin")
MKDIR, LN = shutil.which("mkdir"), shutil.which("ln")
WORK = tempfile.mkdtemp(prefix="security-probe-", dir=os.environ.get("TMPDIR"))
PRIVATE_ROOT = not os.path.isdir("/media") or os.environ.get("SECURITY_PROBE_PRIVATE_ROOT") == "1"


def private_root_script(hosts):
    """A shell script, run in the probe's own mount namespace, that builds
    the private root on a tmpfs and enters it with chroot; "$0" is the probe,
    "$1" the working folder, "$2" the hosts file."""
    root = os.path.join(WORK, "root")
    os.makedirs(root, exist_ok=True)
    read_only = ["/usr", "/etc", "/dev", "/proc", os.path.abspath(BUILD_DIR), os.path.dirname(os.path.abspath(__file__))]
    as_they_are = [WORK, e2e.world_dir()]
    lines = ["set -e", '%s -t tmpfs tmpfs "%s"' % (MOUNT, root), '%s "%s/media"' % (MKDIR, root)]
    for name in sorted(os.listdir("/")):
        path = "/" + name
        if name in ("bin", "sbin") or name.startswith("lib"):
            if os.path.islink(path):
                lines.append('%s -s "%s" "%s%s"' % (LN, os.readlink(path), root, path))
            elif os.path.isdir(path):
                read_only.append(path)
    for path, writable in sorted([(p, False) for p in read_only] + [(p, True) for p in as_they_are]):
        lines.append('%s -p "%s%s"' % (MKDIR, root, path))
        lines.append('%s --rbind "%s" "%s%s"' % (MOUNT, path, root, path))
        if not writable:
            lines.append('%s -o remount,bind,ro "%s%s"' % (MOUNT, root, path))
    if hosts:
        lines.append('%s --bind "$2" "%s/etc/hosts"' % (MOUNT, root))
    lines.append('exec %s "%s" %s -c \'cd "$1" && exec "$0"\' "$0" "$1"' % (CHROOT, root, SH))
    return "\n".join(lines)


def signature():
    """The published test string, put together at run time: no file of the
    tree holds it whole."""
    return "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STAND" + "ARD-ANTIVIRUS-TEST-FILE!$H+H*"


def write(path, content, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content.encode() if isinstance(content, str) else content)
    if mode is not None:
        os.chmod(path, mode)
    return path


class Probe:
    """One probe process for a whole sequence of commands."""

    def __init__(self, env=None, cwd=None, hosts=None):
        if PRIVATE_ROOT:
            script = private_root_script(hosts)
            argv = [UNSHARE, "--mount", "--propagation", "private", SH, "-c", script, os.path.abspath(PROBE),
                    os.path.abspath(cwd or os.getcwd()), hosts or ""]
        else:
            script = MOUNT + " -t tmpfs tmpfs /media"
            if hosts:
                script += " && " + MOUNT + ' --bind "$1" /etc/hosts'
            script += ' && exec "$0"'
            argv = [UNSHARE, "--mount", "--propagation", "private", SH, "-c", script, PROBE]
            if hosts:
                argv.append(hosts)
        environ = dict(os.environ)
        for key, value in (env or {}).items():
            if value is None:
                environ.pop(key, None)
            else:
                environ[key] = value
        # Unbuffered: lines that arrive together must not wait in our buffer
        # while `select` waits on the pipe.
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=environ, cwd=cwd, bufsize=0)
        # The probe answers its first command only once the namespace is set up.
        self.call("history")

    def root(self, path):
        """`path` as the probe sees it (its /media is its own)."""
        return "/proc/%d/root%s" % (self.proc.pid, path)

    def call(self, command, timeout=30, caller=None, **args):
        """`caller` ({"window": LABEL, "page": ADDRESS}, either or both) stands
        for another calling page than the probe's main window on the panel
        page."""
        line = json.dumps(dict(caller or {}, command=command, args=args)) + "\n"
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        return self._answer(time.monotonic() + timeout, "no answer to %s within %ss" % (command, timeout))

    def _answer(self, deadline, late):
        """The next answer line, read by `deadline`; `late` says what is missing then."""
        ready, _, _ = select.select([self.proc.stdout], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise e2e.E2EError("probe gave " + late)
        answer = self.proc.stdout.readline()
        if not answer:
            raise e2e.E2EError("probe ended: %s" % self.proc.stderr.read().decode(errors="replace"))
        return json.loads(answer)

    def send(self, command, id, **args):
        """Sends a call without waiting for its answer (see `answers`)."""
        self.proc.stdin.write((json.dumps({"command": command, "args": args, "id": id}) + "\n").encode())

    def answers(self, count, timeout=30):
        """The answers of `count` calls sent with `send`, by their id."""
        self.proc.stdin.flush()
        got = {}
        deadline = time.monotonic() + timeout
        while len(got) < count:
            answer = self._answer(deadline, "%d of %d answers within %ss" % (len(got), count, timeout))
            got[answer.pop("id")] = answer
        return got

    def close(self):
        self.proc.stdin.close()
        rest = self.proc.stdout.read()
        code = self.proc.wait(10)
        check_equal(rest, b"", "nothing after the last answer")
        check_equal(code, 0, "probe exit status")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if exc[0] is None:
            self.close()
        elif self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def ok(answer):
    check("ok" in answer, "expected an answer, got %r" % (answer,))
    return answer["ok"]


def error(answer):
    check("error" in answer, "expected an error, got %r" % (answer,))
    return answer["error"]


def missing(command, key):
    return "invalid args `%s` for command `%s`: command %s missing required key %s" % (key, command, command, key)


# ------------------------------------------------------------------ scans

def test_scans():
    sig = signature()
    tree = os.path.join(WORK, "tree")
    write(os.path.join(tree, "clean.txt"), "hello")
    write(os.path.join(tree, "bad.com"), sig)
    write(os.path.join(tree, "sub", "deep.bin"), b"\x00\xff" + sig.encode() + b"\n")
    write(os.path.join(tree, "short"), sig[:67])
    os.mkfifo(os.path.join(tree, "fifo"))
    os.symlink(".", os.path.join(tree, "loop"))
    os.symlink("/nowhere", os.path.join(tree, "dangling"))
    os.makedirs(os.path.join(tree, "empty"))
    with Probe(env={"HOME": tree}, cwd=tree) as probe:
        started = time.monotonic()
        custom = ok(probe.call("av_scan", mode="custom", path=tree))
        check(time.monotonic() - started < 10, "a FIFO does not hold the scan")
        # clean, bad, deep, short, fifo, loop (a cycle, counted once), dangling
        check_equal(custom["scanned"], 7, "paths tested")
        check_equal(custom["infected"], 2, "hits")
        check_equal(sorted(f["path"] for f in custom["files"]),
                    [tree + "/bad.com", tree + "/sub/deep.bin"], "hit paths")
        check_equal({f["signature"] for f in custom["files"]}, {"EICAR-Test-File"}, "signature name")
        check_equal((custom["mode"], custom["root"]), ("custom", tree), "mode and root")

        here = ok(probe.call("av_scan", mode="custom", path=None))
        check_equal(here["root"], ".", "custom without a path walks the working folder")
        check_equal(sorted(f["path"] for f in here["files"]), ["./bad.com", "./sub/deep.bin"], "dot paths")
        for mode in ("full", "quick"):
            home = ok(probe.call("av_scan", mode=mode, path="/ignored"))
            check_equal((home["root"], home["mode"], home["scanned"]), (tree, mode, 7), mode + " walks HOME")
        one = ok(probe.call("av_scan", mode="custom", path=tree + "/bad.com"))
        check_equal((one["scanned"], one["infected"]), (1, 1), "a file as the root")
        gone = ok(probe.call("av_scan", mode="custom", path=tree + "/missing"))
        check_equal((gone["scanned"], gone["infected"], gone["root"]), (1, 0, tree + "/missing"), "missing root")
        empty = ok(probe.call("av_scan", mode="custom", path=tree + "/empty"))
        check_equal((empty["scanned"], empty["files"]), (0, []), "an empty folder")
        for mode in ("Full", "", "QUICK"):
            check_equal(error(probe.call("av_scan", mode=mode)), "unknown scan mode", "mode %r" % mode)
        check_equal(error(probe.call("av_scan")), missing("av_scan", "mode"), "no mode")
        check_equal(error(probe.call("av_scan", mode="custom", path=5)),
                    "invalid args `path` for command `av_scan`: invalid type: integer `5`, expected a string",
                    "a path that is no string")

        usb = ok(probe.call("usb_scan", path=tree + "/sub/.."))
        check_equal(usb["scanned"], 8, "every entry of the folder, one level deep")
        check_equal([f["path"] for f in usb["infected"]], [tree + "/sub/../bad.com"], "usb hits")
        check_equal(usb["path"], tree + "/sub/..", "usb path as sent")
        check_equal(ok(probe.call("usb_scan", path=tree + "/bad.com")),
                    {"infected": [], "path": tree + "/bad.com", "scanned": 0}, "usb_scan of a file")

        check_equal(ok(probe.call("download_check", path=tree + "/sub/deep.bin")),
                    {"infected": True, "path": tree + "/sub/deep.bin", "signature": "EICAR-Test-File"}, "hit")
        for path in (tree + "/clean.txt", tree + "/missing", tree + "/fifo", "/dev/zero", "/proc/self/pagemap",
                     tree + "/bad.com\u0000x"):
            check_equal(ok(probe.call("download_check", path=path)),
                        {"infected": False, "path": path, "signature": None}, "download_check %r" % path)

    with Probe(env={"HOME": None}, cwd=tree) as probe:
        check_equal(ok(probe.call("av_scan", mode="full"))["root"], ".", "HOME unset")
    with Probe(env={"HOME": "/no\udcffhome"}, cwd=tree) as probe:
        check_equal(ok(probe.call("av_scan", mode="quick"))["root"], ".", "HOME not UTF-8")


# ------------------------------------------------------------- quarantine

def test_quarantine():
    home_file = write(os.path.join(WORK, "home", "kept.txt"), "on another file system")
    with Probe() as probe:
        files = probe.root("/media/files")
        write(files + "/a/report.txt", "first")
        write(files + "/b/report.txt", "second!")
        first = ok(probe.call("av_quarantine", path="/media/files/a/report.txt"))
        check_equal(first, {"original": "/media/files/a/report.txt", "quarantined": "report.txt", "size": 5},
                    "first item")
        second = ok(probe.call("av_quarantine", path="/media/files/b/report.txt"))
        check_equal(second["quarantined"], "report.txt.1", "the same name again")
        folder = probe.root(QUARANTINE_DIR)
        check_equal(sorted(os.listdir(folder)), ["report.txt", "report.txt.1"], "moved into the folder")
        check(not os.path.exists(files + "/a/report.txt"), "the file is moved, not copied")
        check_equal(stat.S_IMODE(os.stat(folder).st_mode) & 0o022, 0, "no group or other write on the folder")

        across = ok(probe.call("av_quarantine", path=home_file))
        check_equal(across["quarantined"], "kept.txt", "an item from another file system")
        check(os.path.exists(home_file), "a file that cannot be renamed stays")

        items = ok(probe.call("av_quarantine_list"))["items"]
        check_equal(sorted((i["name"], i["original"], i["size"]) for i in items),
                    [("kept.txt", home_file, 22), ("report.txt", "/media/files/a/report.txt", 5),
                     ("report.txt.1", "/media/files/b/report.txt", 7)], "listed items")
        check_equal(ok(probe.call("status"))["quarantine_count"], 3, "status counts the items")

        check_equal(ok(probe.call("av_quarantine_restore", name="report.txt.1")),
                    {"restored": "report.txt.1", "to": "/media/files/b/report.txt"}, "restore")
        with open(files + "/b/report.txt") as f:
            check_equal(f.read(), "second!", "restored bytes")
        check(os.path.exists(folder + "/report.txt.1"), "restore leaves the folder's copy")
        check_equal(error(probe.call("av_quarantine_restore", name="report.txt.1")), "not quarantined",
                    "a second restore")
        check_equal(ok(probe.call("av_quarantine_delete", name="report.txt")), {"deleted": "report.txt"}, "delete")
        check_equal(error(probe.call("av_quarantine_delete", name="report.txt")), "not quarantined", "delete twice")
        check_equal(error(probe.call("av_quarantine_restore", name="report.txt")), "not quarantined",
                    "restore after delete")
        check(os.path.exists(folder + "/report.txt"), "delete leaves the folder's copy")

        # A name that an earlier run left in the folder is not replaced.
        write(files + "/c/report.txt", "third")
        check_equal(ok(probe.call("av_quarantine", path="/media/files/c/report.txt"))["quarantined"],
                    "report.txt.2", "names in the folder are kept")
        with open(folder + "/report.txt") as f:
            check_equal(f.read(), "first", "the earlier file is intact")

        os.mkfifo(files + "/fifo")
        os.symlink(files + "/missing", files + "/dangling")
        for path in ("/media/files/fifo", "/media/files", "/media/files/missing", "/media/files/dangling",
                     "/dev/null", "/media/files/c\u0000x", "/proc/self/status"):
            check_equal(error(probe.call("av_quarantine", path=path, timeout=5)), "cannot read file", repr(path))
        check_equal(error(probe.call("av_quarantine")), missing("av_quarantine", "path"), "no path")

        # Restore into a folder that is gone keeps the item.
        write(files + "/d/x.log", "x")
        ok(probe.call("av_quarantine", path="/media/files/d/x.log"))
        os.rmdir(files + "/d")
        check_equal(error(probe.call("av_quarantine_restore", name="x.log")), "cannot restore", "folder gone")
        check("x.log" in [i["name"] for i in ok(probe.call("av_quarantine_list"))["items"]], "still held")


def test_quarantine_burst_keeps_page_order():
    """Two files of one name quarantined and the name restored, all sent
    before the first answer: the first file's item is the one restored, in
    every run."""
    runs, in_order = 20, 0
    for run in range(runs):
        with Probe() as probe:
            files = probe.root("/media/files")
            write(files + "/a/report.txt", "first")
            write(files + "/b/report.txt", "second!")
            probe.send("av_quarantine", 1, path="/media/files/a/report.txt")
            probe.send("av_quarantine", 2, path="/media/files/b/report.txt")
            probe.send("av_quarantine_restore", 3, name="report.txt")
            got = probe.answers(3)
            restored = os.path.exists(files + "/a/report.txt") and not os.path.exists(files + "/b/report.txt")
            in_order += (got[1].get("ok", {}).get("quarantined") == "report.txt"
                         and got[2].get("ok", {}).get("quarantined") == "report.txt.1"
                         and got[3] == {"ok": {"restored": "report.txt", "to": "/media/files/a/report.txt"}}
                         and restored)
    check_equal(in_order, runs, "bursts served in page order")


def other_users_exist():
    """False in a world that maps only root (an unprivileged user namespace)."""
    probe = write(os.path.join(WORK, "owner-probe"), "")
    try:
        os.chown(probe, 65534, 65534)
        return True
    except OSError:
        return False


def test_quarantine_refuses_an_unsafe_folder():
    for how in ("link", "other owner") if other_users_exist() else ("link",):
        with Probe() as probe:
            folder = probe.root(QUARANTINE_DIR)
            elsewhere = probe.root("/media/elsewhere")
            os.makedirs(elsewhere)
            os.makedirs(os.path.dirname(folder))
            if how == "link":
                os.symlink("/media/elsewhere", folder)
            else:
                os.mkdir(folder)
                os.chown(folder, 65534, 65534)
                os.chmod(folder, 0o777)
            write(probe.root("/media/files/report.txt"), "secret")
            answer = ok(probe.call("av_quarantine", path="/media/files/report.txt"))
            check_equal(answer["quarantined"], "report.txt", how + ": the item is held")
            check(os.path.exists(probe.root("/media/files/report.txt")), how + ": the file stays")
            check_equal(os.listdir(elsewhere if how == "link" else folder), [], how + ": nothing moved in")


# --------------------------------------------------------------- settings

def test_settings():
    with Probe() as probe:
        check_equal(ok(probe.call("status")), {"quarantine_count": 0, "rt_dirs": [], "rt_on": False, "shield": []},
                    "initial state")
        check_equal(ok(probe.call("shield_add", folder="/a")), {"folders": ["/a"]}, "add /a")
        check_equal(ok(probe.call("shield_add", folder="/b")), {"folders": ["/a", "/b"]}, "add /b")
        check_equal(ok(probe.call("shield_add", folder="/a")), {"folders": ["/a", "/b"]}, "add /a again")
        check_equal(ok(probe.call("shield_add", folder="/a/")), {"folders": ["/a", "/b", "/a/"]}, "byte-equal only")
        check_equal(ok(probe.call("shield_remove", folder="/c")), {"folders": ["/a", "/b", "/a/"]}, "remove absent")
        check_equal(ok(probe.call("shield_remove", folder="/a")), {"folders": ["/b", "/a/"]}, "remove /a")
        check_equal(ok(probe.call("shield_folders")), {"folders": ["/b", "/a/"]}, "listed")
        check_equal(ok(probe.call("rt_protect", on=True)), {"dirs": [], "on": True}, "switch on")
        check_equal(ok(probe.call("status")), {"quarantine_count": 0, "rt_dirs": [], "rt_on": True,
                                               "shield": ["/b", "/a/"]}, "status after")
        check_equal(error(probe.call("rt_protect", on="yes")),
                    "invalid args `on` for command `rt_protect`: invalid type: string \"yes\", expected a boolean",
                    "on that is no boolean")
        check_equal(ok(probe.call("exclusion_add", path="/x")), {"added": "/x"}, "exclusion_add")
        check_equal(ok(probe.call("exclusions")), {"paths": []}, "exclusions keep nothing")
        check_equal(ok(probe.call("exclusion_remove", path="/y")), {"removed": "/y"}, "exclusion_remove")
        check_equal(ok(probe.call("schedule_add", mode="sometimes", time="25:99")),
                    {"added": {"mode": "sometimes", "time": "25:99"}}, "schedule_add")
        check_equal(ok(probe.call("schedule")), {"items": []}, "schedules keep nothing")
        check_equal(ok(probe.call("schedule_remove", id="7")), {"removed": "7"}, "schedule_remove")
        check_equal(error(probe.call("schedule_remove", id=7)),
                    "invalid args `id` for command `schedule_remove`: invalid type: integer `7`, expected a string",
                    "an id that is no string")
        check_equal(error(probe.call("schedule_add", time="1")), missing("schedule_add", "mode"), "no mode")
        check_equal(ok(probe.call("history")), {"events": []}, "history keeps nothing")


# ---------------------------------------------------------- signature check

class Mirror:
    """A TLS server on 127.0.0.3:443 with the world's certificate. `answer`
    is the status for /clamav, or "hang" to accept and never answer."""

    def __init__(self):
        self.answer = 200
        self.requests = []
        mirror = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                mirror.requests.append(self.path)
                if mirror.answer == "hang":
                    time.sleep(8)
                    return
                self.send_response(mirror.answer)
                if mirror.answer == 301:
                    self.send_header("Location", "/clamav/")
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

            def log_message(self, *args):
                pass

        tls = os.path.join(e2e.world_dir(), "tls")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(tls, "server.crt"), os.path.join(tls, "server.key"))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.3", 443), Handler)
        self.server.daemon_threads = True
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def hosts_file(address):
    return write(os.path.join(WORK, "hosts-" + address), "127.0.0.1 localhost\n%s %s\n" % (address, PANEL_HOST))


def timed_update(probe):
    started = time.monotonic()
    answer = ok(probe.call("av_update", timeout=20))
    return answer, time.monotonic() - started


def test_signature_update():
    mirror = Mirror()
    try:
        with Probe(hosts=hosts_file("127.0.0.3")) as probe:
            for status, online in ((200, True), (301, False), (404, False), (503, False)):
                mirror.answer = status
                answer, _ = timed_update(probe)
                check_equal(answer, {"message": "signatures updated" if online else OFFLINE, "mirror": MIRROR,
                                     "online": online}, "mirror answering %s" % status)
            check_equal(mirror.requests, ["/clamav"] * 4, "one request per probe, no redirect followed")
            mirror.answer = "hang"
            answer, took = timed_update(probe)
            check_equal(answer["online"], False, "a mirror that never answers")
            check(4.5 <= took <= 8, "offline after about 5 s, took %.1f s" % took)
    finally:
        mirror.close()
    with Probe(hosts=hosts_file("127.0.0.4")) as probe:
        answer, took = timed_update(probe)
        check_equal(answer, {"message": OFFLINE, "mirror": MIRROR, "online": False}, "nothing listening")
        check(took < 3, "nothing listening answers at once, took %.1f s" % took)

    empty = os.path.join(WORK, "empty-bin")
    os.makedirs(empty, exist_ok=True)
    with Probe(env={"PATH": empty}) as probe:
        answer, took = timed_update(probe)
        check_equal(answer, {"message": OFFLINE, "mirror": MIRROR, "online": False}, "no curl")
        check(took < 1, "no curl answers at once, took %.1f s" % took)

    fakes = os.path.join(WORK, "fake-curl")
    log = os.path.join(WORK, "curl.log")
    write(os.path.join(fakes, "curl"),
          '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done > %s\nreadlink /proc/self/fd/0 >> %s\n'
          'printf " 200\\n"\n' % (log, log), mode=0o755)
    with Probe(env={"PATH": fakes + ":/usr/bin:/bin"}) as probe:
        check_equal(timed_update(probe)[0]["online"], True, "trimmed 200 from a fake curl")
    with open(log) as f:
        check_equal(f.read().splitlines(), ["-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5", MIRROR,
                                            "/dev/null"], "curl's arguments, and stdin from /dev/null")


# ------------------------------------------------- connections and firewall

def test_net_inspect():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    client = socket.create_connection(listener.getsockname())
    server, _ = listener.accept()
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    udp.connect(("127.0.0.1", 9))
    try:
        with Probe() as probe:
            answer = ok(probe.call("net_inspect"))
        check_equal(answer["engine"], "ss", "engine")
        seen = {(c["local"], c["remote"]): c["pid"] for c in answer["connections"]}
        address = lambda pair: "%s:%d" % pair  # noqa: E731
        for local, remote in ((client.getsockname(), listener.getsockname()),
                              (server.getsockname(), client.getsockname()),
                              (udp.getsockname(), ("127.0.0.1", 9))):
            key = (address(local), address(remote))
            check(key in seen, "connection %s listed in %s" % (key, sorted(seen)))
            check("pid=%d," % os.getpid() in seen[key], "process field of %s: %r" % (key, seen[key]))
    finally:
        for s in (client, server, listener, udp):
            s.close()

    fakes = os.path.join(WORK, "fake-ss")
    write(os.path.join(fakes, "ss"), "#!/bin/sh\nprintf 'Netid State\\ntcp ESTAB 0 0 1.2.3.4:5\\n"
          "udp x-ESTAB-y 0 0 a b c d\\n'\n", mode=0o755)
    with Probe(env={"PATH": fakes}) as probe:
        check_equal(ok(probe.call("net_inspect")), {"connections": [
            {"local": "1.2.3.4:5", "pid": "", "remote": ""}, {"local": "a", "pid": "c", "remote": "b"}],
            "engine": "ss"}, "short lines from a fake ss")
    with Probe(env={"PATH": os.path.join(WORK, "empty-bin")}) as probe:
        check_equal(ok(probe.call("net_inspect")), {"connections": [], "engine": "ss"}, "no ss")


def test_firewall():
    ufw = e2e.fake_program("ufw").reset()
    ufw.configure(stdout="Status: active\n\nTo Action From\n22/tcp   ALLOW IN   Anywhere\n"
                         "  22/tcp (v6)  ALLOW IN  Anywhere (v6)\n80 allow Anywhere\n25 DENY IN Anywhere\n",
                  stderr="ERROR: needs root\n", exit=1)
    with Probe() as probe:
        check_equal(ok(probe.call("fw_rules")), {"engine": "ufw", "rules": [
            {"rule": "22/tcp   ALLOW IN   Anywhere"}, {"rule": "22/tcp (v6)  ALLOW IN  Anywhere (v6)"}]}, "rules")
        check_equal(ufw.argvs(), [["status", "verbose"]], "ufw status verbose")
        ufw.reset()
        cases = [({"name": "web; rm -rf ~", "action": "allow", "port": 8080}, "allow",
                  ["allow", "from", "any", "to", "any", "port", "8080"]),
                 ({"name": "n", "action": "ALLOW"}, "deny", ["deny"]),
                 ({"name": "n", "action": "Allow", "port": None}, "deny", ["deny"]),
                 ({"name": "", "action": "allow", "port": 0}, "allow",
                  ["allow", "from", "any", "to", "any", "port", "0"])]
        for args, word, argv in cases:
            ufw.reset()
            check_equal(ok(probe.call("fw_set_rule", **args)), {"action": word, "engine": "ufw", "set": args["name"]},
                        "fw_set_rule %r" % args)
            check_equal(ufw.argvs(), [argv], "ufw arguments for %r" % args)
        ufw.reset()
        for port in (65536, -1, "80"):
            check(error(probe.call("fw_set_rule", name="n", action="allow", port=port))
                  .startswith("invalid args `port` for command `fw_set_rule`: "), "port %r refused" % port)
        check_equal(error(probe.call("fw_set_rule", action="allow")), missing("fw_set_rule", "name"), "no name")
        check_equal(ufw.calls(), [], "no ufw run for refused arguments")
    ufw.reset()
    with Probe(env={"PATH": os.path.join(WORK, "empty-bin")}) as probe:
        check_equal(ok(probe.call("fw_rules")), {"engine": "ufw", "rules": []}, "no ufw")
        check_equal(ok(probe.call("fw_set_rule", name="n", action="allow", port=22)),
                    {"action": "allow", "engine": "ufw", "set": "n"}, "fw_set_rule without ufw")


# ------------------------------------------------------------- calling page

def test_only_the_main_window_on_the_panel_page():
    """The suite's gate asks for the main window on an https page of the
    panel host, at any path; a call without them, or from another window,
    host or scheme, answers the gate's text and changes nothing."""
    gate = "security suite commands are only available in the Security Suite app"
    callers = [
        (None, True),
        ({"page": "https://%s/somewhere/else?x=1" % PANEL_HOST}, True),
        ({"window": "", "page": ""}, False),
        ({"window": "kelvo-battle-1"}, False),
        ({"window": "private-x"}, False),
        ({"page": "https://globe.kelvo.io/app/security-suite"}, False),
        ({"page": "https://deep.sub.kelvo.io/app/security-suite"}, False),
        ({"page": "http://%s/app/security-suite" % PANEL_HOST}, False),
    ]
    with Probe() as probe:
        kept = []
        for number, (caller, served) in enumerate(callers):
            folder = "/shield-%d" % number
            status = probe.call("status", caller=caller)
            added = probe.call("shield_add", folder=folder, caller=caller)
            if served:
                kept.append(folder)
                check_equal(ok(added), {"folders": kept}, "shield_add from %r" % (caller,))
                check("ok" in status, "status from %r: %r" % (caller, status))
            else:
                check_equal((status, added), ({"error": gate}, {"error": gate}), "from %r" % (caller,))
        # Arguments are still read before the gate.
        check_equal(error(probe.call("shield_add", caller={"window": ""})), missing("shield_add", "folder"),
                    "argument first")
        check_equal(ok(probe.call("shield_folders")), {"folders": kept}, "refused calls changed nothing")


if __name__ == "__main__":
    os.makedirs(os.path.join(WORK, "empty-bin"), exist_ok=True)
    e2e.run_cases([test_scans, test_quarantine, test_quarantine_burst_keeps_page_order,
                   test_quarantine_refuses_an_unsafe_folder, test_settings,
                   test_signature_update, test_net_inspect, test_firewall, test_only_the_main_window_on_the_panel_page])
