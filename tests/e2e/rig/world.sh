#!/usr/bin/env bash
# world.sh CMD [ARGS...] — run CMD inside a private end-to-end test world.
#
# The world is what the shell under test needs to behave as on a user's
# desktop, with the Kelvo platform replaced by a local stand-in:
#   - its own network (loopback only) where the platform host names, a foreign
#     host and some look-alike names resolve to 127.0.0.1;
#   - a test CA trusted through the system CA bundle, and the stand-in HTTPS
#     server (tests/e2e/rig/standin.py) on port 443 with a certificate for
#     all of those names;
#   - an X display (Xvfb 1920x1080) with an EWMH window manager (openbox);
#   - a D-Bus session bus with an unlocked Secret Service keyring;
#   - a temporary HOME and XDG directories;
#   - fake system programs (pkexec, ufw, ...) first on PATH, logging their calls.
#
# Exits with CMD's status (125 when the world could not be set up), and leaves
# the machine as it found it: everything runs in private mount, network and pid
# namespaces (when the first process of the pid namespace ends, the kernel ends
# all the others), and the temporary world directory is removed. Only
# $E2E_ARTIFACTS (default ./e2e-artifacts) may be created, and only when a test
# writes to it.
#
# Runs as root, or as an ordinary user where the kernel allows unprivileged user
# namespaces (the user is then root inside the world only).
#
# Settings (environment):
#   E2E_PANEL_HOST   panel host name   (default app.kelvo.io)
#   E2E_GLOBE_HOST   globe host name   (default globe.kelvo.io)
#   E2E_EXTRA_HOSTS  more names to resolve to 127.0.0.1 and put in the certificate
#   E2E_FAKE_PROGRAMS more fake program names, besides the standard set
#   E2E_PAGES        pages root of the stand-in (default tests/e2e/pages)
#   E2E_STANDIN_API  module of platform API stand-ins (default: standin_api.py
#                    in tests/e2e/rig/ or tests/e2e/, if present)
#   E2E_ARTIFACTS    where tests save screenshots (default $PWD/e2e-artifacts)
#   E2E_KEYRING_PASSWORD  password of the test keyring
#   E2E_TASK_LIMIT   caps the world's tasks (processes and threads, the
#                    world's own setup included) at this number, through a
#                    pids cgroup of the world's own (needs a writable pids
#                    controller: cgroup v1 as root, or a delegated v2 tree)
#   E2E_VERBOSE=1    print the setup time and each step on stderr
#
# Inside CMD's environment: E2E_WORLD E2E_RESULTS E2E_ARTIFACTS E2E_CA_CERT
# E2E_FAKEBIN E2E_KEYRING_PASSWORD E2E_PANEL_HOST E2E_GLOBE_HOST E2E_HOSTS
# E2E_WORLD_PAGES E2E_REPO E2E_RIG, E2E_TASK_CGROUP (the cap's cgroup folder,
# with pids.max and pids.current; only with E2E_TASK_LIMIT), plus HOME, XDG_*, TMPDIR, DISPLAY, PATH,
# PYTHONPATH (with this directory, for "import e2e") and
# DBUS_SESSION_BUS_ADDRESS.

set -u
set -o pipefail

RIG_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
SELF="$RIG_DIR/world.sh"
REPO_ROOT=$(cd "$RIG_DIR/../../.." && pwd -P)
SETUP_FAILED=125
FAKE_PROGRAMS="pkexec ufw nvidia-smi spd-say xdg-open systemctl"

CURRENT_STEP="start"
step() {
    CURRENT_STEP=$1
    if [ "${E2E_VERBOSE:-}" = 1 ]; then
        printf 'world.sh: [%s] %s\n' "$(elapsed)" "$1" >&2
    fi
}

now_ns() { date +%s%N; }
elapsed() {
    local t
    t=$(( $(now_ns) - ${E2E_RIG_T0:-$(now_ns)} ))
    printf '%d.%02ds' $(( t / 1000000000 )) $(( t % 1000000000 / 10000000 ))
}

