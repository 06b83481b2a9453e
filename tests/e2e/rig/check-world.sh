#!/usr/bin/env bash
# check-world.sh — checks world.sh from outside the world:
#   - CMD's exit status comes out unchanged, and setup failures say where;
#   - after a run (normal, failed setup, or stopped by SIGTERM / Ctrl-C) no
#     process of that world is left, no mount, no file outside its removed
#     temp directory, and /etc/hosts and the CA bundle are as they were;
#   - the in-world self-test (selftest.py) passes.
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

# What a world must leave as it found it.
snapshot() {
    sha256sum /etc/hosts /etc/ssl/certs/ca-certificates.crt 2>&1
    ls -A /var/lib/xkb 2>/dev/null
    ls -A /tmp/.X11-unix 2>/dev/null
    ls -d /tmp/.X*-lock /tmp/dbus-* 2>/dev/null
    awk '{print $5}' /proc/self/mountinfo | sort
}

# Processes whose environment names the given world.
world_processes() {
    local p
    for p in /proc/[0-9]*; do
        { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "E2E_WORLD=$1" &&
            echo "${p#/proc/} $(cat "$p/comm" 2>/dev/null)"
    done
}

# left_behind NAME WORLD_DIR BEFORE_SNAPSHOT: report anything the world left.
left_behind() {
    local name=$1 world=$2 before=$3 procs
    if [ -z "$world" ]; then bad "$name" "the world never told its directory"; return 1; fi
    [ ! -e "$world" ] || { bad "$name" "world directory $world still exists"; return 1; }
    procs=$(world_processes "$world")
    [ -z "$procs" ] || { bad "$name" "processes left: $procs"; return 1; }
    snapshot >"$T/after"
    if ! diff -u "$before" "$T/after" >"$T/diff"; then
        bad "$name" "the machine changed: $(cat "$T/diff")"
        return 1
    fi
    return 0
}

# ---------------------------------------------------------------- cases
snapshot >"$T/before"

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
( cd "$T/cwd" && "$WORLD_SH" sh -c 'echo "$E2E_WORLD" >"$0"; exec python3 "$E2E_RIG/selftest.py"' "$T/world" ) >"$T/selftest.out" 2>&1
rc=$?
took=$(( ($(date +%s%N) - start) / 1000000 ))
if [ "$rc" != 0 ]; then
    bad "self-test in the world" "exit $rc:
$(sed 's/^/    /' "$T/selftest.out")"
elif left_behind "self-test leaves nothing behind" "$(cat "$T/world" 2>/dev/null)" "$T/before"; then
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

# 4. Stopped from outside: SIGTERM to world.sh alone, or Ctrl-C (SIGINT to
#    its whole process group). Everything inside ends; nothing is left.
for how in TERM-top INT-group; do
    rm -f "$T/world" "$T/ready"
    setsid "$WORLD_SH" sh -c 'echo "$E2E_WORLD" >"$0"; touch "$1"; exec sleep 300' "$T/world" "$T/ready" \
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
    elif left_behind "stopped by $how" "$(cat "$T/world" 2>/dev/null)" "$T/before"; then
        ok "stopped by $how: ends with $rc and leaves nothing behind"
    fi
done

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
