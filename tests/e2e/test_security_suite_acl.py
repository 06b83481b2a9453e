"""The security-suite panel's build, end to end: its own page calls each of
the 23 security-suite commands with valid arguments, and the access table
refuses every one before the dispatcher sees it; no program runs and no file
moves."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

SECURITY_SUITE = os.path.join(BUILD_DIR, "src", "kelvo-security-suite")
ENV = {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": None, "KELVO_SHARED_SIGNIN": "0"}
QUARANTINE_DIR = "/media/user/space/kelvo_data/moved-aside/security-quarantine"
PROGRAMS = ("ufw", "ss", "curl")


def commands(home):
    target = os.path.join(home, "suspect.txt")
    return {
        "av_scan": {"mode": "custom", "path": home},
        "av_quarantine": {"path": target},
        "av_quarantine_delete": {"name": "suspect.txt"},
        "av_quarantine_list": {},
        "av_quarantine_restore": {"name": "suspect.txt"},
        "av_update": {},
        "status": {},
        "usb_scan": {"path": home},
        "download_check": {"path": target},
        "history": {},
        "exclusions": {},
        "exclusion_add": {"path": home},
        "exclusion_remove": {"path": home},
        "shield_folders": {},
        "shield_add": {"folder": home},
        "shield_remove": {"folder": home},
        "rt_protect": {"on": True},
        "schedule": {},
        "schedule_add": {"mode": "quick", "time": "12:00"},
        "schedule_remove": {"id": "1"},
        "fw_rules": {},
        "fw_set_rule": {"name": "web", "action": "allow", "port": 443},
        "net_inspect": {},
    }


def folder_entries():
    """The quarantine folder's entries, or None when there is no folder."""
    try:
        return sorted(os.listdir(QUARANTINE_DIR))
    except FileNotFoundError:
        return None


PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>security suite</title></head><body>
<script>
(async () => {
  const api = window.__WEBFRAME__;
  const calls = %s;
  const answers = {};
  for (const [command, args] of Object.entries(calls)) {
    try {
      answers[command] = { ok: await api.core.invoke(command, args) };
    } catch (error) {
      answers[command] = { error: typeof error === "string" ? error : "not a string: " + String(error) };
    }
  }
  await fetch("https://app.kelvo.io/__result/security-acl", { method: "POST", body: JSON.stringify(answers) });
})();
</script></body></html>
"""


def test_every_command_is_refused_by_the_access_table():
    home = os.environ["HOME"]
    target = os.path.join(home, "suspect.txt")
    with open(target, "w") as f:
        f.write("suspect")
    for name in PROGRAMS:
        link = os.path.join(os.environ["E2E_FAKEBIN"], name)
        if not os.path.lexists(link):
            os.symlink(os.path.join(os.environ["E2E_RIG"], "fake-program"), link)
        e2e.fake_program(name).reset()
    folder_before = folder_entries()
    calls = commands(home)
    e2e.add_page("app/security-suite/index.html", PAGE % json.dumps(calls))
    e2e.clear_results("security-acl")

    shell = e2e.Program([SECURITY_SUITE], env=ENV)
    got = e2e.wait_result("security-acl", timeout=90)
    check_equal(sorted(got), sorted(calls), "an answer per command")
    for command in calls:
        check_equal(got[command], {"error": "Command %s not allowed by ACL" % command}, command)
    for name in PROGRAMS:
        check_equal(e2e.fake_program(name).calls(), [], "%s never ran" % name)
    check(os.path.exists(target), "the file to quarantine is where it was")
    check_equal(folder_entries(), folder_before, "the quarantine folder untouched")
    check(shell.running, "the shell is still running")
    shell.terminate()


if __name__ == "__main__":
    e2e.run_cases([test_every_command_is_refused_by_the_access_table])
