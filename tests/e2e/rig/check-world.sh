#!/usr/bin/env bash
# check-world.sh — checks world.sh from outside the world:
#   - CMD's exit status comes out unchanged, and setup failures say where;
#   - after a run (normal, failed setup, or stopped by SIGTERM / Ctrl-C) no
#     process of that world is left, no mount, no file outside its removed
#     temp directory, no task-cap cgroup, and /etc/hosts and the CA bundle are
#     as they were;
#   - a task cap (E2E_TASK_LIMIT) holds inside its world;
#   - the in-world self-test (selftest.py) passes.
# Only what a world of ours makes is judged: each run tells its own display,
# bus and keymap folder from inside, and X servers or session buses that
# anything else on the machine starts meanwhile are not counted.
# Ends with "N passed, N failed"; exits non-zero on any failure.
set -u
RIG=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
WORLD_SH="$RIG/world.sh"
PASSED=0
FAILED=0
T=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-e2e-check.XXXXXX")
trap 'rm -rf "$T"' EXIT

ok() { echo "ok $1"; PASSED=$((PASSED + 1)); }
bad() { echo "FAIL $1: $2"; FAILED=$((FAILED + 1)); }

# The machine's files that a world mounts its own copies over.
snapshot() {
    sha256sum /etc/hosts /etc/ssl/certs/ca-certificates.crt 2>&1
}

# The command line a world runs to tell, from inside, what it is: its
# directory, display number, bus address, whether the machine's keymap
# folder is hidden from its X server, and its task cap's cgroup (empty
# without a cap). Written to the file named by $0.
TELL='printf "%s\n%s\n%s\n%s\n%s\n" "$E2E_WORLD" "${DISPLAY#:}" "$DBUS_SESSION_BUS_ADDRESS" "$(if [ ! -d /var/lib/xkb ]; then echo none; elif mountpoint -q /var/lib/xkb; then echo private; else echo shared; fi)" "${E2E_TASK_CGROUP:-}" >"$0"'

# X server files in the machine's /tmp, before a run.
x_files() { ls -A /tmp/.X11-unix 2>/dev/null | sed 's|^|/tmp/.X11-unix/|'; ls -d /tmp/.X*-lock 2>/dev/null; }

