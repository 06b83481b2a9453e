"""The command channel end to end: the access table's gates from real pages
of the stand-in, attacks on the channel, answers, and events."""
import json
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from testapp_client import BUILD_DIR, TestApp  # noqa: E402

SHELL = os.path.join(BUILD_DIR, "src", "kelvo-mirvals")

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


def test_delivered_events_leave_nothing_behind_in_the_shell():
    # 400 events of 1 MiB, each sent by the page and delivered back to it by
    # the shell: what the shell's own process held for them is given back.
    e2e.clear_results("emit-flood-ready", "emit-flood")
    shell = e2e.Program([SHELL, e2e.url("/emit-flood.html?count=400&size=%d" % (1 << 20))],
                        env={"KELVO_SHARED_SIGNIN": "0"})
    e2e.wait_result("emit-flood-ready", timeout=60)
    time.sleep(0.5)
    began = e2e.resident_mb([shell.pid])
    got = e2e.wait_result("emit-flood", timeout=120)
    time.sleep(1)
    ended = e2e.resident_mb([shell.pid])
    print("  400 events of 1 MiB: the shell's process %.0f MB before, %.0f MB after (%+.0f)" % (
        began, ended, ended - began), flush=True)
    check_equal(got, {"received": 400, "whole": 400}, "every event delivered whole")
    check(ended - began <= 100, "the shell's memory after 400 events of 1 MiB: %.0f MB, %.0f MB before" % (
        ended, began))
    check(shell.running, "the shell is still running")
    shell.terminate()


# ---------------------------------------------------------------- documents

CHANNEL_WORLD = "webframe-channel"


def post_result(name, value_js):
    """Page script that posts the value of the expression `value_js` as result `name`."""
    return 'fetch("https://app.kelvo.io/__result/%s", {method: "POST", body: JSON.stringify(%s)});' % (name, value_js)


def call_from_page(app, label, name):
    app.ok("eval", label=label, script="""window.__WEBFRAME__.core.invoke("tts_available", {n: 1}).then(
        (value) => { %s }, (error) => { %s });""" % (post_result(name, "{ok: value}"), post_result(name, "{error: error}")))


def capture_calls(app, label, name):
    """In the channel's own world: posts the next call message it sends as result `name`."""
    app.ok("eval_in_world", label=label, world=CHANNEL_WORLD, script="""(function () {
        const handler = window.webkit.messageHandlers.webframe;
        const post = handler.postMessage.bind(handler);
        handler.postMessage = (message) => {
          if (message.startsWith("c\\n")) { %s }
          return post(message);
        };
      })();""" % post_result(name, "message"))


def replay(app, label, message, name):
    """Sends `message` again from the channel's own world; its reply text is result `name`."""
    app.ok("eval_in_world", label=label, world=CHANNEL_WORLD, script="""
        window.webkit.messageHandlers.webframe.postMessage(%s).then(
          (reply) => { %s }, (error) => { %s });""" % (
        json.dumps(message), post_result(name, "String(reply)"), post_result(name, '"threw " + error')))


def test_calls_only_from_the_current_document():
    """A document's own call, sent again after the window has gone to a newer
    document, is refused with the access table's text, although its address
    is granted; the newer document's call, sent again, passes."""
    e2e.clear_results()
    first = "https://app.kelvo.io/blank.html?doc=1"
    second = "https://app.kelvo.io/blank.html?doc=2"
    with TestApp([{"label": "main", "title": "main", "url": first}], serve=["tts_available"]) as app:
        wait_loaded(app, "main", first)
        capture_calls(app, "main", "sent-1")
        call_from_page(app, "main", "answer-1")
        check_equal(e2e.wait_result("answer-1")["ok"]["url"], first, "the first document's call")
        stale = e2e.wait_result("sent-1")
        app.ok("navigate", label="main", address=second)
        wait_loaded(app, "main", second)
        capture_calls(app, "main", "sent-2")
        call_from_page(app, "main", "answer-2")
        check_equal(e2e.wait_result("answer-2")["ok"]["url"], second, "the second document's call")
        current = e2e.wait_result("sent-2")
        check(stale.split("\n")[1] != current.split("\n")[1], "two documents, two ids: %r %r" % (stale, current))
        check_equal(stale.split("\n")[2], first, "the earlier call names its own, granted address")

        replay(app, "main", current, "replay-current")
        answer = e2e.wait_result("replay-current")
        check(answer.startswith("1"), "the current document's call passes: %r" % answer)
        check_equal(json.loads(answer[1:])["url"], second, "seen by the handler")
        replay(app, "main", stale, "replay-stale")
        check_equal(e2e.wait_result("replay-stale"), "0Command tts_available not allowed by ACL",
                    "the earlier document's call")


