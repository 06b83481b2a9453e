"""Drives a page that runs tests/e2e/pages/bridge/remote.js, step by step."""
import json
import os

import e2e


class Remote:
    """One page session: `call` runs a command in the page through the global
    API object, `js` runs the body of an async function there; both return
    ("ok", value) or ("error", text)."""

    def __init__(self, session):
        """A session name must be new to the world: a page of an old session
        would take its old steps again."""
        self.session = session
        self.steps = 0
        self.folder = os.path.join(os.environ["E2E_WORLD_PAGES"], "remote", session)
        e2e.check(not os.path.exists(self.folder), "remote session %r is used already" % session)

    def _step(self, step, timeout):
        self.steps += 1
        name = "%s-%d" % (self.session, self.steps)
        e2e.clear_results(name)
        # Written whole, then renamed: the page never reads half a step.
        path = os.path.join(self.folder, "%d.json" % self.steps)
        os.makedirs(self.folder, exist_ok=True)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(step, f)
        os.rename(path + ".tmp", path)
        if timeout is None:
            return None
        answer = e2e.wait_result(name, timeout)
        return ("ok", answer["ok"]) if "ok" in answer else ("error", answer.get("error"))

    def call(self, command, args=None, timeout=15):
        return self._step({"command": command, "args": args or {}}, timeout)

    def js(self, body, timeout=15):
        return self._step({"js": body}, timeout)

    def send(self, command, args=None):
        """A call whose answer may never come (the window closes)."""
        self._step({"command": command, "args": args or {}}, None)

    def ok(self, command, args=None, timeout=15):
        kind, value = self.call(command, args, timeout)
        e2e.check(kind == "ok", "%s %s: %s" % (command, json.dumps(args), value))
        return value

    def load(self, number, timeout=20):
        """What the page saw when it loaded for the number-th time."""
        return e2e.wait_result("%s-load-%d" % (self.session, number), timeout)
