"""The shell's sign-in switches against a real Secret Service, the platform
stand-in and the sign-in folder: "--kelvo-signin-state" and
"--kelvo-signout", with their lines and exit statuses, with and without a
record, with damaged records, with no session bus and with a locked keyring
(last: the rig cannot unlock it again). Every run has no display, which
proves the switches need none."""
import json
import os
import time

import signin_rig as rig
from signin_rig import e2e
from e2e import check, check_equal

NO_DISPLAY = {"DISPLAY": None}
STATE_IN = "shared sign-in: signed in\n"
STATE_OUT = "shared sign-in: signed out\n"


def fresh():
    rig.keyring_clear()
    rig.remove_lock()
    rig.script(reset=True)


def state():
    rc, out, err, _ = rig.cli("--kelvo-signin-state", env=NO_DISPLAY)
    check_equal((rc, err), (0, ""), "state query exit status and stderr")
    return out


def test_state_reads_records_strictly():
    fresh()
    check_equal(state(), STATE_OUT, "no item in the keyring")
    token = "rt-" + "a" * 20
    cases = [
        (rig.record(refresh_token=token), STATE_IN),
        ('{"updated_at":-5,"refresh_token":"%s","user_id":"u","v":1,"other":{"x":[1]}}' % token, STATE_IN),
        (' {"v":1,"user_id":"u","refresh_token":"%s","updated_at":0}\n' % token, STATE_IN),
        ('{"v":2,"user_id":"u","refresh_token":"%s","updated_at":0}' % token, STATE_OUT),
        ('{"v":1,"user_id":"u","refresh_token":"%s","updated_at":1.5}' % token, STATE_OUT),
        ('{"v":1,"user_id":"u","user_id":"u","refresh_token":"%s","updated_at":0}' % token, STATE_OUT),
        ('{"v":1,"user_id":"u","refresh_token":"%s","updated_at":0}x' % token, STATE_OUT),
        ('{"v":1,"user_id":"u","refresh_token":"short","updated_at":0}', STATE_OUT),
        ('{"v":1,"user_id":"u","refresh_token":"%s","updated_at":0}' % (token + " "), STATE_OUT),
        (b'{"v":1,"user_id":"u\xff","refresh_token":"' + token.encode() + b'","updated_at":0}', STATE_OUT),
        ("", STATE_OUT),
    ]
    for secret, expected in cases:
        rig.keyring_store(secret)
        check_equal(state(), expected, "state for the stored text %r" % (secret,))
    # A damaged record is never repaired or removed by reading it.
    check_equal(rig.keyring_lookup(), b"", "the last stored text is still there")


def test_signout_with_a_record_revokes_it_and_raises_the_marker():
    fresh()
    rig.keyring_store(rig.record(refresh_token="rt-to-revoke-0001"))
    before = rig.marker()
    started_ms = time.time() * 1000
    rc, out, err, _ = rig.cli("--kelvo-signout", env=NO_DISPLAY)
    check_equal((rc, out, err), (0, "shared sign-in: signed out (record removed)\n", ""), "sign-out")
    check(rig.keyring_lookup() is None, "the item is gone from the keyring")
    after = rig.marker()
    check(after > before and after >= started_ms - 1000, "marker raised to now in ms: %d -> %d" % (before, after))
    check_equal(oct(os.stat(rig.signin_dir()).st_mode & 0o777), "0o700", "sign-in folder mode")
    check(not os.path.exists(rig.lock_path()), "lock released")
    logout = rig.api_requests("logout")
    check_equal(len(logout), 1, "one logout call")
    check_equal(json.loads(logout[0]["body"]), {"refreshToken": "rt-to-revoke-0001", "everywhere": True},
                "logout body")
    check_equal(logout[0]["headers"].get("User-Agent"), "KelvoDesktop-Signin/0.1.0", "user agent")
    check_equal(logout[0]["headers"].get("Content-Type"), "application/json", "content type")


def test_signout_without_a_valid_record_still_signs_everyone_out():
    for stored in (None, '{"v":2}'):
        fresh()
        if stored is not None:
            rig.keyring_store(stored)
        before = rig.marker()
        rc, out, err, _ = rig.cli("--kelvo-signout", env=NO_DISPLAY)
        check_equal((rc, out, err), (0, "shared sign-in: signed out (no record)\n", ""), "sign-out of %r" % stored)
        check(rig.keyring_lookup() is None, "an invalid entry is removed too")
        check(rig.marker() > before, "marker raised")
        check_equal(rig.api_requests("logout"), [], "nothing to revoke")


