"""The command channel end to end: the access table's gates from real pages
of the stand-in, attacks on the channel, answers, and events."""
import json
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from testapp_client import TestApp  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "rig", "standin.py")
PROBED = ["tts_available", "av_scan", "quba_devtools", "plugin:window|title", "plugin:window|set_title",
          "plugin:tray|new"]


def probe(name, origin="https://app.kelvo.io", commands=PROBED):
    return "%s/acl-probe.html?name=%s&cmds=%s" % (origin, name, urllib.parse.quote(json.dumps(commands)))


def refused(command):
    return ("error", "Command %s not allowed by ACL" % command)


def granted_answers(label):
    return {
        "tts_available": ("ok", label),
        "av_scan": refused("av_scan"),
        "quba_devtools": ("error", "Command quba_devtools not found"),
        "plugin:window|title": ("ok", None),
        "plugin:window|set_title": refused("plugin:window|set_title"),
        "plugin:tray|new": ("error", "plugin tray not found"),
    }


def refused_answers():
    return {command: refused(command) for command in PROBED}


def check_answers(case, got, expected):
    for command, (kind, detail) in expected.items():
        answer = got["answers"].get(command)
        check(answer is not None, "%s: no answer to %s" % (case, command))
        if kind == "error":
            check_equal(answer.get("error"), detail, "%s: %s" % (case, command))
            continue
        check("ok" in answer, "%s: %s should pass, got %r" % (case, command, answer))
        if detail is not None:
            # What the handler saw: the label and the address come from the channel itself.
            check_equal(answer["ok"]["label"], detail, "%s: label seen by the handler" % case)
            check_equal(answer["ok"]["url"], got["href"], "%s: address seen by the handler" % case)


# (case, window label, page address, expected answers)
ACCESS_CASES = [
    ("main-panel", "main", probe("main-panel"), granted_answers("main")),
    ("battle-empty", "kelvo-battle-", probe("battle-empty"), granted_answers("kelvo-battle-")),
    ("battle-x", "kelvo-battle-x", probe("battle-x"), granted_answers("kelvo-battle-x")),
    ("battle-no-dash", "kelvo-battle", probe("battle-no-dash"), refused_answers()),
    ("main-capital", "Main", probe("main-capital"), refused_answers()),
    ("default-label", "kelvo-game", probe("default-label"), refused_answers()),
    ("deep-subdomain", "private-deep", probe("deep-subdomain", "https://deep.sub.kelvo.io"),
     granted_answers("private-deep")),
    ("globe", "private-globe", probe("globe", "https://globe.kelvo.io"), granted_answers("private-globe")),
    ("bare-domain", "private-bare", probe("bare-domain", "https://kelvo.io"), refused_answers()),
    ("foreign", "private-foreign", probe("foreign", "https://foreign.test"), refused_answers()),
    ("lookalike-suffix", "private-l1", probe("lookalike-suffix", "https://app.kelvo.io.evil.test"), refused_answers()),
    ("lookalike-prefix", "private-l2", probe("lookalike-prefix", "https://evilkelvo.io"), refused_answers()),
    ("userinfo", "private-ui", probe("userinfo", "https://app.kelvo.io@evil.test"), refused_answers()),
    ("plain-http", "private-http", probe("plain-http", "http://app.kelvo.io"), refused_answers()),
    ("other-port", "private-port", probe("other-port", "https://app.kelvo.io:8443"), refused_answers()),
]


def extra_standins():
    """Plain HTTP on port 80 and HTTPS on 8443, beside the rig's own on 443."""
    return [e2e.Program(["python3", STANDIN, "--port", "80", "--plain"], name="standin-80"),
            e2e.Program(["python3", STANDIN, "--port", "8443"], name="standin-8443")]


def answers(address):
    try:
        return e2e.fetch(address, timeout=2)[0] == 200
    except OSError:
        return False


def eval_probe(app, label, name, commands, args=None):
    with open(os.path.join(HERE, "pages", "acl-probe.js")) as f:
        script = f.read()
    app.ok("eval", label=label, script=script + "\naclProbe(%s, %s, %s);" % (
        json.dumps(name), json.dumps(commands), json.dumps(args)))


def wait_loaded(app, label, prefix):
    """Until the window's document at `prefix` has loaded, with the page-side API in it."""
    name = "loaded-" + label
    script = """if (document.readyState === "complete" && window.__WEBFRAME__ && location.href.startsWith(%s))
        fetch("https://app.kelvo.io/__result/%s", {method: "POST", body: "true"});""" % (json.dumps(prefix), name)
    e2e.clear_results(name)
    for _ in range(40):
        app.ok("eval", label=label, script=script)
        try:
            e2e.wait_result(name, timeout=0.5)
            return
        except e2e.E2EError:
            continue
    raise e2e.E2EError("%s did not load %s" % (label, prefix))


