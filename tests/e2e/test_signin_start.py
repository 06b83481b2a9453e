"""The shared sign-in when the real shell starts: the hand-off to the
platform's session page with a valid record, each outcome that leaves the
page to sign in on its own, and the watcher and the focus check that notice
a sign-out made by another application."""
import json
import os
import subprocess
import time

import signin_rig as rig
from signin_rig import e2e
from e2e import check, check_equal

OUTCOME = "[kelvo-signin] start: own sign-in (%s)"
HANDOFF = "[kelvo-signin] start: shared session → ticket hand-off"
ELSEWHERE = "[kelvo-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall"


def fresh():
    rig.keyring_clear()
    rig.remove_lock()
    rig.script(reset=True)
    e2e.clear_results()


def started(*args, env=None):
    program = rig.shell(*args, env=env)
    program.wait_output(r"\[kelvo-signin\] start: ", timeout=20)
    return program


def test_a_valid_record_hands_the_session_to_the_page():
    fresh()
    rig.keyring_store(rig.record(user_id="user-7", refresh_token="rt-initial-000001"))
    rig.script(refresh={"json": {"token": "acc-renewed-1", "refreshToken": "rt-rotated-000002"}},
               ticket={"json": {"ticket": "tkt/+handoff=000001"}})
    started_ms = time.time() * 1000
    with started() as shell:
        got = e2e.wait_result("panel-ready", timeout=30)
        check_equal(rig.signin_lines(shell), [HANDOFF], "the start-up line")
        calls = [(r["name"], r["method"]) for r in rig.api_requests()]
        check_equal(calls, [("refresh", "POST"), ("ticket", "POST"), ("session", "GET")], "calls in order")
        refresh, ticket, session = rig.api_requests()
        check_equal(json.loads(refresh["body"]), {"refreshToken": "rt-initial-000001"}, "refresh body")
        check_equal(json.loads(ticket["body"]), {"panel": "quba-desktop"}, "ticket body")
        check_equal(ticket["headers"].get("Authorization"), "Bearer acc-renewed-1", "minted with the renewed token")
        check_equal(session["query"], "ticket=tkt%2F%2Bhandoff%3D000001&next=%2Fapp%2Fmirvals%3Fstandalone%3D1%26sv%3D1.0.0.15",
                    "the hand-off address")
        first_page = [r for r in e2e.standin_requests() if r["method"] == "GET" and not r["path"].startswith("/__")]
        check_equal(first_page[0]["path"], "/api/sso/session", "the main window's first page")
        check_equal(got["globals"][0], rig.PANEL_URL, "the page sees the start address, not the hand-off")
        check(any("kelvo_session=tkt/+handoff=000001" in load["cookie"] for load in rig.panel_loads()),
              "the panel page arrives signed in: %r" % rig.panel_loads())
        stored = rig.keyring_record()
        check_equal((stored["v"], stored["user_id"], stored["refresh_token"]), (1, "user-7", "rt-rotated-000002"),
                    "the keyring holds the rotated token")
        check(abs(stored["updated_at"] - started_ms) < 60000, "updated_at in ms: %r" % stored["updated_at"])
        check(not os.path.exists(rig.lock_path()), "lock released")
        check("tkt/+handoff" not in shell.stderr_text() and "acc-renewed" not in shell.stderr_text(),
              "no ticket or token in the output")


def test_outcomes_that_leave_the_page_to_sign_in():
    valid = rig.record(refresh_token="rt-initial-000001")
    renewed = {"json": {"token": "acc-1", "refreshToken": "rt-rotated-000002"}}
    cases = [
        # (name, stored, script, outcome, what the keyring holds afterwards)
        ("no record", None, {}, "no-record", None),
        ("invalid record", '{"v":1}', {}, "no-record", '{"v":1}'),
        ("refresh refused", valid, {"refresh": {"status": 401, "json": {"token": "x", "refreshToken": "y"}}},
         "refused", None),
        ("refresh 500", valid, {"refresh": {"status": 500}}, "offline", "rt-initial-000001"),
        ("refresh without a new token", valid, {"refresh": {"json": {"token": "acc-1"}}}, "offline",
         "rt-initial-000001"),
        ("renewed token unusable", valid, {"refresh": {"json": {"token": "a", "refreshToken": "short"}}},
         "no-vault", "rt-initial-000001"),
        ("mint refused", valid, {"refresh": renewed, "ticket": {"status": 403}}, "refused", None),
        ("mint fails", valid, {"refresh": renewed, "ticket": {"status": 502}}, "offline", "rt-rotated-000002"),
        ("mint's ticket too short", valid, {"refresh": renewed, "ticket": {"json": {"ticket": "x" * 15}}},
         "offline", "rt-rotated-000002"),
    ]
    for name, stored, script, outcome, after in cases:
        fresh()
        if stored is not None:
            rig.keyring_store(stored)
        rig.script(**script)
        with started() as shell:
            got = e2e.wait_result("panel-ready", timeout=30)
            check_equal(rig.signin_lines(shell), [OUTCOME % outcome], name)
            check_equal(got["globals"][0], rig.PANEL_URL, name + ": the start address opens")
            check_equal([r["name"] for r in rig.api_requests("session")], [], name + ": no hand-off")
        secret = rig.keyring_lookup()
        if after is None:
            check(secret is None, "%s: the record is deleted: %r" % (name, secret))
        elif after.startswith("{"):
            check_equal(secret, after.encode(), name + ": left as it was")
        else:
            check_equal(json.loads(secret)["refresh_token"], after, name + ": refresh token kept")


