"""The programs the shell starts and does not wait for (here through
`sysmon_run` in the system-monitor build, whose line runs as
"setsid sh -c LINE"): they cost the shell no thread, each is reaped when it
ends, and in a world capped at a small number of tasks every start either
answers success and runs, or answers failure and started nothing.

The world is capped (E2E_TASK_LIMIT, set for this test); the capped case
lowers its cgroup's limit to a little above what the world uses once the
shell is idle, and puts it back afterwards."""
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from remote import Remote  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

MONITOR = os.path.join(BUILD_DIR, "src", "kelvo-system-monitor")
ENV = {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": None, "KELVO_SHARED_SIGNIN": "0"}
AGAIN = "Resource temporarily unavailable (os error 11)"


def sleeper_name(i):
    # Each sleeper's own length of sleep, so its process tells which start it was.
    return "600.%04d" % i


# Starts `count` sleepers one after the other, or until `give_up` starts
# have failed, and answers each start's outcome; with `end_them`, the page then finds the sleepers among the
# shell's children in the process list and ends them itself (no program needs starting for that, so it works
# at the task cap too) before it answers.
START_JS = """
const invoke = (name, args) => window.__WEBFRAME__.core.invoke(name, args);
const outcomes = [];
let failed = 0;
for (let i = 0; i < %(count)d && failed < %(give_up)d; i++) {
  const name = "600." + String(i).padStart(4, "0");
  try { await invoke("sysmon_run", { cmd: "exec sleep " + name }); outcomes.push("ok"); }
  catch (error) { outcomes.push(String(error)); failed++; }
}
const ended = [];
if (%(end_them)s) {
  // A moment for the test, which watches the process table, to see each.
  await new Promise((resolve) => setTimeout(resolve, 300));
  // The shell's children that are sleepers, also those still on their way
  // through setsid and sh.
  const listing = await invoke("sysmon_processes", {});
  for (const p of listing.processes) {
    if (p.ppid !== listing.self || !["sleep", "setsid", "sh"].includes(p.name)) continue;
    await invoke("sysmon_kill", { pid: p.pid });
    ended.push(p.pid);
  }
}
return { outcomes, ended };
"""


def start_js(count, end_them, give_up=None):
    return START_JS % {"count": count, "end_them": "true" if end_them else "false",
                       "give_up": count if give_up is None else give_up}


SLEEPER = re.compile(r"sleep (600\.\d{4})$")


def sleepers():
    """The world's sleepers, by name, also before their execs ("setsid sh -c
    exec sleep ...")."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                argv = f.read().split(b"\0")[:-1]
        except OSError:
            continue
        m = SLEEPER.search(b" ".join(argv).decode(errors="replace"))
        if m:
            found[m.group(1)] = int(name)
    return found


def threads(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def start_shell(session):
    remote = Remote(session)
    shell = e2e.Program([MONITOR, e2e.url("/bridge/remote.html?s=" + session)], env=ENV)
    remote.load(1, timeout=60)
    remote.ok("kelvo_app_ready")
    # One start and end first, so that whatever the shell sets up on first use
    # counts as idle.
    warm = remote.js(start_js(1, True), timeout=30)
    check(warm[0] == "ok" and warm[1]["outcomes"] == ["ok"] and len(warm[1]["ended"]) == 1,
          "a first start, then its end: %s" % (warm,))
    e2e.wait_until(lambda: not sleepers() and not e2e.zombie_children(shell.pid), timeout=5,
                   message="the first sleeper ended and was reaped")
    time.sleep(1)
    return shell, remote


def no_zombies_left(shell):
    e2e.wait_until(lambda: not e2e.zombie_children(shell.pid), timeout=5,
                   message=lambda: "no zombie children: %s" % e2e.zombie_children(shell.pid))


def end_sleepers():
    for pid in sleepers().values():
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def test_two_hundred_sleepers_cost_no_threads_and_leave_no_zombie():
    shell, remote = start_shell("sleepers")
    try:
        many_sleepers(shell, remote)
    finally:
        end_sleepers()


def many_sleepers(shell, remote):
    idle = threads(shell.pid)
    kind, got = remote.js(start_js(200, False), timeout=120)
    check_equal(kind, "ok", "the page's run")
    check_equal(got["outcomes"], ["ok"] * 200, "every start answered success")
    running = sleepers()
    check_equal(sorted(running), [sleeper_name(i) for i in range(200)], "every sleeper runs")
    check(all(e2e.stat_fields(pid)[1] == str(shell.pid) for pid in running.values()), "children of the shell")
    busy = threads(shell.pid)
    print("  threads of the shell: %d idle, %d with 200 sleepers" % (idle, busy), flush=True)
    check(busy <= idle + 4, "200 sleepers leave the shell's threads at most 4 above idle: %d -> %d" % (idle, busy))
    end_sleepers()
    e2e.wait_until(lambda: not sleepers(), timeout=5, message="the sleepers ended")
    no_zombies_left(shell)
    check(shell.running, "the shell runs on")
    shell.terminate()


def test_at_the_task_cap_a_start_either_runs_or_started_nothing():
    cgroup = os.environ.get("E2E_TASK_CGROUP")
    check(cgroup, "the world has a task cap (E2E_TASK_LIMIT)")
    shell, remote = start_shell("capped")
    limit_file = os.path.join(cgroup, "pids.max")
    with open(limit_file) as f:
        world_limit = f.read().strip()
    with open(os.path.join(cgroup, "pids.current")) as f:
        in_use = int(f.read())
    headroom = 40
    with open(limit_file, "w") as f:
        f.write(str(in_use + headroom))
    try:
        # More starts than the cap leaves room for; a few failures are enough,
        # and the world is not kept at its cap longer than that.
        count, give_up = headroom * 2, 8
        seen = {}
        remote._step({"js": start_js(count, True, give_up)}, None)
        # Watched from here meanwhile: a start answered as failed must never
        # have had a process, even for a moment.
        name = "capped-%d" % remote.steps
        deadline = time.monotonic() + 120
        while not os.path.exists(e2e.result_path(name)) and time.monotonic() < deadline:
            seen.update(sleepers())
            time.sleep(0.01)
        answer = e2e.wait_result(name, timeout=5)
    finally:
        with open(limit_file, "w") as f:
            f.write(world_limit)
    check("ok" in answer, "the page's run: %s" % answer)
    outcomes, ended = answer["ok"]["outcomes"], answer["ok"]["ended"]
    check(len(outcomes) <= count and outcomes.count("ok") + give_up >= len(outcomes),
          "an answer for every start: %s" % outcomes)
    started = [i for i, o in enumerate(outcomes) if o == "ok"]
    refused = [i for i, o in enumerate(outcomes) if o != "ok"]
    print("  at a cap of %d tasks (%d in use): %d starts ran, %d answered failure"
          % (in_use + headroom, in_use, len(started), len(refused)), flush=True)
    check(started and refused, "the cap was reached: %d ran, %d refused" % (len(started), len(refused)))
    check_equal({outcomes[i] for i in refused}, {AGAIN}, "the failure's text")
    check_equal(sorted(seen), [sleeper_name(i) for i in started], "exactly the starts answered success ran")
    check_equal(sorted(ended), sorted(seen.values()), "the page found and ended each of them")
    never = {sleeper_name(i) for i in refused} & set(seen)
    check(not never, "starts answered as failed started nothing: %s" % sorted(never))
    e2e.wait_until(lambda: not sleepers(), timeout=5, message="the page ended its sleepers")
    no_zombies_left(shell)
    check(shell.running, "the shell runs on")
    check_equal(remote.call("sysmon_run", {"cmd": "true"}), ("ok", None), "a start once the cap has room again")
    shell.terminate()


if __name__ == "__main__":
    e2e.run_cases([test_two_hundred_sleepers_cost_no_threads_and_leave_no_zombie,
                   test_at_the_task_cap_a_start_either_runs_or_started_nothing])