def test_access_table_from_real_pages():
    servers = extra_standins()
    e2e.wait_until(lambda: answers("http://app.kelvo.io/__host") and answers("https://app.kelvo.io:8443/__host"),
                   message="extra stand-ins answering")
    e2e.clear_results()
    windows = [{"label": label, "title": label, "url": url, "width": 300, "height": 200}
               for _, label, url, _ in ACCESS_CASES]
    windows.append({"label": "splash", "title": "splash", "page": "splash.html", "width": 300, "height": 200})
    with TestApp(windows, serve=["tts_available"]) as app:
        wait_loaded(app, "splash", "app://localhost/")
        eval_probe(app, "splash", "splash-local", PROBED)
        for case, label, url, expected in ACCESS_CASES:
            check_answers(case, e2e.wait_result(case), expected)
        check_answers("splash-local", e2e.wait_result("splash-local"), refused_answers())
    for server in servers:
        server.terminate()


def test_local_page_in_main_and_answers():
    e2e.clear_results()
    with TestApp([{"label": "main", "title": "main", "page": "index.html"}],
                 serve=["tts_available"], async_=["tts_speak"], drop=["tts_stop"], throw=["kelvo_app_ready"]) as app:
        wait_loaded(app, "main", "app://localhost/")
        eval_probe(app, "main", "local-main", ["tts_available", "tts_speak", "tts_stop", "kelvo_app_ready",
                                               "quba_devtools"])
        got = e2e.wait_result("local-main")
        check_answers("local-main", got, {
            "tts_available": ("ok", "main"),
            "tts_speak": ("ok", "main"),  # answered later, from a worker thread
            "tts_stop": ("error", "the command ended without an answer"),
            "kelvo_app_ready": ("error", "command failed: the handler threw"),
            "quba_devtools": ("error", "Command quba_devtools not found"),
        })
        # A lone surrogate (a string cut inside a pair) reaches the handler as U+FFFD.
        eval_probe(app, "main", "surrogate", ["tts_available"], {"text": "ab\ud83d", "n": 1})
        got = e2e.wait_result("surrogate")
        check_equal(got["answers"]["tts_available"]["ok"]["args"], {"text": "ab\ufffd", "n": 1}, "arguments")
        # The page-side API cannot be replaced by the page.
        app.ok("eval", label="main", script="""
            window.__WEBFRAME__ = 1; try { delete window.__WEBFRAME__; } catch (e) {}
            try { window.__WEBFRAME__.core.invoke = null; } catch (e) {}
            fetch("https://app.kelvo.io/__result/fixed", {method: "POST", body: JSON.stringify(
              {api: typeof window.__WEBFRAME__.core.invoke, internal: typeof window.__WEBFRAME_INTERNALS__.invoke})});
        """)
        check_equal(e2e.wait_result("fixed"), {"api": "function", "internal": "function"}, "API fixed")


def test_attacks_on_the_channel():
    e2e.clear_results()
    windows = [{"label": "main", "title": "main", "url": "https://app.kelvo.io/acl-iframe.html"},
               {"label": "private-nav", "title": "nav", "url": "https://app.kelvo.io/acl-nav.html"}]
    with TestApp(windows, serve=["tts_available"]):
        for name in ("iframe-foreign", "iframe-data"):
            got = e2e.wait_result(name)
            check_equal(got, {"ownApi": "undefined", "ownWebkit": "undefined", "parentApi": "threw SecurityError",
                              "parentDocument": "threw SecurityError", "topInvoke": "threw SecurityError",
                              "forgedEventAnswered": False}, name)
        before = e2e.wait_result("nav-before")
        check("ok" in before["answers"]["tts_available"], "granted on the panel host: %r" % before)
        after = e2e.wait_result("nav-after")
        check_equal(after["href"].split("?")[0], "https://foreign.test/acl-probe.html", "navigated")
        check_equal(after["answers"]["tts_available"], {"error": "Command tts_available not allowed by ACL"},
                    "refused after navigating to a foreign host")


def test_events_reach_registered_listeners_in_order():
    e2e.clear_results()
    count = 300
    windows = [{"label": "main", "title": "main", "url": "https://app.kelvo.io/events.html?name=ev&expected=%d" % count},
               {"label": "kelvo-game", "title": "game",
                "url": "https://app.kelvo.io/events.html?name=ev-game&expected=1"}]
    with TestApp(windows) as app:
        check_equal(e2e.wait_result("ev-ready"), {"ready": True}, "main may listen")
        check_equal(e2e.wait_result("ev-game-ready"),
                    {"error": "Command plugin:event|listen not allowed by ACL"}, "a refused window may not listen")
        app.ok("emit", event="pty-data", payload={"id": 1, "data": "x"}, count=count)
        got = e2e.wait_result("ev")
        check_equal([p["n"] for p in got["seen"]], list(range(count)), "every event, in order")
        check_equal(got["event"], "pty-data", "event name")
        # Events to another label do not reach this page; its listeners die with the document.
        e2e.clear_results("ev-ready", "ev")
        app.ok("navigate", label="main", address="https://app.kelvo.io/events.html?name=ev&expected=1")
        check_equal(e2e.wait_result("ev-ready"), {"ready": True}, "listening again after a reload")
        app.ok("emit", event="pty-data", payload="to-other", label="kelvo-game")
        app.ok("emit", event="pty-data", payload="to-main", label="main")
        check_equal(e2e.wait_result("ev")["seen"], ["to-main"], "only the event for this window, once")


if __name__ == "__main__":
    e2e.run_cases([test_access_table_from_real_pages, test_local_page_in_main_and_answers,
                   test_attacks_on_the_channel, test_events_reach_registered_listeners_in_order])
