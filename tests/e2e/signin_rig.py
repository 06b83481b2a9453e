"""What the shared sign-in tests share: the keyring item, the sign-in folder,
the scripted platform stand-in (standin_signin.py), the shell's command-line
modes, and a page driven step by step through the real command channel."""
import json
import os
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "rig"))
import e2e  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

SHELL = os.path.join(BUILD_DIR, "src", "kelvo-mirvals")
LOCK_HOLDER = os.path.join(BUILD_DIR, "tests", "e2e", "signin_lock")
SERVICE = "io.kelvo.desktop.signin"
PANEL_URL = "https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15"
DRIVER_URL = "https://app.kelvo.io/signin-driver.html?driver=main"
# English messages; shared sign-in on (the rig's default environment).
ENV = {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": None, "KELVO_SHARED_SIGNIN": None, "KELVO_SIGNIN_DIR": None}


# ------------------------------------------------------------ keyring

def keyring_store(secret):
    data = secret.encode("utf-8") if isinstance(secret, str) else secret
    subprocess.run(["secret-tool", "store", "--label=test record", "service", SERVICE, "account", "shared"],
                   input=data, check=True, timeout=10)


def keyring_lookup():
    """The stored secret as bytes, or None when there is no item."""
    done = subprocess.run(["secret-tool", "lookup", "service", SERVICE, "account", "shared"],
                          capture_output=True, timeout=10)
    return done.stdout if done.returncode == 0 else None


def keyring_record():
    secret = keyring_lookup()
    return json.loads(secret) if secret is not None else None


def keyring_clear():
    subprocess.run(["secret-tool", "clear", "service", SERVICE, "account", "shared"], timeout=10)


def record(user_id="user-1", refresh_token="rt-initial-000001", updated_at=1):
    return json.dumps({"v": 1, "user_id": user_id, "refresh_token": refresh_token, "updated_at": updated_at},
                      separators=(",", ":"))


def lock_keyring():
    """Locks the default collection; the rig cannot unlock it again, so a
    test file does this last."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                    "--object-path", "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                    "['/org/freedesktop/secrets/collection/login']"], check=True, capture_output=True, timeout=10)


# ------------------------------------------------------------ sign-in folder

def signin_dir():
    home = os.environ.get("HOME", "").encode("utf-8")
    h = 0xcbf29ce484222325
    for b in home:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return os.path.join(os.environ["XDG_RUNTIME_DIR"], "kelvo-signin-%08x" % (h & 0xFFFFFFFF))


def marker():
    try:
        with open(os.path.join(signin_dir(), "signed-out-at")) as f:
            return int(f.read().strip())
    except (FileNotFoundError, ValueError):
        return 0


def lock_path():
    return os.path.join(signin_dir(), "device.lock")


def plant_lock(age_seconds=0.0):
    """A lock file left by a process that is gone, `age_seconds` old."""
    os.makedirs(signin_dir(), exist_ok=True)
    with open(lock_path(), "w") as f:
        f.write("999999\n")
    t = time.time() - age_seconds
    os.utime(lock_path(), (t, t))


def remove_lock():
    try:
        os.unlink(lock_path())
    except FileNotFoundError:
        pass


# ------------------------------------------------------------ the stand-in

def script(reset=False, **routes):
    """Scripts the sign-in API (route names with "_" for "-"): see standin_signin.py."""
    order = {"reset": reset, "routes": {k.replace("_", "-"): v for k, v in routes.items()}}
    status, _, body = e2e.fetch(e2e.url("/__signin/script"), data=order, method="POST")
    e2e.check(status == 204, "scripting the stand-in: %s %r" % (status, body))


def api_requests(name=None):
    status, _, body = e2e.fetch(e2e.url("/__signin/requests"))
    e2e.check(status == 200, "stand-in requests: %s" % status)
    found = json.loads(body)
    return [r for r in found if name is None or r["name"] == name]


def panel_loads():
    return json.loads(e2e.fetch(e2e.url("/__signin/panel-loads"))[2])


# ------------------------------------------------------------ programs

def cli(*args, env=None, timeout=30):
    """Runs the shell's command-line mode; (exit status, stdout, stderr, seconds)."""
    environ = dict(os.environ)
    for k, v in {**ENV, **(env or {})}.items():
        if v is None:
            environ.pop(k, None)
        else:
            environ[k] = v
    start = time.monotonic()
    done = subprocess.run([SHELL, *args], capture_output=True, text=True, env=environ, timeout=timeout)
    return done.returncode, done.stdout, done.stderr, time.monotonic() - start


def shell(*args, env=None):
    return e2e.Program([SHELL, *args], env={**ENV, **(env or {})})


def signin_lines(program):
    return [line for line in program.stderr_text().splitlines() if line.startswith("[kelvo-signin] ")]


class Driver:
    """The page signin-driver.html in one of the shell's windows, driven
    step by step; each step's outcome comes back as a dict."""

    def __init__(self, name="main"):
        self.name = name

    def _push(self, step):
        status, _, body = e2e.fetch(e2e.url("/__signin/steps?driver=" + urllib.parse.quote(self.name)),
                                    data=step, method="POST")
        e2e.check(status == 200, "queueing a step: %s" % status)
        return json.loads(body)["id"]

    def run(self, step, timeout=30):
        return e2e.wait_result("step-%d" % self._push(step), timeout=timeout)

    def call(self, command, args=None, timeout=30):
        return self.run({"command": command, "args": args or {}}, timeout=timeout)

    def navigate(self, address):
        e2e.clear_results("load-" + self.name)
        self.run({"navigate": address})
        return self.loaded()

    def loaded(self, timeout=30):
        """Waits for the next load of the page: {"href", "cookie", "at"}."""
        got = e2e.wait_result("load-" + self.name, timeout=timeout)
        e2e.clear_results("load-" + self.name)
        return got

    def cookie(self):
        return self.run({"cookie": "get"})["cookie"]

    def set_cookie(self, name, value):
        return self.run({"cookie": "set", "name": name, "value": value})["cookie"]