# fail MESSAGE [LOGFILE]: report a setup failure with the step it happened in.
fail() {
    printf 'world.sh: setup failed at step "%s": %s\n' "$CURRENT_STEP" "$1" >&2
    if [ $# -ge 2 ] && [ -s "$2" ]; then
        printf 'world.sh: last lines of %s:\n' "${2##*/}" >&2
        tail -n 20 "$2" | sed 's/^/    /' >&2
    fi
    exit "$SETUP_FAILED"
}

# wait_for SECONDS COMMAND...: poll COMMAND every 20 ms until it succeeds.
wait_for() {
    local deadline=$(( $(now_ns) + $1 * 1000000000 ))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$(now_ns)" -lt "$deadline" ] || return 1
        sleep 0.02
    done
}

# wait_child PID: wait for a background child even when traps interrupt wait.
wait_child() {
    local rc
    while :; do
        wait "$1"
        rc=$?
        # Interrupted by a trap: the child is still there (maybe as a zombie).
        if kill -0 "$1" 2>/dev/null; then continue; fi
        return "$rc"
    done
}

# Background jobs of a non-interactive shell start with SIGINT and SIGQUIT
# ignored, and an ignored signal stays ignored across exec. Reset them so that
# Ctrl-C reaches the test and the programs it runs.
if env --default-signal=INT true 2>/dev/null; then
    DEFAULT_SIGNALS=(env --default-signal=INT,QUIT)
else
    DEFAULT_SIGNALS=()
fi

# make_task_cap LIMIT: a pids cgroup of this world's own, named after its
# directory, capped at LIMIT tasks; exported as E2E_TASK_CGROUP.
make_task_cap() {
    [[ "$1" =~ ^[1-9][0-9]{0,8}$ ]] || fail "E2E_TASK_LIMIT is not a positive number: '$1'"
    local parent="" mount rel
    # cgroup v1: the hierarchy that holds the pids controller.
    mount=$(awk '$3 == "cgroup" && $4 ~ /(^|,)pids(,|$)/ {print $2; exit}' /proc/self/mounts)
    if [ -n "$mount" ]; then
        rel=$(awk -F: '$2 ~ /(^|,)pids(,|$)/ {print $3; exit}' /proc/self/cgroup)
        parent=$mount${rel%/}
    else
        # cgroup v2: our own cgroup, when it hands the pids controller down.
        mount=$(awk '$3 == "cgroup2" {print $2; exit}' /proc/self/mounts)
        rel=$(awk -F: '$1 == "0" {print $3; exit}' /proc/self/cgroup)
        if [ -n "$mount" ] && grep -qw pids "$mount${rel%/}/cgroup.subtree_control" 2>/dev/null; then
            parent=$mount${rel%/}
        fi
    fi
    [ -n "$parent" ] || fail "E2E_TASK_LIMIT needs a pids cgroup controller (cgroup v1 pids, or v2 with pids delegated), and none is mounted here"
    TASK_CGROUP="$parent/${E2E_WORLD##*/}"
    mkdir "$TASK_CGROUP" 2>/dev/null || { local why=$TASK_CGROUP; TASK_CGROUP=""; fail "cannot create the pids cgroup $why (run as root)"; }
    echo "$1" >"$TASK_CGROUP/pids.max" || fail "cannot set pids.max of $TASK_CGROUP"
    export E2E_TASK_CGROUP=$TASK_CGROUP
}

# remove_task_cap: removes the cap's cgroup once the world's last task has
# left it (the kernel refuses while any is still ending).
remove_task_cap() {
    [ -n "${TASK_CGROUP:-}" ] && [ -d "$TASK_CGROUP" ] || return 0
    local i
    for i in $(seq 150); do
        rmdir "$TASK_CGROUP" 2>/dev/null && return 0
        sleep 0.02
    done
    printf 'world.sh: could not remove the pids cgroup %s\n' "$TASK_CGROUP" >&2
}

# ============================================================ outside the world
outer() {
    if [ $# -eq 0 ] || [ "$1" = -h ] || [ "$1" = --help ]; then
        sed -n '2,/^$/s/^# \{0,1\}//p' "$SELF" >&2
        [ $# -eq 0 ] && exit 2 || exit 0
    fi
    export E2E_RIG_T0
    E2E_RIG_T0=$(now_ns)
    step "checking programs"
    local missing="" p
    for p in unshare ip mount umount openssl python3 Xvfb dbus-run-session \
             gnome-keyring-daemon openbox wmctrl; do
        command -v "$p" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin" command -v "$p" >/dev/null 2>&1 \
            || missing="$missing $p"
    done
    [ -z "$missing" ] || fail "missing programs:$missing (Debian packages: util-linux iproute2 openssl python3 xvfb dbus-daemon gnome-keyring openbox wmctrl)"
    [ -r /etc/ssl/certs/ca-certificates.crt ] || fail "no system CA bundle /etc/ssl/certs/ca-certificates.crt (package ca-certificates)"

    local ns_args
    if [ "$(id -u)" = 0 ]; then
        ns_args=(--mount --net --pid --fork --mount-proc --kill-child)
    else
        ns_args=(--user --map-root-user --mount --net --pid --fork --mount-proc --kill-child)
        step "checking user namespaces"
        if ! unshare "${ns_args[@]}" true 2>/dev/null; then
            fail "this kernel does not let an ordinary user create user namespaces
  (unshare --user --map-root-user failed: see sysctl kernel.unprivileged_userns_clone,
  user.max_user_namespaces, or an AppArmor/SELinux policy that restricts them).
  Run the tests as root, or allow unprivileged user namespaces."
        fi
    fi

    export E2E_ARTIFACTS="${E2E_ARTIFACTS:-$PWD/e2e-artifacts}"
    case "$E2E_ARTIFACTS" in /*) ;; *) E2E_ARTIFACTS="$PWD/$E2E_ARTIFACTS" ;; esac

    step "creating the world directory"
    export E2E_WORLD
    E2E_WORLD=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-e2e.XXXXXX") || fail "mktemp -d failed"
    TASK_CGROUP=""
    trap 'rm -rf "$E2E_WORLD" 2>/dev/null || { sleep 0.2; rm -rf "$E2E_WORLD"; }; remove_task_cap' EXIT

    if [ -n "${E2E_TASK_LIMIT:-}" ]; then
        step "task cap"
        make_task_cap "$E2E_TASK_LIMIT"
    fi

    # A closed stdin (CI) would make the redirection below fail.
    { true <&0; } 2>/dev/null || exec </dev/null

    step "entering namespaces"
    # unshare blocks INT and TERM while it waits; pass them on to the world's
    # first process, whose trap stops everything inside in order.
    local upid=""
    forward() {
        [ -n "$upid" ] || return 0
        local c
        for c in $(cat "/proc/$upid/task/$upid/children" 2>/dev/null || pgrep -P "$upid"); do
            kill -TERM "$c" 2>/dev/null
        done
    }
    trap forward INT TERM HUP
    # With a cap, the world's first process joins the cap's cgroup before it
    # becomes the world, so every task of the world is counted.
    local enter=()
    [ -z "$TASK_CGROUP" ] || enter=(sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$TASK_CGROUP")
    E2E_RIG_STAGE=ns "${DEFAULT_SIGNALS[@]}" "${enter[@]}" unshare "${ns_args[@]}" -- "$BASH" "$SELF" "$@" 0<&0 &
    upid=$!
    wait_child "$upid"
    exit $?
}

# ====================================== inside: first process of the pid namespace
STOP_STATUS=""
IN_SESSION=""
ns_on_signal() {
    STOP_STATUS=${STOP_STATUS:-$1}
    # Stopped while setting up: give up now (the EXIT trap cleans up).
    [ -n "$IN_SESSION" ] || exit "$STOP_STATUS"
    # Only ever as the namespace's init: kill -1 then means "everything in this
    # world", never anything outside it.
    if [ "$$" = 1 ]; then kill -TERM -1 2>/dev/null; fi
}

others_alive() {
    local p n=0
    for p in /proc/[0-9]*; do
        p=${p#/proc/}
        [ "$p" = 1 ] || [ "$p" = "$BASHPID" ] || n=$((n + 1))
    done
    [ "$n" -gt 0 ]
}

ns_cleanup() {
    local rc=$?
    trap - EXIT
    [ -n "${STANDIN_PID:-}" ] && kill -TERM "$STANDIN_PID" 2>/dev/null
    # Xvfb exits cleanly on TERM; the kernel's final SIGKILL is only for stragglers.
    [ -n "${XVFB_PID:-}" ] && kill -TERM "$XVFB_PID" 2>/dev/null
    if [ "$$" = 1 ]; then
        kill -TERM -1 2>/dev/null
        local i
        for i in $(seq 150); do others_alive || break; sleep 0.02; done
        kill -KILL -1 2>/dev/null
    fi
    local m
    for m in "${MOUNTED[@]}"; do umount "$m" 2>/dev/null; done
    exit "$rc"
}

ns_stage() {
    MOUNTED=()
    trap 'ns_on_signal 130' INT
    trap 'ns_on_signal 143' TERM
    trap 'ns_on_signal 129' HUP
    trap ns_cleanup EXIT
    unset E2E_RIG_STAGE
    export PATH="$PATH:/usr/sbin:/sbin"
    local W=$E2E_WORLD

    step "loopback network"
    ip link set lo up || fail "ip link set lo up failed"
    # GLib resolves with AI_ADDRCONFIG, which does not count 127.0.0.1 as a
    # configured address: without a second one, WebKit resolves no name at all.
    ip addr add 127.0.0.2/8 dev lo || fail "ip addr add 127.0.0.2/8 dev lo failed"

    step "world directories"
    export HOME="$W/home" XDG_RUNTIME_DIR="$W/runtime" TMPDIR="$W/tmp"
    export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
    export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
    export E2E_RESULTS="$W/results" E2E_FAKEBIN="$W/fakebin" E2E_WORLD_PAGES="$W/pages"
    export E2E_REPO="$REPO_ROOT" E2E_RIG="$RIG_DIR"
    # Scenario tests "import e2e" wherever they live, and leave no bytecode
    # caches in the source tree.
    export PYTHONPATH="$RIG_DIR${PYTHONPATH:+:$PYTHONPATH}" PYTHONDONTWRITEBYTECODE=1
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" \
        "$TMPDIR" "$E2E_RESULTS" "$E2E_FAKEBIN" "$E2E_WORLD_PAGES" "$W/fake" "$W/tls" \
        "$W/logs" "$W/xkb" "$W/programs" || fail "cannot create directories in $W"
    mkdir -m 0700 "$XDG_RUNTIME_DIR" || fail "cannot create $XDG_RUNTIME_DIR"

    step "host names"
    export E2E_PANEL_HOST="${E2E_PANEL_HOST:-app.kelvo.io}"
    export E2E_GLOBE_HOST="${E2E_GLOBE_HOST:-globe.kelvo.io}"
    local names="$E2E_PANEL_HOST $E2E_GLOBE_HOST deep.sub.kelvo.io kelvo.io dl.kelvo.io foreign.test evil.test app.kelvo.io.evil.test evilkelvo.io ${E2E_EXTRA_HOSTS:-}"
    local n uniq=""
    for n in $names; do
        [[ "$n" =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ ]] || fail "not a host name: '$n'"
        case " $uniq " in *" $n "*) ;; *) uniq="$uniq $n" ;; esac
    done
    export E2E_HOSTS="${uniq# }"
    {
        echo "# Kelvo end-to-end test world: these names are served by the local stand-in."
        echo "127.0.0.1 $E2E_HOSTS"
        cat /etc/hosts
    } >"$W/hosts" || fail "cannot read /etc/hosts"
    mount --bind "$W/hosts" /etc/hosts || fail "cannot bind-mount the world's hosts file over /etc/hosts"
    MOUNTED+=(/etc/hosts)

    step "test certificates"
    local T="$W/tls" san=""
    for n in $E2E_HOSTS; do san="$san,DNS:$n"; done
    san="${san#,},IP:127.0.0.1"
    cat >"$T/ca.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
x509_extensions = ca_ext
[dn]
CN = Kelvo E2E Test CA
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
EOF
    cat >"$T/server.ext" <<EOF
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $san
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
    {
        openssl req -x509 -config "$T/ca.cnf" -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
            -nodes -keyout "$T/ca.key" -out "$T/ca.crt" -days 3 &&
        openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
            -keyout "$T/server.key" -out "$T/server.csr" -subj "/CN=$E2E_PANEL_HOST" &&
        openssl x509 -req -in "$T/server.csr" -CA "$T/ca.crt" -CAkey "$T/ca.key" \
            -CAcreateserial -days 2 -extfile "$T/server.ext" -out "$T/server.crt"
    } >"$W/logs/openssl.log" 2>&1 || fail "openssl could not make the test CA and certificate" "$W/logs/openssl.log"
    export E2E_CA_CERT="$T/ca.crt"
    # The untouched system bundle stays available, e.g. for negative controls.
    cp /etc/ssl/certs/ca-certificates.crt "$T/system-ca.crt" || fail "cannot read the system CA bundle"
    { cat "$T/system-ca.crt"; echo; cat "$T/ca.crt"; } >"$T/ca-bundle.crt"
    mount --bind "$T/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt \
        || fail "cannot bind-mount the CA bundle over /etc/ssl/certs/ca-certificates.crt"
    MOUNTED+=(/etc/ssl/certs/ca-certificates.crt)

    step "fake programs"
    for n in $FAKE_PROGRAMS ${E2E_FAKE_PROGRAMS:-}; do
        [[ "$n" =~ ^[A-Za-z0-9._+-]+$ ]] || fail "not a program name: '$n'"
        ln -sf "$RIG_DIR/fake-program" "$E2E_FAKEBIN/$n" || fail "cannot link $E2E_FAKEBIN/$n"
    done
    [ -x "$RIG_DIR/fake-program" ] || fail "$RIG_DIR/fake-program is not executable"
    export PATH="$E2E_FAKEBIN:$PATH"

    # Inside the world nothing outside is reachable; a proxy setting would only
    # send requests nowhere.
    unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
    # The world has its own display and bus; nothing of the caller's session.
    unset WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS DISPLAY \
        GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
    export XDG_SESSION_TYPE=x11 NO_AT_BRIDGE=1

    step "stand-in server"
    local pages_root="${E2E_PAGES:-$REPO_ROOT/tests/e2e/pages}" api_args=()
    [ -n "${E2E_STANDIN_API:-}" ] && api_args=(--api "$E2E_STANDIN_API")
    python3 "$RIG_DIR/standin.py" --port 443 --bind 127.0.0.1 "${api_args[@]}" \
        --cert "$T/server.crt" --key "$T/server.key" \
        --pages "$pages_root" --pages "$E2E_WORLD_PAGES" \
        --results "$E2E_RESULTS" --log "$W/standin.log" --ready "$W/standin.ready" \
        </dev/null >"$W/logs/standin.log" 2>&1 &
    STANDIN_PID=$!

    step "X display"
    # Abstract sockets only (-nolisten unix) and no lock file (-nolock): the X
    # server leaves nothing in the machine's /tmp, and the network namespace
    # keeps its socket private. Keymaps compile into a private directory.
    if [ -d /var/lib/xkb ]; then
        mount --bind "$W/xkb" /var/lib/xkb && MOUNTED+=(/var/lib/xkb)
    fi
    Xvfb -displayfd 3 -nolisten tcp -nolisten unix -nolock -noreset \
        -screen 0 1920x1080x24 3>"$W/display" </dev/null >"$W/logs/xvfb.log" 2>&1 &
    XVFB_PID=$!

    step "stand-in server"
    wait_for 5 test -e "$W/standin.ready" \
        || fail "stand-in did not start listening on 127.0.0.1:443 within 5 s" "$W/logs/standin.log"
    if command -v curl >/dev/null 2>&1; then
        # Through name resolution, TLS and the system bundle, as clients will.
        wait_for 5 curl -sSf --max-time 2 -o /dev/null "https://$E2E_PANEL_HOST/__host" \
            || fail "https://$E2E_PANEL_HOST/ does not answer: $(curl -sS --max-time 2 -o /dev/null "https://$E2E_PANEL_HOST/__host" 2>&1)" "$W/logs/standin.log"
    fi

    step "X display"
    is_display_ready() { grep -q . "$W/display" 2>/dev/null || ! kill -0 "$XVFB_PID" 2>/dev/null; }
    wait_for 5 is_display_ready || fail "Xvfb did not become ready within 5 s" "$W/logs/xvfb.log"
    kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb exited" "$W/logs/xvfb.log"
    export DISPLAY=":$(head -n1 "$W/display")"

    step "session bus"
    # The stock session config listens in /tmp; this one keeps the socket in
    # the world's runtime directory. The daemon's own chatter (and that of the
    # services it activates) goes to a log rather than into the test's output.
    local dbus_daemon
    dbus_daemon=$(command -v dbus-daemon) || fail "dbus-daemon not found (package dbus-daemon)"
    sed -e "s|<listen>[^<]*</listen>|<listen>unix:path=$XDG_RUNTIME_DIR/bus</listen>|" \
        /usr/share/dbus-1/session.conf >"$W/dbus-session.conf" 2>/dev/null ||
        fail "cannot read /usr/share/dbus-1/session.conf"
    grep -q "unix:path=$XDG_RUNTIME_DIR/bus" "$W/dbus-session.conf" || fail "unexpected layout of /usr/share/dbus-1/session.conf"
    printf '#!/bin/sh\nexec %s "$@" 2>>"%s"\n' "$dbus_daemon" "$W/logs/dbus.log" >"$W/dbus-daemon"
    chmod +x "$W/dbus-daemon"
    E2E_RIG_STAGE=session "${DEFAULT_SIGNALS[@]}" dbus-run-session --dbus-daemon="$W/dbus-daemon" \
        --config-file="$W/dbus-session.conf" -- "$BASH" "$SELF" "$@" 0<&0 &
    local spid=$!
    IN_SESSION=1
    wait_child "$spid"
    local rc=$?
    if [ -n "$STOP_STATUS" ] && [ "$rc" -eq 0 ]; then rc=$STOP_STATUS; fi
    exit "$rc"
}

# ======================================= inside: the session bus is up
session_stage() {
    unset E2E_RIG_STAGE
    local W=$E2E_WORLD

    step "keyring"
    export E2E_KEYRING_PASSWORD="${E2E_KEYRING_PASSWORD:-kelvo-e2e-keyring}"
    local out line
    # --unlock creates the login collection with this password on first use
    # and unlocks it; without that, a store would prompt (and hang under X).
    out=$(printf '%s' "$E2E_KEYRING_PASSWORD" |
          gnome-keyring-daemon --unlock --components=secrets 2>"$W/logs/keyring.log") \
        || fail "gnome-keyring-daemon --unlock failed" "$W/logs/keyring.log"
    while IFS= read -r line; do
        [[ "$line" =~ ^[A-Z_][A-Z0-9_]*=.*$ ]] && export "${line?}"
    done <<<"$out"

    step "window manager"
    openbox --sm-disable </dev/null >"$W/logs/openbox.log" 2>&1 &
    local wm=$!
    wm_ready() { wmctrl -m 2>/dev/null | grep -qi openbox; }
    wait_for 5 wm_ready || fail "openbox did not answer wmctrl -m within 5 s" "$W/logs/openbox.log"

    step "ready"
    if [ "${E2E_VERBOSE:-}" = 1 ]; then
        printf 'world.sh: world ready in %s (DISPLAY=%s, world %s)\n' "$(elapsed)" "$DISPLAY" "$W" >&2
    fi
    unset E2E_RIG_T0
    "$@"
    local rc=$?
    kill -TERM "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
    exit "$rc"
}

case "${E2E_RIG_STAGE:-}" in
    "") outer "$@" ;;
    ns) ns_stage "$@" ;;
    session) session_stage "$@" ;;
    *) echo "world.sh: unknown stage '$E2E_RIG_STAGE'" >&2; exit "$SETUP_FAILED" ;;
esac