# Processes whose environment names the given world.
world_processes() {
    local p
    for p in /proc/[0-9]*; do
        { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "E2E_WORLD=$1" &&
            echo "${p#/proc/} $(cat "$p/comm" 2>/dev/null)"
    done
}

# left_behind NAME TOLD_FILE BEFORE_SNAPSHOT BEFORE_X_FILES: report anything
# the world that wrote TOLD_FILE (see TELL) left.
left_behind() {
    local name=$1 told=$2 before=$3 x_before=$4 procs world display bus keymaps cgroup f path
    { read -r world; read -r display; read -r bus; read -r keymaps; read -r cgroup; } <"$told" 2>/dev/null
    if [ -z "${world:-}" ]; then bad "$name" "the world never told its directory"; return 1; fi
    [ ! -e "$world" ] || { bad "$name" "world directory $world still exists"; return 1; }
    procs=$(world_processes "$world")
    [ -z "$procs" ] || { bad "$name" "processes left: $procs"; return 1; }
    # Its X server's socket and lock, had it made them in the machine's /tmp.
    if [ -n "${display:-}" ]; then
        for f in "/tmp/.X11-unix/X$display" "/tmp/.X$display-lock"; do
            if [ -e "$f" ] && ! grep -qxF "$f" "$x_before"; then
                bad "$name" "its X server left $f"
                return 1
            fi
        done
    fi
    case ${bus:-} in
        *unix:path=*)
            path=${bus#*unix:path=}
            path=${path%%,*}
            [ ! -e "$path" ] || { bad "$name" "its session bus left $path"; return 1; }
            ;;
    esac
    [ "${keymaps:-}" != shared ] || { bad "$name" "its X server compiled keymaps into the machine's /var/lib/xkb"; return 1; }
    [ -z "${cgroup:-}" ] || [ ! -e "$cgroup" ] || { bad "$name" "its task cap's cgroup $cgroup is still there"; return 1; }
    # Every mount of a world is made from a file of its directory.
    f=$(awk -v w="$world" 'index($0, w) {print $5}' /proc/self/mountinfo)
    [ -z "$f" ] || { bad "$name" "its mounts are still there: $f"; return 1; }
    snapshot >"$T/after"
    if ! diff -u "$before" "$T/after" >"$T/diff"; then
        bad "$name" "the machine changed: $(cat "$T/diff")"
        return 1
    fi
    return 0
}

# ---------------------------------------------------------------- cases
snapshot >"$T/before"
x_files >"$T/x-before"

# 1. Exit status: CMD's, through every layer.
statuses_ok=1
while read -r expected cmd; do
    ( cd "$T" && eval "\"$WORLD_SH\" $cmd" ) >/dev/null 2>"$T/stderr"
    got=$?
    if [ "$got" != "$expected" ]; then
        bad "exit status of: $cmd" "expected $expected, got $got ($(tail -n 3 "$T/stderr"))"
        statuses_ok=0
    fi
done <<'EOF'
0 true
7 sh -c 'exit 7'
1 python3 -c 'raise SystemExit(1)'
127 /nonexistent/program
143 sh -c 'kill -TERM $$'
EOF
[ "$statuses_ok" = 1 ] && ok "exit statuses pass through"

# 2. The self-test passes, and the run leaves nothing behind, not even artifacts.
mkdir -p "$T/cwd"
start=$(date +%s%N)
( cd "$T/cwd" && "$WORLD_SH" sh -c "$TELL"'; exec python3 "$E2E_RIG/selftest.py"' "$T/world" ) >"$T/selftest.out" 2>&1
rc=$?
took=$(( ($(date +%s%N) - start) / 1000000 ))
if [ "$rc" != 0 ]; then
    bad "self-test in the world" "exit $rc:
$(sed 's/^/    /' "$T/selftest.out")"
elif left_behind "self-test leaves nothing behind" "$T/world" "$T/before" "$T/x-before"; then
    if [ -e "$T/cwd/e2e-artifacts" ]; then
        bad "self-test leaves nothing behind" "e2e-artifacts created although nothing failed"
    else
        ok "self-test passes ($(grep -E '^[0-9]+ passed' "$T/selftest.out"), ${took} ms) and leaves nothing behind"
    fi
fi

# 3. A setup failure says which step failed, exits 125, and cleans up.
( cd "$T" && E2E_EXTRA_HOSTS='bad_name!' "$WORLD_SH" true ) >/dev/null 2>"$T/stderr"
rc=$?
if [ "$rc" = 125 ] && grep -q 'setup failed at step "host names"' "$T/stderr"; then
    ok "setup failure names its step"
else
    bad "setup failure names its step" "exit $rc, stderr: $(cat "$T/stderr")"
fi

# Whether this machine has a pids cgroup controller for a task cap.
has_pids_controller() {
    awk '$3 == "cgroup" && $4 ~ /(^|,)pids(,|$)/ {found = 1} $3 == "cgroup2" {found = 1} END {exit !found}' /proc/self/mounts
}

# 4. Stopped from outside: SIGTERM to world.sh alone, or Ctrl-C (SIGINT to
#    its whole process group). Everything inside ends; nothing is left (the
#    first one runs with a task cap, whose cgroup must go too).
for how in TERM-top INT-group; do
    rm -f "$T/world" "$T/ready"
    limit=""
    [ "$how" = TERM-top ] && has_pids_controller && limit=200
    E2E_TASK_LIMIT=$limit setsid "$WORLD_SH" sh -c "$TELL"'; touch "$1"; exec sleep 300' "$T/world" "$T/ready" \
        >/dev/null 2>"$T/stderr" &
    wpid=$!
    for _ in $(seq 200); do [ -e "$T/ready" ] && break; sleep 0.05; done
    case $how in
        TERM-top) kill -TERM "$wpid"; expected=143 ;;
        INT-group) kill -INT -- "-$wpid"; expected=130 ;;
    esac
    for _ in $(seq 200); do kill -0 "$wpid" 2>/dev/null || break; sleep 0.05; done
    if kill -0 "$wpid" 2>/dev/null; then
        bad "stopped by $how" "world.sh still running 10 s after the signal"
        kill -KILL -- "-$wpid" 2>/dev/null
        continue
    fi
    wait "$wpid"
    rc=$?
    if [ "$rc" != "$expected" ]; then
        bad "stopped by $how" "exit $rc, expected $expected ($(tail -n 3 "$T/stderr"))"
    elif left_behind "stopped by $how" "$T/world" "$T/before" "$T/x-before"; then
        ok "stopped by $how: ends with $rc and leaves nothing behind"
    fi
done

# 5. An X server and a session bus that something else on the machine starts
#    while a world runs are not the world's: what they leave in /tmp (here
#    made by hand, as they would make it) does not count against it.
rm -f "$T/world" "$T/ready" "$T/go"
"$WORLD_SH" sh -c "$TELL"'; touch "$1"; while [ ! -e "$2" ]; do sleep 0.05; done' "$T/world" "$T/ready" "$T/go" \
    >/dev/null 2>"$T/stderr" &