def wait_any(names, timeout=20):
    """The first of the results `names` to be posted, as (name, value)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for name in names:
            if os.path.exists(e2e.result_path(name)):
                return name, e2e.wait_result(name)
        time.sleep(0.05)
    raise e2e.E2EError("none of %s was posted within %s s" % (names, timeout))


def test_going_back_loads_the_page_anew():
    """Our windows keep no page in the back-forward cache: going back makes a
    new document, whose calls pass and whose listeners hear events."""
    e2e.clear_results()
    a = "https://app.kelvo.io/history.xhtml?name=a"
    b = "https://app.kelvo.io/history.xhtml?name=b"
    with TestApp([{"label": "main", "title": "main", "url": a}], serve=["tts_available"]) as app:
        shown = e2e.wait_result("a-1-1")
        check_equal((shown["persisted"], "ok" in shown["call"], shown["listen"]), (False, True, "ok"), "first load")
        app.ok("navigate", label="main", address=b)
        check("ok" in e2e.wait_result("b-1-1")["call"], "the second page's call")
        app.ok("eval", label="main", script="history.back();")
        # "a-1-2" would be the first document shown again from the cache.
        name, back = wait_any(["a-2-1", "a-1-2"])
        check_equal(name, "a-2-1", "a new document after going back: %r" % (back,))
        check_equal((back["persisted"], back["type"], back["listen"]), (False, "back_forward", "ok"), "going back")
        check_equal(back["call"].get("ok", {}).get("url"), a, "its call passes: %r" % (back["call"],))
        app.ok("emit", event="history-ping", payload="after-back", label="main")
        check_equal(e2e.wait_result("a-2-event"), {"payload": "after-back"}, "its listener hears events")


def test_deep_arguments_are_refused_and_the_program_lives():
    """Arguments nested beyond the reader's limit, behind a number too large
    for 64 bits, read as absent: the command answers its own error text."""
    e2e.clear_results()
    address = "https://app.kelvo.io/blank.html?deep"
    with TestApp([{"label": "main", "title": "main", "url": address}], serve=["tts_available"]) as app:
        wait_loaded(app, "main", address)
        # The page hands the channel its own call text, as any page script may.
        app.ok("eval", label="main", script="""(async () => {
            const send = (id, command, args) => new Promise((resolve) => {
              const heard = (event) => {
                if (typeof event.detail !== "string" || !event.detail.startsWith(id + ":")) return;
                document.removeEventListener("webframe:reply", heard);
                resolve(event.detail.slice(id.length + 1));
              };
              document.addEventListener("webframe:reply", heard);
              document.dispatchEvent(new CustomEvent("webframe:call",
                { detail: id + "\\n" + JSON.stringify(command) + "\\n" + args }));
            });
            const deep = "[18446744073709551616," + "[".repeat(200000) + "]".repeat(200000) + "]";
            const out = {};
            out.emit = await send("9001", "plugin:event|emit", '{"event":"x","payload":' + deep + "}");
            out.served = await send("9002", "tts_available", deep);
            out.after = await window.__WEBFRAME__.core.invoke("tts_available", {n: 2});
            %s
          })();""" % post_result("deep", "out"))
        got = e2e.wait_result("deep", timeout=30)
        check_equal(got["emit"], "0invalid args `event` for command `plugin:event|emit`: "
                                 "command plugin:event|emit missing required key event", "emit")
        check(got["served"].startswith("1"), "served: %r" % got["served"][:200])
        check_equal(json.loads(got["served"][1:])["args"], None, "the handler saw no arguments")
        check_equal(got["after"]["args"], {"n": 2}, "the next call")
        check(app.proc.poll() is None, "the program is still running")


if __name__ == "__main__":
    e2e.run_cases([test_access_table_from_real_pages, test_local_page_in_main_and_answers,
                   test_attacks_on_the_channel, test_events_reach_registered_listeners_in_order,
                   test_delivered_events_leave_nothing_behind_in_the_shell,
                   test_calls_only_from_the_current_document, test_going_back_loads_the_page_anew,
                   test_deep_arguments_are_refused_and_the_program_lives])
