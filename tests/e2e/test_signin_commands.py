"""The five sign-in commands, called by a page of the real shell through the
real command channel, against the keyring, the sign-in folder and the
scripted platform stand-in: their answers, their errors and what they send."""
import json
import os
import time

import signin_rig as rig
from signin_rig import e2e
from e2e import check, check_equal

KEPT = rig.record(user_id="kept-user", refresh_token="rt-kept-record-01")


ELSEWHERE = "[kelvo-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall"


def fresh():
    rig.keyring_clear()
    rig.remove_lock()
    rig.script(reset=True)


def lines_since(shell, mark):
    return rig.signin_lines(shell)[mark:]


def answer(outcome):
    """The part of a step's outcome that the command decided."""
    return {"ok": outcome["ok"]} if "ok" in outcome else {"error": outcome["error"]}


def case_state(shell, page):
    fresh()
    check_equal(answer(page.call("kelvo_signin_state")), {"ok": {"signed_in": False}}, "empty keyring")
    rig.keyring_store(KEPT)
    got = page.call("kelvo_signin_state")
    check_equal(answer(got), {"ok": {"signed_in": True}}, "valid record")
    print("  kelvo_signin_state round trip: %.1f ms" % got["ms"], flush=True)
    rig.keyring_store('{"v":1,"user_id":"u"}')
    check_equal(answer(page.call("kelvo_signin_state")), {"ok": {"signed_in": False}}, "invalid record")


def case_mint(shell, page):
    fresh()
    mark = len(rig.signin_lines(shell))
    check_equal(answer(page.call("kelvo_signin_mint", {"access": "  page token  "})), {"ok": True}, "mint")
    check_equal(lines_since(shell, mark), ["[kelvo-signin] mint: shared record written"], "mint's line")
    ticket, redeem = rig.api_requests()
    check_equal(ticket["headers"].get("Authorization"), "Bearer   page token  ", "the token as the page gave it")
    check_equal(ticket["headers"].get("User-Agent"), "KelvoDesktop-Signin/0.1.0", "user agent")
    check_equal(ticket["headers"].get("Content-Type"), "application/json", "content type")
    check_equal(json.loads(ticket["body"]), {"panel": "quba-desktop"}, "mint body")
    minted = json.loads(redeem["body"])
    check_equal(list(minted), ["ticket"], "redeem body")
    stored = rig.keyring_record()
    check_equal(list(stored), ["v", "user_id", "refresh_token", "updated_at"], "record keys in order")
    check_equal((stored["v"], stored["user_id"]), (1, "user-1"), "the redeemed user")
    check(stored["refresh_token"].startswith("rt-"), "the redeemed refresh token: %r" % stored)
    check(abs(stored["updated_at"] - time.time() * 1000) < 60000, "updated_at in ms")
    check(not os.path.exists(rig.lock_path()), "lock released")


