"""Drives the framework's test program over its line protocol (see testapp/testapp.cc)."""
import json
import os
import queue
import subprocess
import threading
import time

BUILD_DIR = os.environ.get("KELVO_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
TESTAPP = os.path.join(BUILD_DIR, "tests", "e2e", "webframe_testapp")


class TestApp:
    def __init__(self, windows, env=None, serve=(), async_=(), drop=(), throw=()):
        argv = [TESTAPP, "--open", json.dumps(windows)]
        for flag, names in (("--serve", serve), ("--async", async_), ("--drop", drop), ("--throw", throw)):
            if names:
                argv += [flag, ",".join(names)]
        self.proc = subprocess.Popen(
            argv,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=env or os.environ.copy(), text=True, bufsize=1)
        self.answers = {}
        self.events = []
        self.lock = threading.Condition()
        self.next_id = 0
        self.stderr_lines = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()
        self.wait_event("ready", timeout=30)

    def _read(self):
        for line in self.proc.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                if "event" in message:
                    self.events.append(message)
                else:
                    self.answers[message.get("id")] = message
                self.lock.notify_all()

    def _read_stderr(self):
        for line in self.proc.stderr:
            self.stderr_lines.append(line)

    def wait_event(self, name, label=None, timeout=10):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for e in self.events:
                    if e["event"] == name and (label is None or e.get("label") == label):
                        return e
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise AssertionError("no %s event%s" % (name, " for " + label if label else ""))
                self.lock.wait(left)

    def call(self, op, thread="worker", timeout=15, **fields):
        """Sends one request and returns its answer: ("ok", value) or ("error", text)."""
        with self.lock:
            self.next_id += 1
            request_id = self.next_id
        request = dict(fields, id=request_id, op=op, thread=thread)
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        with self.lock:
            while request_id not in self.answers:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no answer to %s" % op)
                self.lock.wait(left)
            answer = self.answers.pop(request_id)
        return ("ok", answer.get("value")) if answer["ok"] else ("error", answer["error"])

    def ok(self, op, **fields):
        kind, value = self.call(op, **fields)
        if kind != "ok":
            raise AssertionError("%s failed: %s" % (op, value))
        return value

    def quit(self, timeout=10):
        if self.proc.poll() is None:
            try:
                self.call("quit", timeout=timeout)
            except (AssertionError, BrokenPipeError, OSError):
                pass
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.quit()
        if self.proc.poll() is None:
            self.proc.kill()
