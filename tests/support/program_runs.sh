# Shared by the scripts that run our programs against each other across
# systems or processors (tests/windows/cross_system.sh,
# tests/cross/cross_system.sh) and by the install's checks
# (tests/install/installed.sh); sourced, not run. It gives them a scratch
# folder, a record of every process they start so that each is ended by its
# own pid, and the pass/fail bookkeeping.

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Text of a file with Windows line ends made plain (Linux output passes as is).
plain() { tr -d '\r' < "$1"; }

# wait_for FILE TEXT SECONDS: true once FILE holds TEXT (fixed string).
wait_for() {
    local deadline=$((SECONDS + $3))
    while ((SECONDS < deadline)); do
        plain "$1" 2>/dev/null | grep -qF -- "$2" && return 0
        sleep 0.05
    done
    return 1
}

# start_server NAME COMMAND...: runs a server in the background, records its
# pid and sets server_port once it announces "halvic-server: serving ...:PORT".
# Emulated programs start slowly, hence the generous wait.
server_port=
start_server() {
    local name=$1
    shift
    "$@" >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    if ! wait_for "$work/$name.out" "halvic-server: serving" 30; then
        echo "server $name did not start:" >&2
        cat "$work/$name.out" "$work/$name.err" >&2
        return 1
    fi
    server_port=$(plain "$work/$name.out" | head -n1 | sed 's/.*://')
}

stop_last_server() {
    local pid=${pids[-1]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# finish KIND: the verdict of the whole script, as its exit status.
finish() {
    if ((failures > 0)); then
        echo "$failures $1 check(s) failed" >&2
        exit 1
    fi
    echo "all $1 checks passed"
}