def case_mint_failures(shell, page):
    hang = {"hang": 12}
    stall = {"stall": 12, "json": {"ticket": "0123456789abcdef0123"}}
    good_ticket = {"json": {"ticket": "0123456789abcdef"}}
    cases = [
        # (name, access, script, error, least seconds, most seconds)
        ("only spaces", " \t ", {}, "bad-token", 0, 1),
        ("a line feed in the token", "a\nb", {}, "unavailable", 0, 1),
        ("401", "t", {"ticket": {"status": 401, "json": {"ticket": "0123456789abcdef"}}}, "refused", 0, 2),
        ("403", "t", {"ticket": {"status": 403}}, "refused", 0, 2),
        ("500", "t", {"ticket": {"status": 500}}, "unavailable", 0, 2),
        ("redirect", "t", {"ticket": {"status": 302, "headers": {"Location": "https://app.kelvo.io/api/sso/ticket2"}}},
         "unavailable", 0, 2),
        ("204", "t", {"ticket": {"status": 204}}, "bad-reply", 0, 2),
        ("not JSON", "t", {"ticket": {"raw": "<html>"}}, "bad-reply", 0, 2),
        ("an array", "t", {"ticket": {"json": [{"ticket": "0123456789abcdef"}]}}, "bad-reply", 0, 2),
        ("15-byte ticket", "t", {"ticket": {"json": {"ticket": "0123456789abcde"}}}, "bad-reply", 0, 2),
        ("number as ticket", "t", {"ticket": {"json": {"ticket": 1234567890123456}}}, "bad-reply", 0, 2),
        ("16-byte ticket, redeem refused", "t", {"ticket": good_ticket, "client_session": {"status": 401}},
         "refused", 0, 2),
        ("empty user id", "t", {"ticket": good_ticket,
                                "client_session": {"json": {"user": {"id": ""}, "token": "t", "refreshToken": "r"}}},
         "bad-reply", 0, 2),
        ("user id breaks the record's rules", "t",
         {"ticket": good_ticket, "client_session": {"json": {"user": {"id": "a.b"}, "token": "t",
                                                             "refreshToken": "rt-redeemed-00001"}}},
         "no-vault", 0, 2),
        ("refresh token too short", "t", {"ticket": good_ticket, "client_session": {
            "json": {"user": {"id": "u"}, "token": "", "refreshToken": "short"}}}, "no-vault", 0, 2),
        ("a server that never answers", "t", {"ticket": hang}, "unavailable", 7.8, 9.5),
        ("a body that stalls", "t", {"ticket": stall}, "bad-reply", 7.8, 9.5),
        ("a redeem that never answers", "t", {"ticket": good_ticket, "client_session": hang}, "unavailable", 7.8, 9.5),
    ]
    for name, access, script, error, least, most in cases:
        fresh()
        rig.keyring_store(KEPT)
        rig.script(**script)
        mark = len(rig.signin_lines(shell))
        start = time.monotonic()
        got = page.call("kelvo_signin_mint", {"access": access}, timeout=30)
        took = time.monotonic() - start
        check_equal(answer(got), {"error": error}, name)
        check(least <= took <= most, "%s: answered after %.1f s" % (name, took))
        check_equal(lines_since(shell, mark), ["[kelvo-signin] mint: " + error], name + ": its line")
        check_equal(rig.keyring_lookup(), KEPT.encode(), name + ": the record is left as it was")
        if error == "bad-token" or name.startswith("a line feed"):
            check_equal(rig.api_requests(), [], name + ": nothing sent")
        if name == "redirect":
            check_equal([r["name"] for r in rig.api_requests()], ["ticket"], "the redirect is not followed")
    # bad-token takes no lock: a held one does not make it busy.
    rig.plant_lock(0)
    check_equal(answer(page.call("kelvo_signin_mint", {"access": ""})), {"error": "bad-token"}, "no lock taken")
    rig.remove_lock()


def case_share(shell, page):
    fresh()
    rig.script(client_session={"json": {"user": {"id": "user-3"}, "token": "t", "refreshToken": "rt-shared-000001"}})
    mark = len(rig.signin_lines(shell))
    check_equal(answer(page.call("kelvo_signin_share", {"ticket": " handed-over-ticket "})), {"ok": True}, "adopt")
    check_equal(lines_since(shell, mark), ["[kelvo-signin] adopt: shared record written"], "adopt's line")
    check_equal(json.loads(rig.api_requests("client-session")[0]["body"]), {"ticket": " handed-over-ticket "},
                "the ticket as the page gave it")
    check_equal(rig.api_requests("ticket"), [], "adopting mints nothing")
    check_equal(rig.keyring_record()["refresh_token"], "rt-shared-000001", "the adopted session is stored")
    for ticket, script, error in [("\u3000 ", {}, "bad-ticket"), ("t", {"client_session": {"status": 403}}, "refused"),
                                  ("t", {"client_session": {"status": 503}}, "unavailable"),
                                  ("t", {"client_session": {"json": {"user": {"id": 5}}}}, "bad-reply")]:
        rig.keyring_store(KEPT)
        rig.script(reset=True, **script)
        mark = len(rig.signin_lines(shell))
        check_equal(answer(page.call("kelvo_signin_share", {"ticket": ticket})), {"error": error}, "adopt: " + error)
        check_equal(lines_since(shell, mark), ["[kelvo-signin] adopt: " + error], "adopt's line for " + error)
        check_equal(rig.keyring_lookup(), KEPT.encode(), "record kept after " + error)