def test_a_held_lock_means_busy():
    fresh()
    rig.keyring_store(rig.record())
    rig.plant_lock(0)
    start = time.monotonic()
    with started() as shell:
        took = time.monotonic() - start
        check_equal(rig.signin_lines(shell), [OUTCOME % "busy"], "outcome")
        check(3.0 <= took <= 5.5, "waited the lock's 3 s: %.1f s" % took)
        e2e.wait_result("panel-ready", timeout=30)
        check_equal(rig.api_requests(), [], "no call made without the lock")
    rig.remove_lock()


def test_another_applications_sign_out_reaches_the_running_shell():
    fresh()
    driver = rig.Driver()
    with started(rig.DRIVER_URL) as shell:
        check_equal(driver.loaded()["cookie"], "", "first load")
        check_equal(driver.set_cookie("session", "s1"), "session=s1", "a session cookie")
        time.sleep(2)
        check(ELSEWHERE not in shell.stderr_text(), "sign-outs from before the start are not news")
        rc, out, _, _ = rig.cli("--kelvo-signout", env={"DISPLAY": None})
        signed_out = time.monotonic()
        check_equal((rc, out), (0, "shared sign-in: signed out (no record)\n"), "sign-out in a second process")
        shell.wait_output(ELSEWHERE.replace("[", r"\[").replace("]", r"\]"), timeout=3)
        reloaded = driver.loaded(timeout=5)
        took = time.monotonic() - signed_out
        check_equal(reloaded["cookie"], "", "the reload comes without the cookie")
        check_equal(reloaded["href"], rig.DRIVER_URL, "the start address is reloaded")
        print("  sign-out to reload: %.2f s" % took, flush=True)
        check(took <= 2.2, "noticed within about 1.5 s: %.2f s" % took)
        time.sleep(1.7)
        check_equal(shell.stderr_text().count("signed out elsewhere"), 1, "one reaction per sign-out")


def test_focus_gained_checks_at_once():
    fresh()
    driver = rig.Driver()
    other = e2e.Program(["xlogo"], name="xlogo")
    with started(rig.DRIVER_URL) as shell:
        driver.loaded()
        shell.wait_output(r"splash: closed", timeout=12)
        main = e2e.wait_for_window(pid=shell.pid, title="Mirvals", timeout=15)
        logo = e2e.wait_for_window(title="xlogo", timeout=10)
        latencies = []
        for attempt in range(3):
            subprocess.run(["wmctrl", "-i", "-a", hex(logo)], check=True)
            e2e.wait_until(lambda: e2e.active_window() == logo, timeout=5, message="the other window has focus")
            seen = shell.stderr_text().count("signed out elsewhere")
            # Another application's sign-out, as the marker shows it.
            with open(os.path.join(rig.signin_dir(), "signed-out-at"), "w") as f:
                f.write("%d\n" % (time.time() * 1000 + attempt))
            start = time.monotonic()
            subprocess.run(["wmctrl", "-i", "-a", hex(main)], check=True)
            e2e.wait_until(lambda: shell.stderr_text().count("signed out elsewhere") > seen, timeout=3,
                           message="a reaction")
            latencies.append(time.monotonic() - start)
            time.sleep(1.6)  # let any watcher tick pass
        print("  focus to reaction: %s s" % ", ".join("%.3f" % t for t in latencies), flush=True)
        # The watcher alone would answer somewhere in 0 to 1.5 s.
        check(all(t < 0.3 for t in latencies), "checked on focus: %s" % ["%.2f" % t for t in latencies])
    other.terminate()


def test_switched_off_there_is_no_watcher():
    fresh()
    rig.keyring_store(rig.record())
    with started(rig.DRIVER_URL, env={"KELVO_SHARED_SIGNIN": " 0 "}) as shell:
        rig.Driver().loaded()
        check_equal(rig.signin_lines(shell), ["[kelvo-signin] start: off"], "start-up line")
        check_equal(rig.api_requests(), [], "no call")
        rc, _, _, _ = rig.cli("--kelvo-signout", env={"DISPLAY": None})
        check_equal(rc, 0, "sign-out elsewhere")
        time.sleep(2)
        check_equal(rig.signin_lines(shell), ["[kelvo-signin] start: off"], "no reaction")


if __name__ == "__main__":
    e2e.run_cases([test_a_valid_record_hands_the_session_to_the_page, test_outcomes_that_leave_the_page_to_sign_in,
                   test_a_held_lock_means_busy, test_another_applications_sign_out_reaches_the_running_shell,
                   test_focus_gained_checks_at_once, test_switched_off_there_is_no_watcher])
