"""The device lock between processes: two that race for it, a lock left by a
process that is gone (fresh, then stale), a holder that keeps it past 20 s
while alive, and a sign-in folder that is a link."""
import os
import time

import signin_rig as rig
from signin_rig import e2e
from e2e import check, check_equal

NO_DISPLAY = {"DISPLAY": None}
BUSY = (2, "", "shared sign-in: sign-out failed (busy)\n")


def holder(hold_ms):
    return e2e.Program([rig.LOCK_HOLDER, str(hold_ms)], name="signin_lock")


def held_after(program, timeout=10):
    return int(program.wait_output(r"held (\d+)", timeout=timeout, stream="stdout").group(1))


def signout():
    rc, out, err, took = rig.cli("--kelvo-signout", env=NO_DISPLAY)
    return (rc, out, err), took


def test_two_processes_racing_take_turns():
    rig.remove_lock()
    first, second = holder(1000), holder(1000)
    waits = sorted([held_after(first), held_after(second)])
    check(waits[0] < 300, "one takes the lock at once: %s" % waits)
    check(950 <= waits[1] <= 1600, "the other polls until it is released: %s" % waits)
    check_equal((first.wait(5), second.wait(5)), (0, 0), "both end well")
    check(not os.path.exists(rig.lock_path()), "nothing left behind")


def test_a_lock_left_by_a_gone_process():
    rig.keyring_clear()
    taken = (0, "shared sign-in: signed out (no record)\n", "")
    # A lock turns stale while one waits for it: 19 s old, it is taken
    # once it is past 20 s, about 1 s into the 3 s wait.
    cases = [(0, BUSY, 3.0, 3.7), (16, BUSY, 3.0, 3.7), (19, taken, 0.95, 1.6), (21, taken, 0, 0.8),
             (-3600, BUSY, 3.0, 3.7)]
    for age, expected, least, most in cases:
        rig.plant_lock(age)
        outcome, took = signout()
        check_equal(outcome, expected, "sign-out with a lock file %d s old" % age)
        check(least <= took <= most, "%d s old lock: answered after %.2f s" % (age, took))
        if expected == BUSY:
            check(os.path.exists(rig.lock_path()), "a lock that is not stale stays")
        rig.remove_lock()


def test_a_live_holder_keeps_its_lock_past_twenty_seconds():
    rig.remove_lock()
    rig.keyring_store(rig.record())
    live = holder(25000)
    held_after(live)
    time.sleep(21)
    outcome, took = signout()
    check_equal(outcome, BUSY, "sign-out while a live process has held the lock for 21 s")
    check(rig.keyring_lookup() is not None, "the record is untouched")
    check(live.running, "the holder goes on")
    live.wait(10)
    check("released" in live.stdout_text(), "the holder released its own lock: %r" % live.stdout_text())
    check(not os.path.exists(rig.lock_path()), "and left nothing behind")
    outcome, _ = signout()
    check_equal(outcome, (0, "shared sign-in: signed out (record removed)\n", ""), "sign-out once it is free")


def test_a_sign_in_folder_that_is_a_link_is_not_used():
    real = os.path.join(os.environ["E2E_WORLD"], "real-signin")
    link = os.path.join(os.environ["E2E_WORLD"], "link-signin")
    os.makedirs(real, exist_ok=True)
    os.symlink(real, link)
    rc, out, err, _ = rig.cli("--kelvo-signout", env={**NO_DISPLAY, "KELVO_SIGNIN_DIR": link})
    check_equal((rc, out, err), BUSY, "sign-out through a linked folder")
    check_equal(os.listdir(real), [], "nothing made in the folder it points to")


if __name__ == "__main__":
    e2e.run_cases([test_two_processes_racing_take_turns, test_a_lock_left_by_a_gone_process,
                   test_a_live_holder_keeps_its_lock_past_twenty_seconds, test_a_sign_in_folder_that_is_a_link_is_not_used])
