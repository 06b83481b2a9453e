"""The remote-desktop panel's build of the shell, end to end: a page of the
stand-in at /app/remote-desktop runs the four engine commands through the
command channel. The shell runs from a copy in a folder of the world, with a
fake engine in its "engine" folder (the first place the shell looks; nothing
is ever put in /opt or /usr/bin); `pkexec` and `systemctl` are the world's
fakes, so neither a real service nor a real authentication dialog is
reached. The main build answers the gate's text instead. Passwords here are
dummies."""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

REMOTE = os.path.join(BUILD_DIR, "src", "kelvo-remote-desktop")
MIRVALS = os.path.join(BUILD_DIR, "src", "kelvo-mirvals")
ENV = {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": None, "KELVO_SHARED_SIGNIN": "0", "APPDIR": None}
ENGINE_NAME = "kelvoremotedesktop"
SYSTEM_PLACES = ["/opt/kelvo-remote-desktop/" + ENGINE_NAME, "/usr/bin/" + ENGINE_NAME]
REPORT = ('{"installed":false,"service":true,"id":"123 456 789","version":"2.4"}')
HELD_SECONDS = 3.0


def install_app():
    """The remote-desktop build copied into a world folder, with the world's
    fake program as its engine; answers (app folder, engine path)."""
    folder = os.path.join(os.environ["TMPDIR"], "remote-app")
    os.makedirs(os.path.join(folder, "engine"), exist_ok=True)
    shutil.copy2(REMOTE, os.path.join(folder, "kelvo-remote-desktop"))
    engine = os.path.join(folder, "engine", ENGINE_NAME)
    shutil.copy2(os.path.join(os.environ["E2E_RIG"], "fake-program"), engine)
    # The fake's controls and log are found by its name in the fake folder.
    link = os.path.join(os.environ["E2E_FAKEBIN"], ENGINE_NAME)
    if not os.path.lexists(link):
        os.symlink(engine, link)
    return folder, engine


def fakes():
    engine, pkexec, systemctl = (e2e.fake_program(n).reset() for n in (ENGINE_NAME, "pkexec", "systemctl"))
    for fake in (engine, pkexec, systemctl):
        fake.configure(env=["APPDIR"])
    return engine, pkexec, systemctl


def run_page(program, case):
    e2e.clear_results("rd-" + case)
    shell = e2e.Program([program, e2e.url("/app/remote-desktop/?case=" + case)], env=ENV)
    try:
        got = e2e.wait_result("rd-" + case, timeout=90)
        check(shell.running, "the shell still runs after the page's calls (status %s)" % shell.returncode)
    finally:
        shell.terminate()
    check("error" not in got, "the page's run failed: %s" % got.get("error"))
    return got


def argument_text(key, reason):
    return {"error": "invalid args `%s` for command `kelvo_rd_set_password`: %s" % (key, reason)}


MISSING = argument_text("password", "command kelvo_rd_set_password missing required key password")
NUMBER = argument_text("password", "invalid type: integer `5`, expected a string")


def test_the_four_commands_with_the_engine_in_place():
    check(not any(os.path.lexists(p) for p in SYSTEM_PLACES), "no engine in the system places of this world")
    folder, engine_path = install_app()
    engine, pkexec, systemctl = fakes()
    engine.configure(stdout="engine starting\r\n%s\r\n" % REPORT, stderr="engine noise\n", exit=3)
    pkexec.configure(sleep=HELD_SECONDS, exit=126)
    systemctl.configure(exit=5)

    got = run_page(os.path.join(folder, "kelvo-remote-desktop"), "road")

    check_equal(got["info"], {"ok": {"id": "123 456 789", "installed": True, "service": True, "version": "2.4"}},
                "kelvo_rd_info: the object line, installed set, id kept")
    check_equal(got["newPassword"], {"ok": None}, "kelvo_rd_new_password")
    check_equal(got["start"], {"ok": None}, "kelvo_rd_start whatever systemctl's exit status")
    check_equal(got["bad"], [{"error": "bad password"}] * 5, "passwords of the wrong form")
    check_equal(got["missing"], MISSING, "no password")
    check_equal(got["number"], NUMBER, "a password that is no text")
    check_equal(got["nul"], {"error": "nul byte found in provided data"}, "a password holding a NUL byte")

    held = got["held"]
    check_equal([h["a"] for h in held], [{"ok": None}] * 2, "kelvo_rd_set_password whatever pkexec's exit status")
    check(all(h["ms"] >= (HELD_SECONDS - 0.2) * 1000 for h in held),
          "each password call waits for pkexec: %s" % [round(h["ms"]) for h in held])
    check(max(h["ms"] for h in held) < (2 * HELD_SECONDS - 0.5) * 1000,
          "the two held calls overlap: %s" % [round(h["ms"]) for h in held])
    check_equal(got["duringInfo"]["answer"]["ok"]["installed"], True, "kelvo_rd_info while two dialogs are open")
    check(got["duringInfo"]["ms"] < 1000, "kelvo_rd_info answers at once: %.0f ms" % got["duringInfo"]["ms"])
    check("ok" in got["duringVersion"]["answer"], "plugin:app|version: %s" % got["duringVersion"])
    check(got["duringVersion"]["ms"] < 500, "a core command answers at once: %.0f ms" % got["duringVersion"]["ms"])

    engine_dir = os.path.dirname(engine_path)
    check_equal([(c["argv"], c["env"]) for c in engine.calls()],
                [(["--kelvo-info"], {"APPDIR": engine_dir}), (["--kelvo-new-password"], {"APPDIR": engine_dir}),
                 (["--kelvo-info"], {"APPDIR": engine_dir})],
                "the engine's runs, each with APPDIR")
    check_equal([(c["argv"], c["env"]) for c in systemctl.calls()],
                [(["--user", "start", "kelvo-remote-desktop.service"], {"APPDIR": None})], "systemctl's run")
    # The bad and NUL passwords never reached pkexec; the two good ones did,
    # each as one argument of its own.
    check_equal(sorted((c["argv"], c["env"]["APPDIR"]) for c in pkexec.calls()),
                sorted([([engine_path, "--password", "dummy-pass-1"], None),
                        ([engine_path, "--password", "\u00e9t\u00e9-dummy-2"], None)]),
                "pkexec's runs")


def test_a_report_too_deep_to_read():
    """A report of 100,000 nested levels is one that does not parse: the
    shell answers as for any such report, and goes on answering."""
    folder, _ = install_app()
    engine, _, _ = fakes()
    levels = 100000
    deep = '{"service":true,"id":"42","peers":%s%s}' % ("[" * levels, "]" * levels)
    engine.configure(stdout="engine starting\n%s\n" % deep)
    got = run_page(os.path.join(folder, "kelvo-remote-desktop"), "deep")
    check_equal(got["info"], {"ok": {"id": None, "installed": True}}, "kelvo_rd_info of a report too deep")
    check("ok" in got["after"], "a core command answers afterwards: %s" % got["after"])
    check_equal(got["again"], got["info"], "kelvo_rd_info answers again")


def test_without_an_engine():
    folder, engine_path = install_app()
    os.unlink(engine_path)
    engine, pkexec, systemctl = fakes()
    got = run_page(os.path.join(folder, "kelvo-remote-desktop"), "gone")
    check_equal(got["info"], {"ok": {"installed": False}}, "kelvo_rd_info without an engine")
    check_equal(got["newPassword"], {"error": "engine not installed"}, "kelvo_rd_new_password without an engine")
    check_equal(got["set"], {"error": "engine not installed"}, "kelvo_rd_set_password without an engine")
    check_equal(got["short"], {"error": "bad password"}, "the form is checked before the engine is looked for")
    check_equal(engine.calls() + pkexec.calls() + systemctl.calls(), [], "no program ran")


def test_the_main_build_has_no_remote_desktop():
    engine, pkexec, systemctl = fakes()
    got = run_page(MIRVALS, "gate")
    check_equal(got["missing"], MISSING, "the argument error comes before the gate")
    check_equal(got["number"], NUMBER, "the type error comes before the gate")
    for command in ("set", "start", "info", "newPassword"):
        check_equal(got[command], {"error": "not the remote-desktop app"}, "%s in the main build" % command)
    check_equal(engine.calls() + pkexec.calls() + systemctl.calls(), [], "no program ran")


if __name__ == "__main__":
    e2e.run_cases([test_the_four_commands_with_the_engine_in_place, test_a_report_too_deep_to_read,
                   test_without_an_engine,
                   test_the_main_build_has_no_remote_desktop])
