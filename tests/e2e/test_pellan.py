"""Packages and self-update, end to end: the main build's shell on the
package-store page (/app/pellan-desktop) installs packages from dl.kelvo.io
through the bridge's package section, lists and launches them, and starts
its own update; the terminal build answers both begin commands too. The
rig's fake pkexec stands in for the authorisation dialog and apt-get."""
import hashlib
import os
import re
import stat
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

MIRVALS = os.path.join(BUILD_DIR, "src", "kelvo-mirvals")
TERMINAL = os.path.join(BUILD_DIR, "src", "kelvo-terminal")
ENV = {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": None, "KELVO_SHARED_SIGNIN": "0"}
CORS = "Access-Control-Allow-Origin: https://app.kelvo.io\nAccess-Control-Allow-Credentials: true\n"
MiB = 1024 * 1024


def add_package(name, script, size):
    """A shell script padded with random bytes after its exit to `size`
    bytes, served from /pkg/ with the package host's CORS answer."""
    head = ("#!/bin/sh\n%s\nexit 0\n" % script).encode()
    data = head + os.urandom(size - len(head))
    e2e.add_page("pkg/" + name, data)
    e2e.add_page("pkg/" + name + ".headers", CORS)
    return data


def download_files(leaf):
    folder = os.path.join(os.environ["TMPDIR"], leaf)
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def page(case, **query):
    extra = "".join("&%s=%s" % item for item in query.items())
    return e2e.url("/app/pellan-desktop/?case=%s%s" % (case, extra))


def test_an_appimage_installed_listed_and_launched():
    home = os.environ["HOME"]
    marker = os.path.join(home, "kelvo-tool-launched")
    data = add_package("KelvoTool-1.2.AppImage", 'echo "$0" > "$HOME/kelvo-tool-launched"', 5 * MiB + 1234)
    e2e.clear_results("pellan-appimage")
    shell = e2e.Program([MIRVALS, page("appimage", size=len(data))], env=ENV)
    got = e2e.wait_result("pellan-appimage", timeout=90)
    check("error" not in got, "the page's run failed: %s" % got.get("error"))
    check_equal(got["hello"], {"kelvoPellanReply": 1, "op": "hello", "ok": True}, "the bridge's hello")

    installed = os.path.join(home, "Applications", "KelvoTool-1.2.AppImage")
    check_equal(got["install"]["states"], ["downloading", "verifying", "installing", "installed"], "install states")
    check_equal(got["install"]["last"]["path"], installed, "the installed path")
    check_equal(got["install"]["progress"][-1]["received"], len(data), "bytes received")
    check_equal(got["install"]["progress"][-1]["total"], len(data), "the total from Content-Length")
    with open(installed, "rb") as f:
        check_equal(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(data).hexdigest(), "the installed bytes")
    check_equal(stat.S_IMODE(os.stat(installed).st_mode), 0o755, "the installed mode")
    check_equal(download_files("kelvo-pellan"), [], "the download deleted")
    check_equal(stat.S_IMODE(os.stat(os.path.join(os.environ["TMPDIR"], "kelvo-pellan")).st_mode), 0o700,
                "the private download folder")

    check_equal(got["installed"]["apps"], [{"key": "KelvoTool-1.2.AppImage", "location": installed,
                                            "name": "KelvoTool-1.2", "version": "1.2"}], "the list")
    check_equal(got["launched"], {"kelvoPellanReply": 1, "op": "launched", "id": "run"}, "the launch reply")
    e2e.wait_until(lambda: os.path.exists(marker), timeout=10, message="the launched program ran")
    with open(marker) as f:
        check_equal(f.read().strip(), installed, "the program started by its path")
    check(shell.running, "the shell still runs")
    shell.terminate()


def test_debian_cancel_mismatch_and_foreign_address():
    data = add_package("KelvoTool-1.2.AppImage", "true", 3 * MiB)
    add_package("kelvo-tool_1.0_amd64.deb", "true", 300000)
    pkexec = e2e.fake_program("pkexec")
    pkexec.reset()
    e2e.clear_results("pellan-others")
    shell = e2e.Program([MIRVALS, page("others", size=len(data))], env=ENV)
    got = e2e.wait_result("pellan-others", timeout=120)
    check("error" not in got, "the page's run failed: %s" % got.get("error"))

    check_equal(got["deb"]["states"], ["downloading", "verifying", "installing", "installed"], "Debian states")
    check_equal(got["deb"]["last"]["path"], "", "a Debian package has no path")
    argvs = pkexec.argvs()
    check_equal([argv[:3] for argv in argvs], [["apt-get", "install", "-y"]], "pkexec's arguments")
    # The package in the install's own subfolder of the download folder.
    folder = re.escape(os.path.join(os.environ["TMPDIR"], "kelvo-pellan"))
    check(re.fullmatch(folder + r"/install-[A-Za-z0-9]{6}/kelvo-tool_1\.0_amd64\.deb", argvs[0][3]),
          "pkexec was given %r" % argvs[0][3])

    check_equal(got["sized"]["states"], ["downloading", "verifying", "installing", "installed"], "Content-Length states")
    check(len(got["sized"]["progress"]) >= 2, "progress while downloading: %s" % got["sized"]["progress"])
    check_equal({p["total"] for p in got["sized"]["progress"]}, {len(data)},
                "without a catalogue size, every total is the Content-Length")
    check_equal([p["total"] for p in got["deb"]["progress"] if p["rate"] == 0], [300000],
                "without Content-Length the final total is what arrived")

    check_equal(got["mismatch"]["states"], ["downloading", "verifying", "failed"], "size mismatch states")
    check_equal(got["mismatch"]["last"]["reason"], "size differs from the catalogue", "size mismatch reason")
    check_equal(got["foreign"]["states"], ["failed"], "a foreign address")
    check_equal(got["foreign"]["last"]["reason"], "not a Kelvo address", "a foreign address's reason")
    check_equal(got["cancel"]["states"][0], "downloading", "the cancelled job started")
    check_equal(got["cancel"]["states"][-1], "cancelled", "the cancelled job's end")
    check_equal(got["chunkAfterCancel"], {"error": "no download in progress"}, "the shell dropped the download")
    check_equal(got["notKelvo"]["error"], "not a Kelvo program", "launching another program")
    check_equal(download_files("kelvo-pellan"), [], "no download left behind")
    check(shell.running, "the shell still runs")
    shell.terminate()


def test_an_update_starts_and_the_shell_quits():
    marker = os.path.join(os.environ["HOME"], "kelvo-update-ran")
    data = add_package("KelvoUpdate.AppImage", 'echo "$@" > "$HOME/kelvo-update-ran"', 1500000)
    e2e.clear_results("pellan-update")
    shell = e2e.Program([MIRVALS, page("update")], env=ENV)
    got = e2e.wait_result("pellan-update", timeout=90)
    check("error" not in got, "the page's run failed: %s" % got.get("error"))
    path = os.path.join(os.environ["TMPDIR"], "kelvo-update", "KelvoUpdate.AppImage")
    check_equal(got["begin"], {"ok": path}, "kelvo_update_begin")
    check_equal(got["chunk"], {"ok": len(data)}, "kelvo_update_chunk")
    half = 3 * (len(data) // 6)
    check_equal(got["events"], [{"received": half, "total": len(data), "percent": round(100 * half / len(data))},
                                {"received": len(data), "total": len(data), "percent": 100}], "progress events")
    check_equal(got["install"], {"ok": path}, "kelvo_update_install")
    e2e.wait_until(lambda: shell.returncode is not None, timeout=10, interval=0.005, message="the shell quits")
    waited = time.time() - got["installAt"] / 1000
    check(0.75 < waited < 3, "the shell quit %.2f s after the answer, not about 0.9 s" % waited)
    check_equal(shell.wait(timeout=1), 0, "the shell's exit status")
    e2e.wait_until(lambda: os.path.exists(marker), timeout=10, message="the installer ran")
    with open(marker) as f:
        check_equal(f.read().strip(), "", "the AppImage started without arguments")
    with open(path, "rb") as f:
        check_equal(f.read(), data, "the update file stays")


def test_the_terminal_build_begins_both_downloads():
    e2e.clear_results("pellan-terminal")
    shell = e2e.Program([TERMINAL, page("terminal")], env=ENV)
    got = e2e.wait_result("pellan-terminal", timeout=90)
    check("error" not in got, "the page's run failed: %s" % got.get("error"))
    tmp = os.environ["TMPDIR"]
    check_equal(got["update"], {"ok": os.path.join(tmp, "kelvo-update", "x.exe")}, "kelvo_update_begin")
    check_equal(got["pellan"], {"ok": os.path.join(tmp, "kelvo-pellan", "y.deb")}, "kelvo_pellan_begin")
    shell.terminate()


if __name__ == "__main__":
    e2e.run_cases([test_an_appimage_installed_listed_and_launched, test_debian_cancel_mismatch_and_foreign_address,
                   test_an_update_starts_and_the_shell_quits, test_the_terminal_build_begins_both_downloads])