def case_argument_errors(shell, page):
    fresh()
    check_equal(answer(page.call("kelvo_signin_mint", {})),
                {"error": "invalid args `access` for command `kelvo_signin_mint`: "
                          "command kelvo_signin_mint missing required key access"}, "no access")
    check_equal(answer(page.call("kelvo_signin_share", {"ticket": 7})),
                {"error": "invalid args `ticket` for command `kelvo_signin_share`: "
                          "invalid type: integer `7`, expected a string"}, "a number as ticket")
    check_equal(rig.api_requests(), [], "nothing sent")


def case_forget(shell, page):
    fresh()
    rig.keyring_store(rig.record(refresh_token="rt-forget-me-0001"))
    before = rig.marker()
    mark = len(rig.signin_lines(shell))
    check_equal(answer(page.call("kelvo_signin_forget")), {"ok": True}, "forget with a record")
    check(rig.keyring_lookup() is None, "record removed")
    check(rig.marker() > before, "marker raised")
    check_equal(json.loads(rig.api_requests("logout")[0]["body"]), {"refreshToken": "rt-forget-me-0001",
                                                                    "everywhere": True}, "revoked")
    # Unlike forget-here, this sign-out is news to this shell's watcher as
    # well: every application signs out, this one included.
    check_equal(page.loaded(timeout=5)["cookie"], "", "the watcher reloads the page")
    check_equal(answer(page.call("kelvo_signin_forget")), {"ok": False}, "forget without a record")
    page.loaded(timeout=5)
    check_equal(lines_since(shell, mark), [
        "[kelvo-signin] forget: record removed", ELSEWHERE, "[kelvo-signin] forget: no record", ELSEWHERE],
        "forget's lines")


def case_busy(shell, page):
    fresh()
    rig.keyring_store(KEPT)
    page.set_cookie("keep", "me")
    rig.plant_lock(0)
    for command, args in [("kelvo_signin_mint", {"access": "t"}), ("kelvo_signin_share", {"ticket": "t"}),
                          ("kelvo_signin_forget", {}), ("kelvo_signin_forget_here", {})]:
        start = time.monotonic()
        got = page.call(command, args)
        took = time.monotonic() - start
        check_equal(answer(got), {"error": "busy"}, command)
        check(3.0 <= took <= 4.5, "%s waited the lock's 3 s: %.1f s" % (command, took))
    check_equal(rig.api_requests(), [], "nothing sent without the lock")
    check_equal(rig.keyring_lookup(), KEPT.encode(), "record kept")
    check_equal(page.cookie(), "keep=me", "a busy forget-here leaves the page and its data alone")
    rig.remove_lock()


def case_slow_calls_do_not_hold_up_the_page(shell, page):
    fresh()
    rig.script(ticket={"hang": 12})
    got = page.run({"both": [{"command": "kelvo_signin_mint", "args": {"access": "t"}},
                             {"command": "kelvo_signin_state"}], "delay": 500}, timeout=30)
    slow, quick = got["both"]
    check_equal(answer(slow), {"error": "unavailable"}, "the slow mint")
    check_equal(answer(quick), {"ok": {"signed_in": False}}, "the state query meanwhile")
    check(quick["ms"] < 500 and slow["ms"] > 7500, "state answered in %.0f ms while mint took %.0f ms"
          % (quick["ms"], slow["ms"]))


