"""A page whose web process ends comes back: the shell loads the view's
address again in a new web process, the page announces itself as a new
document and its calls pass; a process that ends again soon after such a
reload is followed by a pause, not a hot loop. The page is the sign-in
driver (signin-driver.html), which posts "load-main" on every load."""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from signin_rig import DRIVER_URL, Driver  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

MIRVALS = os.path.join(BUILD_DIR, "src", "kelvo-mirvals")
MONITOR = os.path.join(BUILD_DIR, "src", "kelvo-system-monitor")
ENV = {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": None, "KELVO_SHARED_SIGNIN": "0"}


def web_processes(shell):
    return [pid for pid, fields in e2e.children(shell.pid)
            if fields[0] != "Z" and _program(pid) == "WebKitWebProcess"]


def _program(pid):
    # The kernel's name is cut at 15 bytes; the command line has it whole.
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode())
    except OSError:
        return ""


def start(program):
    e2e.clear_results("load-main")
    shell = e2e.Program([program, DRIVER_URL], env=ENV)
    driver = Driver()
    first = driver.loaded(timeout=60)
    check_equal(first["href"], DRIVER_URL, "the first page")
    e2e.wait_until(lambda: web_processes(shell), timeout=10, message="the shell has a web process")
    return shell, driver


def came_back(driver, ended_at, what, within):
    """Waits for the next load of the page after its process ended at
    `ended_at` (time.time()); returns the seconds it took."""
    got = driver.loaded(timeout=within + 5)
    took = got["at"] / 1000 - ended_at
    check(took <= within, "%s: the page loaded again within %.1f s (took %.1f s)" % (what, within, took))
    check_equal(got["href"], DRIVER_URL, "%s: the address loaded again" % what)
    return took


def test_a_killed_web_process_brings_the_page_back_and_a_quick_second_end_waits():
    shell, driver = start(MIRVALS)
    # Every web process the shell has: the main view's is among them.
    before = web_processes(shell)
    ended = time.time()
    for pid in before:
        os.kill(pid, signal.SIGKILL)
    came_back(driver, ended, "after the first end", 5)
    check_equal(driver.call("kelvo_app_ready")["ok"], None, "a call of the page that came back")
    check(not set(web_processes(shell)) & set(before), "the page runs in a new web process")

    # Ended again within 10 s of that reload: the next load waits 5 s.
    again = web_processes(shell)
    ended = time.time()
    for pid in again:
        os.kill(pid, signal.SIGKILL)
    took = came_back(driver, ended, "after an end soon after the reload", 10)
    check(took >= 4.5, "a second end soon after the reload waits before loading again: %.1f s" % took)
    check_equal(driver.call("kelvo_app_ready")["ok"], None, "a call after the paused reload")
    check(shell.running, "the shell runs on")
    e2e.wait_until(lambda: not e2e.zombie_children(shell.pid), timeout=5,
                   message=lambda: "no zombie children: %s" % e2e.zombie_children(shell.pid))
    shell.terminate()


def test_the_page_ends_its_own_process_through_sysmon_kill():
    shell, driver = start(MONITOR)
    before = web_processes(shell)
    listing = driver.call("sysmon_processes")["ok"]
    listed = {p["pid"] for p in listing["processes"]}
    check(set(before) <= listed, "the web processes are listed: %s of %s" % (before, sorted(listed)))
    # The answer never comes: the process that would take it is gone. The
    # step is queued without waiting for it.
    ended = time.time()
    for pid in before:
        driver._push({"command": "sysmon_kill", "args": {"pid": pid}})
    came_back(driver, ended, "after sysmon_kill", 5)
    got = driver.call("sysmon_processes")
    check("ok" in got, "a system-monitor call of the page that came back: %s" % got)
    check(not set(web_processes(shell)) & set(before), "the page runs in a new web process")
    shell.terminate()


if __name__ == "__main__":
    e2e.run_cases([test_a_killed_web_process_brings_the_page_back_and_a_quick_second_end_waits,
                   test_the_page_ends_its_own_process_through_sysmon_kill])