def test_switch_positions_and_precedence():
    fresh()
    rig.keyring_store(rig.record())
    rc, out, _, _ = rig.cli("--kelvo-signout", "--kelvo-signin-state", env=NO_DISPLAY)
    check_equal((rc, out), (0, STATE_IN), "both switches: the state query wins")
    check(rig.keyring_lookup() is not None, "nothing signed out")
    rc, out, _, _ = rig.cli("https://app.kelvo.io/x", "y", "--kelvo-signout", env=NO_DISPLAY)
    check_equal((rc, out), (0, "shared sign-in: signed out (record removed)\n"), "switch as the third argument")
    rc, out, _, _ = rig.cli("--kelvo-signout", env=NO_DISPLAY)
    check_equal((rc, out), (0, "shared sign-in: signed out (no record)\n"), "switch as the first argument")


def test_an_unreachable_platform_does_not_stop_the_signout():
    fresh()
    rig.keyring_store(rig.record())
    rig.script(logout={"status": 500, "json": {"error": "down"}})
    rc, out, _, took = rig.cli("--kelvo-signout", env=NO_DISPLAY)
    check_equal((rc, out), (0, "shared sign-in: signed out (record removed)\n"), "sign-out past a 500")
    rig.keyring_store(rig.record())
    rig.script(logout={"hang": 12})
    rc, out, _, took = rig.cli("--kelvo-signout", env=NO_DISPLAY)
    check_equal((rc, out), (0, "shared sign-in: signed out (record removed)\n"), "sign-out past a silent platform")
    check(7.8 <= took <= 10, "waited out the answer time-out (8 s), not more: %.1f s" % took)
    check(rig.keyring_lookup() is None, "record deleted")


def test_no_session_bus_is_a_failure_not_an_empty_keyring():
    fresh()
    rig.keyring_store(rig.record())
    before = rig.marker()
    dead = {"DISPLAY": None, "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
    rc, out, err, _ = rig.cli("--kelvo-signin-state", env=dead)
    check_equal((rc, out), (0, STATE_OUT), "state without a bus")
    rc, out, err, took = rig.cli("--kelvo-signout", env=dead)
    check_equal((rc, out, err), (2, "", "shared sign-in: sign-out failed (no-vault)\n"), "sign-out without a bus")
    check(took < 5, "no wait for a bus: %.1f s" % took)
    check_equal(rig.marker(), before, "marker not raised")
    check(rig.keyring_lookup() is not None, "record untouched")
    check_equal(rig.api_requests("logout"), [], "nothing revoked")


def test_a_locked_keyring_is_a_failure_and_never_prompts():
    fresh()
    rig.keyring_store(rig.record())
    before = rig.marker()
    rig.lock_keyring()
    # The rig has a display: a prompt would hang these runs.
    rc, out, err, took = rig.cli("--kelvo-signin-state", timeout=15)
    check_equal((rc, out), (0, STATE_OUT), "state with a locked keyring")
    check(took < 3, "answered at once: %.1f s" % took)
    rc, out, err, took = rig.cli("--kelvo-signout", timeout=15)
    check_equal((rc, out, err), (2, "", "shared sign-in: sign-out failed (no-vault)\n"), "sign-out, locked keyring")
    check(took < 3, "answered at once: %.1f s" % took)
    check_equal(rig.marker(), before, "marker not raised: a locked keyring is not an empty one")
    check_equal(rig.api_requests("logout"), [], "nothing revoked")


if __name__ == "__main__":
    e2e.run_cases([test_state_reads_records_strictly, test_signout_with_a_record_revokes_it_and_raises_the_marker,
                   test_signout_without_a_valid_record_still_signs_everyone_out, test_switch_positions_and_precedence,
                   test_an_unreachable_platform_does_not_stop_the_signout,
                   test_no_session_bus_is_a_failure_not_an_empty_keyring,
                   test_a_locked_keyring_is_a_failure_and_never_prompts])
