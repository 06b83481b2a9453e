"""The file-manager panel's build of the shell, end to end: a page of the
stand-in at /app/file-manager lists, searches, previews, creates, renames,
copies, moves across a tmpfs mounted in the world, trashes and opens through
the command channel, on a fixture tree under the world's HOME. The main
build answers the gate's text for every file command, after the argument
errors."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "rig"))
import e2e  # noqa: E402
from e2e import check, check_equal  # noqa: E402
from testapp_client import BUILD_DIR  # noqa: E402

FILE_MANAGER = os.path.join(BUILD_DIR, "src", "kelvo-file-manager")
MIRVALS = os.path.join(BUILD_DIR, "src", "kelvo-mirvals")
ENV = {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": None, "KELVO_SHARED_SIGNIN": "0"}
GATE = "file commands are only available in the File Manager app"


def write(path, content=b""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def make_fixture():
    """The tree the page works on, under HOME, and a tmpfs beside it."""
    home = os.environ["HOME"]
    base = os.path.join(home, "fm")
    write(os.path.join(base, "hello.txt"), b"hello, world\n")
    write(os.path.join(base, "pic.png"), b"\x89PNG\r\n")
    write(os.path.join(base, "folder", "a NEEDLE.txt"), b"12345")
    write(os.path.join(base, "folder", ".hidden", "b"), b"123")
    write(os.path.join(base, "to move", "inside.txt"), b"moved")
    write(os.path.join(base, "trash me.txt"), b"bye")
    os.mkdir(os.path.join(base, "Sub"))
    os.mkfifo(os.path.join(base, "pipe"))
    tmpfs = os.path.join(os.environ["E2E_WORLD"], "fm-tmpfs")
    os.makedirs(tmpfs)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", tmpfs], check=True)
    config = {"base": base, "tmpfs": tmpfs}
    e2e.add_page("app/file-manager/config.json", json.dumps(config))
    return base, tmpfs


def trash_folder():
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.environ["HOME"], ".local", "share")
    return os.path.join(data, "Trash")


def test_the_whole_road_in_the_file_manager_build():
    e2e.clear_results("fm-road")
    base, tmpfs = make_fixture()
    opener = e2e.fake_program("xdg-open")
    opener.configure(sleep=3)
    shell = e2e.Program([FILE_MANAGER], env=ENV)
    got = e2e.wait_result("fm-road", timeout=90)
    check("error" not in got, "the page's run failed: %s" % got.get("error"))

    roots = got["roots"]["ok"]
    check_equal(roots["places"][0], {"id": "home", "path": os.environ["HOME"]}, "the home place first")
    check_equal(roots["drives"][0], {"path": "/", "name": "/"}, "the root drive first")
    check_equal(roots["sep"], "/", "separator")

    listing = got["list"]["ok"]
    check_equal(listing["path"], base, "fm_list answers the path as sent")
    check_equal(listing["parent"], os.path.dirname(base), "parent")
    check_equal([e["name"] for e in listing["entries"]],
                ["folder", "Sub", "to move", "hello.txt", "pic.png", "pipe", "trash me.txt"], "listing order")
    hello = listing["entries"][3]
    check_equal(sorted(hello), ["created", "dir", "ext", "hidden", "link", "modified", "name", "path",
                                "readonly", "size"], "entry keys")
    check_equal((hello["size"], hello["ext"], hello["path"]), (13, "txt", base + "/hello.txt"), "an entry")

    check_equal([e["name"] for e in got["search"]["ok"]["entries"]], ["a NEEDLE.txt"], "search matches")
    check_equal(got["search"]["ok"]["complete"], True, "search complete")
    check_equal((len(got["searchLimited"]["ok"]["entries"]), got["searchLimited"]["ok"]["complete"]),
                (1, False), "search at its limit")

    check_equal(got["previewText"], {"ok": {"kind": "text", "text": "hello, world\n", "truncated": False}},
                "text preview")
    check_equal(got["previewMedia"], {"ok": {"kind": "media", "mime": "image/png", "data": "iVBORw0K"}},
                "media preview")
    check_equal(got["previewPipe"], {"ok": {"kind": "text", "text": "", "truncated": False}},
                "a named pipe previews as empty without waiting")

    check_equal(got["newFile"], {"ok": {"path": base + "/Untitled.txt"}}, "fm_new_file")
    check_equal(got["newFileAgain"], {"ok": {"path": base + "/Untitled (2).txt"}}, "fm_new_file again")
    check_equal(got["mkdir"], {"ok": {"path": base + "/made/deeper"}}, "fm_mkdir")
    check(os.path.isdir(os.path.join(base, "made", "deeper")), "fm_mkdir made the folders")
    check_equal(got["rename"], {"ok": {"path": base + "/Renamed.txt"}}, "fm_rename")
    check_equal(got["renameTaken"], {"error": "a file with this name already exists"}, "rename onto a taken name")
    check_equal(got["renameInvalid"], {"error": "invalid name"}, "rename to a name with a slash")
    check_equal(open(os.path.join(base, "hello.txt"), "rb").read(), b"hello, world\n", "nothing overwritten")

    props = got["props"]["ok"]
    check_equal(props["contains"], {"files": 2, "dirs": 1, "bytes": 8}, "folder totals")

    check_equal(got["copy"], {"ok": {"done": 2}}, "fm_copy")
    check_equal(open(os.path.join(base, "hello (2).txt"), "rb").read(), b"hello, world\n", "a copy beside")
    check(os.path.isfile(os.path.join(base, "folder (2)", ".hidden", "b")), "a folder copied whole")
    check_equal(got["copyIntoItself"], {"error": "cannot copy a folder into itself"}, "copy into itself")

    check_equal(got["move"], {"ok": {"done": 1}}, "fm_move across file systems")
    check_equal(open(os.path.join(tmpfs, "to move", "inside.txt"), "rb").read(), b"moved", "the moved copy")
    check(not os.path.exists(os.path.join(base, "to move")), "the source left its place")
    trash = trash_folder()
    check(os.path.isfile(os.path.join(trash, "files", "to move", "inside.txt")), "the moved source is in the trash")

    check_equal(got["trash"], {"ok": {"done": 1}}, "fm_trash")
    check(not os.path.exists(os.path.join(base, "trash me.txt")), "the trashed file left its place")
    with open(os.path.join(trash, "info", "trash me.txt.trashinfo")) as f:
        info = f.read()
    check("Path=%s/trash%%20me.txt" % base.replace(" ", "%20") in info, "Path= percent-encoded: %r" % info)
    check("DeletionDate=" in info, "DeletionDate= recorded: %r" % info)
    check("error" in got["trashMissing"] and got["trashMissing"]["error"], "trashing a missing path fails")

    check_equal(got["open"], {"ok": None}, "fm_open")
    check(got["openMs"] < 1500, "fm_open answers before the opener ends: %.0f ms" % got["openMs"])
    opener.wait_called(1)
    check_equal(opener.argvs()[-1], [base + "/hello.txt"], "the opener's one argument")
    time.sleep(3.5)
    e2e.wait_until(lambda: not e2e.zombie_children(shell.pid), timeout=5,
                   message=lambda: "no zombie children: %s" % e2e.zombie_children(shell.pid))

    check_equal(got["listMissing"], {"error": "No such file or directory (os error 2)"}, "fm_list of a missing path")
    check_equal(got["listNoPath"], {"error": "invalid args `path` for command `fm_list`: "
                                             "command fm_list missing required key path"}, "path missing")
    check(got["searchBadLimit"]["error"].startswith("invalid args `limit` for command `fm_search`: "),
          "a negative limit: %s" % got["searchBadLimit"])
    check(shell.running, "the shell is still running")
    shell.terminate()
    subprocess.run(["umount", tmpfs], check=False)


def test_the_main_build_has_no_file_commands():
    e2e.clear_results("fm-gate")
    e2e.add_page("app/file-manager/config.json", json.dumps({"base": os.environ["HOME"], "tmpfs": "/tmp"}))
    shell = e2e.Program([MIRVALS, e2e.url("/app/file-manager/?case=gate")], env=ENV)
    got = e2e.wait_result("fm-gate", timeout=60)
    check("error" not in got, "the page's run failed: %s" % got.get("error"))
    check_equal(got["argumentFirst"], {"error": "invalid args `path` for command `fm_list`: "
                                                "command fm_list missing required key path"},
                "argument errors come before the gate")
    for command in ("fm_roots", "fm_list", "fm_search", "fm_preview", "fm_props", "fm_open", "fm_new_file",
                    "fm_mkdir", "fm_rename", "fm_copy", "fm_move", "fm_trash"):
        check_equal(got[command], {"error": GATE}, "%s in the main build" % command)
    check(not os.path.exists(os.path.join(os.environ["HOME"], "x")), "nothing was created")
    shell.terminate()


if __name__ == "__main__":
    e2e.run_cases([test_the_whole_road_in_the_file_manager_build, test_the_main_build_has_no_file_commands])
