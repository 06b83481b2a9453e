"""The system-monitor panel's build of the shell, end to end: a page of the
stand-in at /app/system-monitor calls the nine system-monitor commands, and
the test compares their answers with /proc and with the fake system programs
first on PATH (nvidia-smi, systemctl; wmctrl, renice, setsid and sh are
real). The main build answers the missing-state and gate texts instead."""
import json
import os
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

MONITOR = os.path.join(BUILD_DIR, "src", "kelvo-system-monitor")
MIRVALS = os.path.join(BUILD_DIR, "src", "kelvo-mirvals")
ENV = {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": None, "KELVO_SHARED_SIGNIN": "0"}
GATE = "system monitor commands are only available in the System Monitor app"
RUN_LINE = "sleep 7.25; true"

NVIDIA = ("0, Test GPU A, 45, 1024, 8192, 61, 550.1, 00000000:01:00.0, 3, 4\n"
          "1, Test GPU B, [N/A], [N/A], 100, [N/A], 550.1, 00000000:02:00.0\n"
          # pmon lines (the fake answers both calls with the same text; each
          # parser skips the other's lines).
          "# gpu pid type sm mem enc dec command\n"
          "    0   4321   C   10   5   -   -   python\n"
          "    1   4321   C   30   5   -   -   python\n"
          "    1      -   -    -   -   -   -   -\n")
SYSTEMCTL = ("ssh.service     loaded active   running OpenBSD   Secure Shell server\n"
             "cron.service loaded inactive dead\n"
             "short.service loaded active\n")
PRIORITY_FAILED = "could not change the priority (more rights needed)"
# Threads of a GLib program that live as long as it does (pool threads end
# when idle).
LASTING_THREADS = ("gmain", "gdbus")


stat_fields = e2e.stat_fields


def alive(pid):
    try:
        return stat_fields(pid)[0] not in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        return False


def children_of(pid):
    return [child for child, _ in e2e.children(pid)]


def processes_running(argv):
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                if f.read().split(b"\0")[:-1] == [a.encode() for a in argv]:
                    found.append(int(name))
        except OSError:
            pass
    return found


def other_threads(pid):
    return sorted(int(t) for t in os.listdir("/proc/%d/task" % pid) if int(t) != pid)


def lasting_thread(pid):
    """A thread id of pid other than pid, of a thread that lasts."""
    for tid in other_threads(pid):
        with open("/proc/%d/task/%d/comm" % (pid, tid)) as f:
            if f.read().strip() in LASTING_THREADS:
                return tid
    return None


def account_name(uid):
    """The first account of uid in /etc/passwd, or None."""
    with open("/etc/passwd") as f:
        for line in f:
            fields = line.rstrip("\n").split(":")
            if len(fields) >= 4 and fields[2] == str(uid):
                return fields[0]
    return None


def can_raise_priorities():
    """Whether this test (and so the shell it started) may lower a nice value."""
    probe = subprocess.Popen(["sleep", "30"])
    try:
        os.setpriority(os.PRIO_PROCESS, probe.pid, -10)
        return True
    except PermissionError:
        return False
    finally:
        probe.kill()
        probe.wait()


def nice_of(pid):
    return int(stat_fields(pid)[16])


def proc_meminfo():
    values = {}
    with open("/proc/meminfo") as f:
        for line in f:
            key, rest = line.split(":", 1)
            values[key] = int(rest.split()[0]) * 1024
    return values


def check_snapshot(snapshot):
    check_equal(sorted(snapshot), ["cpu", "disks", "load", "memory", "networks", "os", "processes", "temps"],
                "snapshot keys")
    with open("/proc/stat") as f:
        stat = f.read().splitlines()
    logical = sum(1 for line in stat if line.startswith("cpu") and line[3:4].isdigit())
    check_equal(snapshot["cpu"]["logical"], logical, "logical processors")
    check_equal(len(snapshot["cpu"]["cores"]), logical, "one core record per processor")
    check(all(set(c) == {"usage", "mhz"} for c in snapshot["cpu"]["cores"]), "core records")
    btime = next(int(line.split()[1]) for line in stat if line.startswith("btime "))
    check_equal(snapshot["os"]["boot"], btime, "boot time")
    with open("/proc/uptime") as f:
        uptime = int(f.read().split(".")[0])
    check(uptime - 60 <= snapshot["os"]["uptime"] <= uptime, "uptime %s vs %s" % (snapshot["os"]["uptime"], uptime))
    check_equal(snapshot["os"]["kernel"], os.uname().release, "kernel")
    check_equal(snapshot["os"]["arch"], os.uname().machine, "arch")
    memory = proc_meminfo()
    check_equal(snapshot["memory"]["total"], memory["MemTotal"], "memory total")
    check_equal(snapshot["memory"]["swap_total"], memory["SwapTotal"], "swap total")
    check_equal(snapshot["memory"]["used"], snapshot["memory"]["total"] - snapshot["memory"]["available"], "used")
    names = sorted(n["name"] for n in snapshot["networks"])
    check_equal(names, sorted(line.split(":")[0].strip() for line in open("/proc/net/dev").readlines()[2:]),
                "interfaces")
    lo = next(n for n in snapshot["networks"] if n["name"] == "lo")
    check(lo["virtual"], "lo is virtual")
    check_equal(len(snapshot["load"]), 3, "three load averages")
    mounts = [line.split()[1] for line in open("/proc/mounts")]
    check(all(d["mount"] in [m.replace("\\040", " ") for m in mounts] for d in snapshot["disks"]),
          "disks are mounted: %s" % snapshot["disks"])


def test_the_main_roads_in_the_system_monitor_build():
    e2e.clear_results("sysmon-road")
    home = os.environ["HOME"]
    autostart = os.path.join(home, ".config", "autostart")
    os.makedirs(autostart, exist_ok=True)
    with open(os.path.join(autostart, "clock.desktop"), "w") as f:
        f.write("[Desktop Entry]\nName[de]=Uhr\nExec=clock %U\nHidden=true\n")
    with open(os.path.join(autostart, "notes.desktop.bak"), "w") as f:
        f.write("Name=Backup\n")
    nvidia = e2e.fake_program("nvidia-smi").reset().configure(stdout=NVIDIA)
    systemctl = e2e.fake_program("systemctl").reset().configure(stdout=SYSTEMCTL)

    # A parent with two children and a grandchild, a lone sleeper, and two
    # processes to renice.
    tree = subprocess.Popen(["sh", "-c", "sleep 300 & (sleep 300 & wait) & wait"])
    single = subprocess.Popen(["sleep", "301"])
    nice_low = subprocess.Popen(["sleep", "302"])
    nice_high = subprocess.Popen(["sleep", "303"])
    # A process with a second thread, to be ended through that thread's id.
    worker = subprocess.Popen([sys.executable, "-c", "import threading, time\n"
                               "threading.Thread(target=time.sleep, args=(300,), daemon=True).start()\n"
                               "time.sleep(300)\n"])
    worker_thread = e2e.wait_until(lambda: other_threads(worker.pid), timeout=10,
                                   message="the worker's second thread")[0]
    e2e.wait_until(lambda: len(children_of(tree.pid)) == 2 and
                   any(children_of(c) for c in children_of(tree.pid)), timeout=5, message="the tree started")
    descendants = children_of(tree.pid) + [g for c in children_of(tree.pid) for g in children_of(c)]
    for name in ("threads", "slow-systemctl"):
        try:
            os.unlink(os.path.join(os.environ["E2E_WORLD_PAGES"], "sysmon-%s.json" % name))
        except FileNotFoundError:
            pass

    query = urllib.parse.urlencode({"tree": tree.pid, "single": single.pid, "nice": nice_low.pid,
                                    "nice2": nice_high.pid, "worker": worker_thread, "line": RUN_LINE})
    # The world's /sys is the machine's, whose interfaces are not those of
    # the world's network; a sysfs of the world's own, in a mount namespace
    # of the shell's own, shows the loopback traffic the page makes.
    shell = e2e.Program(["unshare", "--mount", "sh", "-c", 'mount -t sysfs sysfs /sys && exec "$0" "$1"',
                         MONITOR, e2e.url("/app/system-monitor/?" + query)], env=ENV)
    shell_thread = e2e.wait_until(lambda: lasting_thread(shell.pid), timeout=60,
                                  message=lambda: "a lasting thread of the shell among %s" % [
                                      open("/proc/%d/task/%d/comm" % (shell.pid, t)).read().strip()
                                      for t in other_threads(shell.pid)])
    shell_thread_nice = nice_of(shell_thread)
    e2e.add_page("sysmon-threads.json", json.dumps({"shell": shell_thread}))
    # A page that ends the shell through its thread never calls systemctl.
    e2e.wait_until(lambda: check(shell.running, "the shell ended (status %s) after the thread kills" %
                                 shell.returncode) or systemctl.calls(), timeout=90, message="systemctl called")
    # One valid unit line, then a hang longer than the bound of 10 s.
    systemctl.configure(stdout=SYSTEMCTL.splitlines()[0] + "\n", sleep=14)
    e2e.add_page("sysmon-slow-systemctl.json", "{}")
    got = e2e.wait_result("sysmon-road", timeout=120)
    check("error" not in got, "the page's run failed: %s" % got.get("error"))

    # Snapshots, and rates over the page's loopback traffic.
    first, second = got["snapshots"]
    for s in (first, second):
        check("ok" in s["answer"], "snapshot: %s" % s["answer"])
        check_snapshot(s["answer"]["ok"])
    lo = [next(n for n in s["answer"]["ok"]["networks"] if n["name"] == "lo") for s in (first, second)]
    moved = lo[1]["rx_total"] - lo[0]["rx_total"]
    check(moved >= 4 << 20, "at least the 4 MiB sent crossed lo: %d" % moved)
    longest = (second["end"] - first["start"]) / 1000
    shortest = max((second["start"] - first["end"]) / 1000, 0.001)
    rate = lo[1]["rx_per_s"]
    check(moved / longest - 1 <= rate <= moved / shortest + 1,
          "lo rate %d within %d..%d" % (rate, moved / longest, moved / shortest))
    quick, quicker, between, around = got["quick"]
    if around < 150:
        check_equal(quick["ok"]["cpu"]["usage"], quicker["ok"]["cpu"]["usage"],
                    "two snapshots within 200 ms: the same usage")
    else:
        print("skipped: two snapshots within 200 ms have the same usage (the pair took %.0f ms)" % around,
              flush=True)

    # Processes: the shell itself under its full name, "self", late processes.
    listing = got["processes"]["ok"]
    check_equal(listing["self"], shell.pid, "self")
    by_pid = {p["pid"]: p for p in listing["processes"]}
    own = by_pid[shell.pid]
    check_equal(own["name"], "kelvo-system-monitor", "the shell's name beyond the kernel's 15 bytes")
    check_equal(own["exe"], os.path.realpath(MONITOR), "the shell's executable")
    check_equal(own["ppid"], os.getpid(), "the shell's parent")
    check(own["cmd"].startswith(MONITOR), "the shell's command line: %s" % own["cmd"])
    check_equal(own["user"], account_name(os.getuid()), "the shell's owner")
    check(own["status"] in ("running", "sleeping"), "status %s" % own["status"])
    record_keys = ["cmd", "cpu", "exe", "mem", "name", "pid", "ppid", "read", "run", "start", "status", "user",
                   "vmem", "written"]
    check_equal(sorted(own), record_keys, "record keys")
    check_equal(by_pid[single.pid]["cmd"], "sleep 301", "a process from before set-up has its command line")
    threads = set()
    for pid in by_pid:
        try:
            threads |= {int(t) for t in os.listdir("/proc/%d/task" % pid) if int(t) != pid}
        except OSError:
            pass
    check(not threads & set(by_pid), "threads are not listed")
    count = got["snapshots"][1]["answer"]["ok"]["processes"]
    check(abs(count - len(by_pid)) < 30, "the snapshot counts processes: %d vs %d" % (count, len(by_pid)))

    kills = got["kills"]
    for case in ("self", "parent", "one", "zero"):
        check_equal(kills[case], {"error": "this process cannot be ended"}, "sysmon_kill of %s" % case)
    for case in ("all", "high", "missing"):
        check_equal(kills[case], {"ok": {"asked": 1, "ended": 0}}, "sysmon_kill of %s" % case)
    check_equal(kills["stringTree"], {"error": "invalid args `tree` for command `sysmon_kill`: invalid type: "
                                               "string \"yes\", expected a boolean"}, "tree as a string")
    check_equal(kills["tree"], {"ok": {"asked": 4, "ended": 4}}, "the tree ended")
    check_equal(kills["single"], {"ok": {"asked": 1, "ended": 1}}, "the single process ended")
    check_equal(tree.wait(5), -15, "the tree's parent ended by SIGTERM")
    check_equal(single.wait(5), -15, "the single process ended by SIGTERM")
    e2e.wait_until(lambda: not any(alive(p) for p in descendants), timeout=5, message="the descendants ended")
    check(alive(shell.pid), "the shell is alive")

    priority = got["priority"]
    check_equal(priority["low"], {"ok": None}, "renice to low")
    check_equal(int(stat_fields(nice_low.pid)[16]), 15, "nice value after low")
    rights = can_raise_priorities()
    check_equal(priority["high"], {"ok": None} if rights else {"error": PRIORITY_FAILED},
                "renice to high %s rights" % ("with" if rights else "without"))
    check_equal(nice_of(nice_high.pid), -10 if rights else 0, "nice value after high")
    check_equal(priority["self"], {"error": "not allowed"}, "renice of the shell")
    check_equal(priority["four"], {"error": "not allowed"}, "renice of pid 4")
    check_equal(priority["parent"], {"ok": None}, "renice of the shell's parent is allowed")
    check_equal(priority["gone"], {"error": PRIORITY_FAILED}, "renice of a missing process")

    threads = got["threads"]
    check_equal(threads["kill"], {"error": "this process cannot be ended"}, "sysmon_kill of a thread of the shell")
    check_equal(threads["killTree"], {"error": "this process cannot be ended"},
                "sysmon_kill of the tree of a thread of the shell")
    check_equal(threads["priority"], {"error": "not allowed"}, "sysmon_priority of a thread of the shell")
    check_equal(nice_of(shell_thread), shell_thread_nice, "the shell's thread keeps its nice value")
    check_equal(threads["after"], {"error": "this process cannot be ended"}, "the shell answers afterwards")
    check_equal(threads["worker"], {"ok": {"asked": 1, "ended": 1}}, "sysmon_kill of another process's thread")
    check_equal(worker.wait(5), -15, "the process of that thread ended by SIGTERM")

    check_equal(got["gpuSeed"], {"ok": {"gpus": [], "procs": {}}}, "the first GPU answer is the seed")
    gpus = got["gpus"]["ok"]
    check("t" in gpus, "a sample arrived: %s" % gpus)
    check_equal([g["id"] for g in gpus["gpus"] if g["vendor"] == "nvidia"], ["nv0", "nv1"], "NVIDIA records")
    check_equal(gpus["gpus"][0], {"id": "nv0", "vendor": "nvidia", "name": "Test GPU A", "util": 45.0,
                                  "engines": {"3D": 45.0, "VideoEncode": 3.0, "VideoDecode": 4.0},
                                  "ded_used": 1024.0 * 1048576, "ded_total": 8192.0 * 1048576, "temp": 61.0,
                                  "driver": "550.1", "location": "00000000:01:00.0"}, "the first adapter")
    check_equal((gpus["gpus"][1]["util"], gpus["gpus"][1]["temp"], gpus["gpus"][1]["engines"]["VideoDecode"]),
                (0.0, None, 0.0), "columns that are no numbers")
    check_equal(gpus["procs"], {"4321": 30.0}, "process use, the largest figure")
    argvs = nvidia.argvs()
    check_equal(argvs[:2], [["--query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu,"
                             "driver_version,pci.bus_id,utilization.encoder,utilization.decoder",
                             "--format=csv,noheader,nounits"], ["pmon", "-c", "1", "-s", "u"]],
                "the NVIDIA tool's calls")

    check_equal(got["services"], {"ok": {"services": [
        {"Name": "ssh.service", "StartType": "loaded", "Status": "active/running",
         "DisplayName": "OpenBSD Secure Shell server"},
        {"Name": "cron.service", "StartType": "loaded", "Status": "inactive/dead", "DisplayName": ""}]}},
        "services")
    check_equal(got["slowServices"], {"ok": {"services": []}}, "a systemctl that hangs after a line")
    print("sysmon_services with a systemctl that hangs answered after %.0f ms" % got["slowServicesMs"], flush=True)
    check(9500 <= got["slowServicesMs"] <= 12500,
          "sysmon_services gives up at the bound of 10 s: %.0f ms" % got["slowServicesMs"])
    check_equal(systemctl.argvs(), [["list-units", "--type=service", "--all", "--no-legend", "--plain",
                                     "--no-pager"]] * 2, "systemctl's arguments")
    startup = got["startup"]["ok"]["startup"]
    check_equal(startup[0], {"Name": "clock", "Command": "clock %U", "Location": home + "/.config/autostart",
                             "Enabled": False}, "the user's start-up entry first")
    check(all(e["Location"] == "/etc/xdg/autostart" for e in startup[1:]), "then the system's: %s" % startup)

    check(shell.pid in got["windows"]["ok"]["pids"], "the shell owns a window: %s" % got["windows"])
    check_equal(len(got["windows"]["ok"]["pids"]), len(set(got["windows"]["ok"]["pids"])), "each owner once")

    check_equal(got["run"], {"ok": None}, "sysmon_run")
    check(got["runMs"] < 1000, "sysmon_run answers before the command ends: %.0f ms" % got["runMs"])
    started = processes_running(["sh", "-c", RUN_LINE])
    check_equal(len(started), 1, "the trimmed line runs in sh")
    pid = started[0]
    fields = stat_fields(pid)
    check_equal(int(fields[3]), pid, "in a session of its own")
    check(int(fields[3]) != int(stat_fields(shell.pid)[3]), "not the shell's session")
    fds = {fd: os.readlink("/proc/%d/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%d/fd" % pid)}
    check_equal(fds, {"0": "/dev/null", "1": "/dev/null", "2": "/dev/null"}, "nothing but /dev/null")
    check_equal(got["runEmpty"], {"error": "empty"}, "a blank line")
    check_equal(got["runNul"], {"error": "nul byte found in provided data"}, "a NUL byte")
    check_equal(got["runMissing"], {"error": "invalid args `cmd` for command `sysmon_run`: command sysmon_run "
                                             "missing required key cmd"}, "cmd missing")
    os.kill(pid, 15)

    for p in (nice_low, nice_high):
        p.terminate()
        p.wait(5)
    check(shell.running, "the shell is still running")
    shell.terminate()


def test_the_main_build_has_no_system_monitor():
    e2e.clear_results("sysmon-gate")
    shell = e2e.Program([MIRVALS, e2e.url("/app/system-monitor/?case=gate")], env=ENV)
    got = e2e.wait_result("sysmon-gate", timeout=60)
    for command in ("sysmon_snapshot", "sysmon_processes", "sysmon_kill", "sysmon_gpus"):
        check_equal(got[command], {"error": "state not managed for field `state` on command `%s`. You must call "
                                            "`.manage()` before using this command" % command},
                    "%s in the main build" % command)
    for command in ("sysmon_priority", "sysmon_services", "sysmon_startup", "sysmon_app_windows", "sysmon_run"):
        check_equal(got[command], {"error": GATE}, "%s in the main build" % command)
    shell.terminate()


if __name__ == "__main__":
    e2e.run_cases([test_the_main_roads_in_the_system_monitor_build, test_the_main_build_has_no_system_monitor])
