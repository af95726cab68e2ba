# Shared by the scripts that run our programs against each other across
# systems or processors (tests/windows/windows_against_linux.sh,
# tests/cross/emulated_against_native.sh) and by the install's checks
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

# start_fixed_port_server NAME COMMAND...: start_server for a server on a
# fixed port (3883, where Drovet dials). ctest's lock keeps one build tree's
# tests off it one at a time, but another tree's suite on this machine may
# serve there for a moment, and its tests end by themselves: while the
# server says it cannot bind, it is started again, for up to two minutes.
start_fixed_port_server() {
    local name=$1 deadline=$((SECONDS + 120)) pid stop_at
    shift
    while :; do
        "$@" >"$work/$name.out" 2>"$work/$name.err" &
        pid=$!
        pids+=("$pid")
        stop_at=$((SECONDS + 30))
        while ((SECONDS < stop_at)) && kill -0 "$pid" 2>/dev/null; do
            if plain "$work/$name.out" 2>/dev/null | grep -qF "halvic-server: serving"; then
                server_port=$(plain "$work/$name.out" | head -n1 | sed 's/.*://')
                return 0
            fi
            sleep 0.05
        done
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        if ! grep -qF "cannot bind" "$work/$name.err" || ((SECONDS >= deadline)); then
            echo "server $name did not start:" >&2
            cat "$work/$name.out" "$work/$name.err" >&2
            return 1
        fi
        sleep 0.2
    done
}

# check_monitor WHAT LINE SECONDS COMMAND...: COMMAND, a halvic-monitor
# with its address (and options), must print LINE for each of three reports
# within SECONDS of its own; `timeout` ends it at twice that.
check_monitor() {
    local what=$1 line=$2 seconds=$3
    shift 3
    local out="$work/monitor.out"
    if timeout $((seconds * 2)) "$@" --count 3 --seconds "$seconds" >"$out" 2>"$work/monitor.err"; then
        local lines
        lines=$(plain "$out" | grep -cxF -- "$line" || true)
        if ((lines == 3)); then
            pass "$what"
            return
        fi
    fi
    fail "$what; expected three times: $line"
    plain "$out" >&2
    cat "$work/monitor.err" >&2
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
