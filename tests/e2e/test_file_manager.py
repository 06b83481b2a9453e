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


SHIM = os.path.join(BUILD_DIR, "tests", "e2e", "libfile_shim.so")


def files_under(folder):
    """Every file below `folder` with its bytes, by relative path."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(top, name)
            with open(full, "rb") as f:
                found[os.path.relpath(full, folder)] = f.read()
    return found


def test_file_work_under_slow_disks_and_odd_kernels():
    """The shell runs with a shim that makes one file slow to read, every
    kernel copy answer 0 (as some kernels do across file systems) and one
    folder's listing fail after two entries."""
    e2e.clear_results("fm-work")
    home = os.path.realpath(os.environ["HOME"])
    base = os.path.join(home, "fm-work")
    big = os.urandom(1 << 20)
    write(os.path.join(base, "big.bin"), big)
    move_tree = {"a.bin": os.urandom(300_000), "sub/b.bin": os.urandom(300_000)}
    for name, content in move_tree.items():
        write(os.path.join(base, "move me", name), content)
    failing = {"f%d" % i: b"%d" % i * 1000 for i in range(5)}
    for name, content in failing.items():
        write(os.path.join(base, "failing", name), content)
    slow = os.urandom(8 << 20)
    write(os.path.join(base, "slow.bin"), slow)
    os.makedirs(os.path.join(base, "copies"))
    os.makedirs(os.path.join(base, "queue"))
    tmpfs = os.path.join(os.environ["E2E_WORLD"], "fm-work-tmpfs")
    os.makedirs(tmpfs)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", tmpfs], check=True)
    e2e.add_page("app/file-manager/config.json", json.dumps({
        "case": "work", "base": base, "tmpfs": tmpfs, "big": base + "/big.bin", "moveTree": base + "/move me",
        "failing": base + "/failing", "slow": base + "/slow.bin", "copies": base + "/copies",
        "queue": base + "/queue"}))
    env = dict(ENV, LD_PRELOAD=SHIM, KELVO_SHIM_ZERO_COPY="1", KELVO_SHIM_SLOW=base + "/slow.bin",
               KELVO_SHIM_LIST_FAIL=base + "/failing")
    shell = e2e.Program([FILE_MANAGER], env=env)
    got = e2e.wait_result("fm-work", timeout=120)
    check("error" not in got, "the page's run failed: %s" % got.get("error"))

    # A first 0 from the kernel copy is no end of file.
    check_equal(got["zeroCopy"], {"ok": {"done": 1}}, "fm_copy across file systems")
    check(open(os.path.join(tmpfs, "big.bin"), "rb").read() == big, "the copy holds every byte")
    check_equal(got["zeroMove"], {"ok": {"done": 1}}, "fm_move across file systems")
    check(files_under(os.path.join(tmpfs, "move me")) == move_tree, "the moved copy holds every byte")
    check(not os.path.exists(os.path.join(base, "move me")), "the moved source left its place")
    check(files_under(os.path.join(trash_folder(), "files", "move me")) == move_tree,
          "the source went to the trash whole")

    # A listing that fails part-way fails the copy, and a move keeps its source.
    check_equal(got["failCopy"], {"error": "Input/output error (os error 5)"}, "a copy of a failing folder")
    check_equal(got["failMove"], {"error": "Input/output error (os error 5)"}, "a move of a failing folder")
    check(files_under(os.path.join(base, "failing")) == failing, "the failing folder stays whole")
    check(not os.path.exists(os.path.join(trash_folder(), "files", "failing")), "nothing of it in the trash")

    # The window's own calls do not wait for file work; file calls keep their order.
    check_equal(got["version"], {"ok": "1.0.0"}, "the small core call's answer")
    print("small calls during the slow copy: %s ms" % [round(t, 1) for t in got["smallMs"]], flush=True)
    check(max(got["smallMs"]) < 50, "small calls during a slow copy: %s ms" % [round(t) for t in got["smallMs"]])
    check(got["copyRanMeanwhile"], "the small calls ran during the slow copy")
    check_equal(got["slowCopy"], {"ok": {"done": 1}}, "the slow copy")
    check(open(os.path.join(base, "copies", "slow.bin"), "rb").read() == slow, "the slow copy holds every byte")
    check_equal(got["order"], ["copy", "list"], "a listing sent during a copy waits for it")
    check_equal([e["name"] for e in got["listDuringCopy"]["ok"]["entries"]], ["failing", "slow.bin"],
                "the listing saw the finished copy (and the failed copy's partial folder)")
    check_equal(got["created"], [base + "/queue/Untitled.txt"] +
                ["%s/queue/Untitled (%d).txt" % (base, n) for n in range(2, 21)], "files created in order")
    check_equal(got["listed"], list(range(1, 21)), "each listing saw the files created before it")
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
    e2e.run_cases([test_the_whole_road_in_the_file_manager_build, test_file_work_under_slow_disks_and_odd_kernels,
                   test_the_main_build_has_no_file_commands])