wpid=$!
for _ in $(seq 200); do [ -e "$T/ready" ] && break; sleep 0.05; done
display=$(sed -n 2p "$T/world" 2>/dev/null)
other=$(( 4000 + $$ % 1000 ))
[ "$other" != "$display" ] || other=$((other + 1))
neighbours=()
if [ ! -e "/tmp/.X$other-lock" ]; then printf '%10d\n' 1 >"/tmp/.X$other-lock" && neighbours+=("/tmp/.X$other-lock"); fi
bus_dir=$(mktemp -d /tmp/dbus-XXXXXXXXXX) && neighbours+=("$bus_dir")
trap 'rm -rf "$T" "${neighbours[@]}"' EXIT
touch "$T/go"
wait "$wpid"
rc=$?
if [ "$rc" != 0 ]; then
    bad "others' X servers and buses are not the world's" "the world exited $rc ($(tail -n 3 "$T/stderr"))"
elif left_behind "others' X servers and buses are not the world's" "$T/world" "$T/before" "$T/x-before"; then
    ok "others' X servers and buses are not the world's"
fi
rm -rf "${neighbours[@]}"

# 6. ...while what a world leaves of its own is still found: here a lock file
#    for its display, as an X server without -nolock would leave it.
rm -f "$T/world"
"$WORLD_SH" sh -c "$TELL"'; : >"/tmp/.X${DISPLAY#:}-lock"' "$T/world" >/dev/null 2>"$T/stderr"
display=$(sed -n 2p "$T/world" 2>/dev/null)
if [ -z "$display" ]; then
    bad "a world's own leftovers are found" "the world did not tell its display ($(tail -n 3 "$T/stderr"))"
elif grep -qxF "/tmp/.X$display-lock" "$T/x-before"; then
    ok "a world's own leftovers are found (display $display was in use before: not tried)"
else
    neighbours=("/tmp/.X$display-lock")
    # In a subshell: the failure it reports is the one expected, not counted.
    out=$(left_behind "leftover" "$T/world" "$T/before" "$T/x-before")
    if grep -q "^FAIL leftover: its X server left /tmp/.X$display-lock" <<<"$out"; then
        ok "a world's own leftovers are found"
    else
        bad "a world's own leftovers are found" "not reported: $out"
    fi
    rm -f "/tmp/.X$display-lock"
fi

# 7. A task cap: the world runs in a pids cgroup of its own with the limit
#    asked for, a process flood inside stops below it, and the cgroup is gone
#    afterwards. A limit that is not a number is a setup failure.
if has_pids_controller; then
    rm -f "$T/world" "$T/cap"
    FLOOD='import os, sys, time
kids = []
try:
    for _ in range(2 * int(sys.argv[1])):
        pid = os.fork()
        if pid == 0:
            time.sleep(30)
            os._exit(0)
        kids.append(pid)
except BlockingIOError:
    pass
for pid in kids:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
print(len(kids))'
    E2E_TASK_LIMIT=100 "$WORLD_SH" sh -c "$TELL"'; { cat "$E2E_TASK_CGROUP/pids.max"; grep -c "${E2E_TASK_CGROUP##*/}" /proc/self/cgroup; python3 -c "$2" 100; } >"$1"' \
        "$T/world" "$T/cap" "$FLOOD" >/dev/null 2>"$T/stderr"
    rc=$?
    { read -r max; read -r joined; read -r forked; } <"$T/cap" 2>/dev/null
    if [ "$rc" != 0 ]; then
        bad "a task cap holds" "the world exited $rc ($(tail -n 3 "$T/stderr"))"
    elif [ "${max:-}" != 100 ] || [ "${joined:-0}" = 0 ]; then
        bad "a task cap holds" "pids.max ${max:-?}, in the world's cgroup: ${joined:-?}"
    elif ! [ "${forked:-x}" -gt 0 ] 2>/dev/null || [ "$forked" -ge 100 ]; then
        bad "a task cap holds" "a flood in a world capped at 100 tasks made ${forked:-?} processes"
    elif left_behind "a task cap holds" "$T/world" "$T/before" "$T/x-before"; then
        ok "a task cap holds ($forked processes of a flood at 100 tasks) and its cgroup is removed"
    fi
    ( cd "$T" && E2E_TASK_LIMIT=many "$WORLD_SH" true ) >/dev/null 2>"$T/stderr"
    rc=$?
    if [ "$rc" = 125 ] && grep -q 'setup failed at step "task cap"' "$T/stderr"; then
        ok "a task limit that is not a number is a setup failure"
    else
        bad "a task limit that is not a number is a setup failure" "exit $rc, stderr: $(cat "$T/stderr")"
    fi
else
    ok "a task cap holds (no pids cgroup controller here: not tried)"
fi

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
