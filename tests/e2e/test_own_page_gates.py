"""Who may call the feature panels' commands and the package and update
commands, in the real feature builds. The access table grants all of them to
every https page of the maker's domain in the windows "main",
"kelvo-battle-*" and "private-*"; the shell itself narrows that. A feature's
commands answer only the main window on an https page of the panel host
(any path), and give the feature's own text to the same window on another
maker host or on a deep subdomain, and to a window opened with
`kelvo_open_window` on the panel host. The package and update commands
answer every https page of the panel host, opened windows included, and give
the access table's refusal text everywhere else.

Each build runs once: the main window starts on a driven page of the panel
host, opens a second window there, and is then sent to the globe host and on
to a deep subdomain; at each place one page step calls every command of the
build's feature with valid arguments, and both begin commands."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from remote import Remote  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

ENV = {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": None, "KELVO_SHARED_SIGNIN": "0", "APPDIR": None}
PANEL_HOST = os.environ.get("E2E_PANEL_HOST", "app.kelvo.io")
GLOBE_HOST = os.environ.get("E2E_GLOBE_HOST", "globe.kelvo.io")
DEEP_HOST = "deep.sub.kelvo.io"
SCRATCH = os.path.join(os.environ["E2E_WORLD"], "gate-scratch")


def refused(command):
    return {"error": "Command %s not allowed by ACL" % command}


# Per build: the executable, the gate's text, a command that is served on the
# panel page with its arguments, and every command of the feature with valid
# arguments (so that the gate, not an argument, decides), none of which may
# leave a trace when refused.
BUILDS = [
    ("kelvo-file-manager", "file commands are only available in the File Manager app", ("fm_roots", {}), [
        ("fm_roots", {}),
        ("fm_list", {"path": "/"}),
        ("fm_search", {"root": "/", "query": "passwd", "limit": 5}),
        ("fm_preview", {"path": "/etc/hostname"}),
        ("fm_props", {"path": "/etc"}),
        ("fm_open", {"path": SCRATCH + "/never-opened"}),
        ("fm_new_file", {"path": SCRATCH}),
        ("fm_mkdir", {"path": SCRATCH + "/made"}),
        ("fm_rename", {"path": SCRATCH + "/keep", "name": "renamed"}),
        ("fm_copy", {"sources": [SCRATCH + "/keep"], "dest": SCRATCH + "/copies"}),
        ("fm_move", {"sources": [SCRATCH + "/keep"], "dest": SCRATCH + "/copies"}),
        ("fm_trash", {"paths": [SCRATCH + "/keep"]}),
    ]),
    ("kelvo-terminal", "terminal commands are only available in the Terminal app", ("pty_shells", {}), [
        ("pty_shells", {}),
        ("pty_spawn", {"cwd": SCRATCH, "cols": 80, "rows": 24}),
        ("pty_write", {"id": 1, "data": "touch never\n"}),
        ("pty_resize", {"id": 1, "cols": 100, "rows": 30}),
        ("pty_kill", {"id": 1}),
    ]),
    ("kelvo-system-monitor", "system monitor commands are only available in the System Monitor app",
     ("sysmon_snapshot", {}), [
        ("sysmon_snapshot", {}),
        ("sysmon_processes", {}),
        ("sysmon_kill", {"pid": 4294967295}),
        ("sysmon_priority", {"pid": 4294967295, "level": "low"}),
        ("sysmon_gpus", {}),
        ("sysmon_services", {}),
        ("sysmon_startup", {}),
        ("sysmon_app_windows", {}),
        ("sysmon_run", {"cmd": "touch " + SCRATCH + "/ran"}),
    ]),
    ("kelvo-remote-desktop", "not the remote-desktop app", ("kelvo_rd_info", {}), [
        ("kelvo_rd_start", {}),
        ("kelvo_rd_info", {}),
        ("kelvo_rd_new_password", {}),
        ("kelvo_rd_set_password", {"password": "dummy-pass-1"}),
    ]),
]

BEGINS = [("kelvo_update_begin", {"filename": "update.AppImage", "total": 4}),
          ("kelvo_pellan_begin", {"filename": "package.AppImage", "total": 4})]


def driven_page(host, session):
    return "https://%s/bridge/remote.html?s=%s" % (host, session)


def call_all(page, calls):
    """Every call in one page step, in order; answers {command: {"ok"|"error": ...}}."""
    kind, value = page.js("""
      const out = {};
      for (const [command, args] of %s) {
        try { out[command] = { ok: await window.__WEBFRAME__.core.invoke(command, args) }; }
        catch (error) { out[command] = { error: typeof error === "string" ? error : "thrown: " + String(error) }; }
      }
      return out;""" % json.dumps(calls), timeout=60)
    check_equal(kind, "ok", "the page step ran")
    return value


def move_to(page, host, session):
    """Sends the page's window to a driven page on `host`; answers that page."""
    check_equal(page.js("setTimeout(() => { location.href = %s; }, 100); return null;"
                        % json.dumps(driven_page(host, session))), ("ok", None), "navigate to " + host)
    moved = Remote(session)
    check_equal(moved.load(1, timeout=30)["href"], driven_page(host, session), "landed on " + host)
    return moved