def case_other_pages_get_no(shell, page):
    fresh()
    rig.keyring_store(KEPT)
    for host in ("globe.kelvo.io", "deep.sub.kelvo.io"):
        address = "https://%s/signin-driver.html?driver=main" % host
        check_equal(page.navigate(address)["href"], address, "the main window shows " + host)
        for command, args in [("kelvo_signin_state", {}), ("kelvo_signin_mint", {"access": "t"}),
                              ("kelvo_signin_share", {"ticket": "t"}), ("kelvo_signin_forget_here", {})]:
            check_equal(answer(page.call(command, args)), {"error": "no"}, "%s on %s" % (command, host))
    check_equal(rig.api_requests(), [], "nothing sent")
    check_equal(rig.keyring_lookup(), KEPT.encode(), "nothing signed out by the refused calls")
    check_equal(answer(page.call("kelvo_signin_forget")), {"ok": True}, "forget signs out from any page")
    check(rig.keyring_lookup() is None, "signed out")
    check_equal(page.loaded(timeout=5)["href"], rig.DRIVER_URL, "the watcher brings back the start address")


def case_forget_here(shell, page):
    fresh()
    rig.keyring_store(KEPT)
    page.set_cookie("session", "s1")
    e2e.clear_results("panel-ready")
    mark = len(rig.signin_lines(shell))
    page.call("kelvo_signin_forget_here", timeout=30)
    e2e.wait_result("panel-ready", timeout=20)
    check_equal(lines_since(shell, mark), ["[kelvo-signin] forget: record removed",
                                           "[kelvo-signin] forget: this app clears its cookies now"], "lines")
    check(rig.keyring_lookup() is None, "signed out")
    check_equal(rig.panel_loads()[-1]["cookie"], "", "the panel page comes back without the cookie")
    time.sleep(2)
    check(ELSEWHERE not in lines_since(shell, mark), "its own sign-out is no news to the watcher")


def with_shell(cases, env=None):
    """Runs the cases in one shell showing the driver page."""
    def run():
        fresh()
        e2e.clear_results()
        page = rig.Driver()
        with rig.shell(rig.DRIVER_URL, env=env) as shell:
            page.loaded(timeout=30)
            for case in cases:
                print("  - " + case.__name__, flush=True)
                try:
                    case(shell, page)
                except Exception:
                    print("  the shell (%s) said:\n%s" % ("running" if shell.running else "ended: %s" % shell.returncode,
                                                         e2e._tail(shell.stderr_text(), 30)), flush=True)
                    for r in e2e.standin_requests()[-25:]:
                        print("   ", r, flush=True)
                    raise
    run.__name__ = "+".join(c.__name__ for c in cases)
    return run


def test_switched_off():
    fresh()
    e2e.clear_results()
    rig.keyring_store(KEPT)
    page = rig.Driver()
    with rig.shell(rig.DRIVER_URL, env={"KELVO_SHARED_SIGNIN": "0"}) as shell:
        page.loaded(timeout=30)
        page.set_cookie("session", "s1")
        check_equal(answer(page.call("kelvo_signin_state")), {"ok": {"signed_in": False}}, "state")
        check_equal(answer(page.call("kelvo_signin_mint", {"access": "t"})), {"ok": False}, "mint")
        check_equal(answer(page.call("kelvo_signin_share", {"ticket": "t"})), {"ok": False}, "share")
        check_equal(answer(page.call("kelvo_signin_forget")), {"ok": False}, "forget")
        check_equal(rig.api_requests(), [], "nothing sent")
        check_equal(rig.keyring_lookup(), KEPT.encode(), "record untouched")
        e2e.clear_results("panel-ready")
        page.call("kelvo_signin_forget_here", timeout=30)
        e2e.wait_result("panel-ready", timeout=20)
        check_equal(rig.panel_loads()[-1]["cookie"], "", "forget-here still clears and reloads")
        check_equal(rig.keyring_lookup(), KEPT.encode(), "and still signs nothing out")
        check_equal(rig.signin_lines(shell), ["[kelvo-signin] start: off",
                                              "[kelvo-signin] forget: this app clears its cookies now"], "lines")


if __name__ == "__main__":
    e2e.run_cases([
        with_shell([case_state, case_mint, case_mint_failures, case_share, case_argument_errors, case_forget,
                    case_busy, case_slow_calls_do_not_hold_up_the_page, case_other_pages_get_no, case_forget_here]),
        test_switched_off,
    ])