def check_refused_everywhere(where, answers, gate, calls):
    for command, _ in calls:
        check_equal(answers[command], {"error": gate}, "%s %s" % (command, where))


def run_build(program, gate, served, calls):
    name = program.replace("kelvo-", "")
    os.makedirs(os.path.join(SCRATCH, "copies"), exist_ok=True)
    with open(os.path.join(SCRATCH, "keep"), "w") as f:
        f.write("kept")
    before = sorted(os.listdir(SCRATCH))
    pkexec, systemctl, opener = (e2e.fake_program(n).reset() for n in ("pkexec", "systemctl", "xdg-open"))
    shell = e2e.Program([os.path.join(BUILD_DIR, "src", program), driven_page(PANEL_HOST, name + "-main")], env=ENV)
    try:
        main = Remote(name + "-main")
        main.load(1, timeout=30)

        # The panel's own page: the feature and both downloads are served.
        command, args = served
        answered = call_all(main, [served] + BEGINS)
        check("ok" in answered[command], "%s on the panel page: %s" % (command, answered[command]))
        for begin, _ in BEGINS:
            check("ok" in answered[begin], "%s on the panel page: %s" % (begin, answered[begin]))

        # A window opened on the panel host: no feature, but the downloads.
        check_equal(main.call("kelvo_open_window", {"url": driven_page(PANEL_HOST, name + "-opened"),
                                                    "label": "kelvo-battle-gates", "title": "opened"}),
                    ("ok", None), "kelvo_open_window")
        opened = Remote(name + "-opened")
        opened.load(1, timeout=30)
        answered = call_all(opened, calls + BEGINS)
        check_refused_everywhere("in an opened window", answered, gate, calls)
        for begin, _ in BEGINS:
            check("ok" in answered[begin], "%s in an opened window: %s" % (begin, answered[begin]))

        # The main window on pages the panel does not own.
        page = main
        for host in (GLOBE_HOST, DEEP_HOST):
            page = move_to(page, host, "%s-%s" % (name, host.split(".")[0]))
            answered = call_all(page, calls + BEGINS)
            check_refused_everywhere("from " + host, answered, gate, calls)
            for begin, _ in BEGINS:
                check_equal(answered[begin], refused(begin), "%s from %s" % (begin, host))
        check(shell.running, "the shell is still running")
    finally:
        shell.terminate()
    check_equal(sorted(os.listdir(SCRATCH)), before, "no refused command changed the scratch folder")
    check_equal(os.listdir(os.path.join(SCRATCH, "copies")), [], "nothing copied or moved")
    for fake in (pkexec, systemctl, opener):
        check_equal(fake.calls(), [], "no program started by a refused command")


def make_case(program, gate, served, calls):
    def case():
        run_build(program, gate, served, calls)
    case.__name__ = "test_" + program.replace("kelvo-", "").replace("-", "_")
    return case


if __name__ == "__main__":
    e2e.run_cases([make_case(*build) for build in BUILDS])
