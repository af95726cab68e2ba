#!/usr/bin/env bash
# Across systems over loopback: the Windows programs under Wine against the
# Linux ones, and the other way round.
#   windows_against_linux.sh LINUX_BIN WINDOWS_BIN
# LINUX_BIN holds halvic-server, halvic-monitor, Drovet and libHalvic.so of a
# native build; WINDOWS_BIN holds halvic-server.exe, halvic-monitor.exe,
# Drovet.exe and Halvic.dll of the MinGW-w64 build.
#
# 1. Drovet.exe (with Halvic.dll) against the Linux halvic-server: its
#    console text equals the Linux Drovet's against the same server, and the
#    readout shows the served values.
# 2. halvic-server.exe against the Linux halvic-monitor: the values arrive
#    bit-exact (the monitor prints every double so that it reads back to the
#    same bits), through the UDP connect request and over direct TCP.
# 3. The Linux halvic-server against halvic-monitor.exe: the Windows client
#    reads and prints the same bits, in the same text.
# Every process here is started by this script, bounded by --seconds or
# `timeout`, and ended by its own pid.
set -euo pipefail

linux_bin=${1:?usage: windows_against_linux.sh LINUX_BIN WINDOWS_BIN}
windows_bin=${2:?usage: windows_against_linux.sh LINUX_BIN WINDOWS_BIN}
wine=${WINE:-wine}
export WINEDEBUG=${WINEDEBUG:--all}

# Absolute, since the programs are started from a folder of their own.
linux_bin=$(cd "$linux_bin" && pwd)
windows_bin=$(cd "$windows_bin" && pwd)

for f in "$linux_bin/halvic-server" "$linux_bin/halvic-monitor" "$linux_bin/Drovet" \
         "$windows_bin/halvic-server.exe" "$windows_bin/halvic-monitor.exe" \
         "$windows_bin/Drovet.exe" "$windows_bin/Halvic.dll"; do
    [[ -e $f ]] || { echo "missing $f" >&2; exit 1; }
done

source "$(dirname "${BASH_SOURCE[0]}")/../support/program_runs.sh"

# ---- 1. Drovet.exe against the Linux server --------------------------------
# Values a float holds exactly and the default six digits print exactly, so
# the text names the bits: buttons is -2.75 truncated, yaw a negative zero.
drovet_values="-2.75,-0,0.5,1024,-17.125,1e10,inf"
drovet_line="Buttons: -2 Angles (yaw, pitch, roll): -0, 0.5, 1024 Deltas (X, Y, Z): -17.125, 1e+10, inf"

# run_drovet NAME COMMAND...: the whole keyboard sequence, as a user types it.
run_drovet() {
    local name=$1
    shift
    local out="$work/$name.out"
    mkfifo "$work/$name.in"
    "$@" <"$work/$name.in" >"$out" 2>"$work/$name.err" &
    local pid=$!
    pids+=("$pid")
    exec 3>"$work/$name.in"
    local ok=1
    if wait_for "$out" "$drovet_line" 20; then
        printf 'first\nsecond\n' >&3
        wait_for "$out" "End! " 10 || ok=0
        printf 'third\n' >&3
    else
        ok=0
    fi
    exec 3>&-
    local waited=0
    while kill -0 "$pid" 2>/dev/null && ((waited < 100)); do
        sleep 0.1
        waited=$((waited + 1))
    done
    local status=0
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        status=124
    fi
    wait "$pid" || status=$?
    ((ok)) || { echo "$name never showed: $drovet_line" >&2; plain "$out" | tail -n 5 >&2; }
    ((ok)) && ((status == 0))
}

if start_fixed_port_server linux-server-3883 "$linux_bin/halvic-server" \
       --port 3883 --seconds 120 --constant "$drovet_values"; then
    # Started from elsewhere, so that the library is found beside the
    # program, not in the current folder.
    (cd "$work" && run_drovet drovet-linux "$linux_bin/Drovet") ||
        fail "the Linux Drovet did not run through (see above)"
    (cd "$work" && run_drovet drovet-windows "$wine" "$windows_bin/Drovet.exe") ||
        fail "Drovet.exe under Wine did not run through (see above)"
    stop_last_server
    # The readout lines vary in number; everything else must match exactly.
    if diff <(plain "$work/drovet-linux.out" | grep -v '^Buttons: ') \
            <(plain "$work/drovet-windows.out" | grep -v '^Buttons: ') >"$work/drovet.diff"; then
        pass "Drovet.exe prints the Linux Drovet's console text"
    else
        fail "Drovet.exe's console text differs from the Linux Drovet's:"
        cat "$work/drovet.diff" >&2
    fi
    # Every readout line shows each served value or the zero held before it.
    bad=$(plain "$work/drovet-windows.out" | grep '^Buttons: ' |
          grep -cvE '^Buttons: (-2|0) Angles \(yaw, pitch, roll\): (-0|0), (0\.5|0), (1024|0) Deltas \(X, Y, Z\): (-17\.125|0), (1e\+10|0), (inf|0)$' || true)
    exact=$(plain "$work/drovet-windows.out" | grep -cxF -- "$drovet_line" || true)
    if ((bad == 0 && exact > 0)); then
        pass "Drovet.exe shows the Linux server's values exactly"
    elif ((exact == 0)); then
        fail "no readout line of Drovet.exe shows the served values"
    else
        fail "$bad readout lines of Drovet.exe show other values"
    fi
else
    fail "no Linux halvic-server on port 3883 (is the port in use?)"
fi

# ---- 2. halvic-server.exe against the Linux monitor ------------------------
# Doubles whose text is easy to get wrong: negative zero, the smallest
# subnormal, infinities, NaN, 0.1, the largest and smallest normal powers;
# NaNs with payloads, quiet and signalling, which each side spells and reads
# itself (MinGW's strtod would make nan(0x12345) a signalling NaN).
awkward="-0,4.9406564584124654e-324,inf,-inf,nan,0.1,1e308,-2.2250738585072014e-308,nan(0x12345),-snan(0x1),-nan(0x7ffffffffffff)"
awkward_line="11 -0 5e-324 inf -inf nan 0.1 1e+308 -2.2250738585072014e-308 nan(0x12345) -snan(0x1) -nan(0x7ffffffffffff)"

if start_server windows-server "$wine" "$windows_bin/halvic-server.exe" \
       --port 0 --seconds 60 --constant "$awkward"; then
    port=$server_port
    check_monitor "halvic-server.exe -> Linux monitor, UDP connect request: bit-exact" "$awkward_line" 10 \
        "$linux_bin/halvic-monitor" "iOS0@127.0.0.1:$port"
    check_monitor "halvic-server.exe -> Linux monitor, direct TCP: bit-exact" "$awkward_line" 10 \
        "$linux_bin/halvic-monitor" "iOS0@tcp://127.0.0.1:$port"
    stop_last_server
else
    fail "halvic-server.exe did not start under Wine"
fi

# ---- 3. the Linux server against halvic-monitor.exe ------------------------
if start_server linux-server "$linux_bin/halvic-server" \
       --port 0 --seconds 60 --constant "$awkward"; then
    port=$server_port
    check_monitor "Linux server -> halvic-monitor.exe, UDP connect request: bit-exact" "$awkward_line" 10 \
        "$wine" "$windows_bin/halvic-monitor.exe" "iOS0@127.0.0.1:$port"
    check_monitor "Linux server -> halvic-monitor.exe, direct TCP: bit-exact" "$awkward_line" 10 \
        "$wine" "$windows_bin/halvic-monitor.exe" "iOS0@tcp://127.0.0.1:$port"
    stop_last_server
else
    fail "no Linux halvic-server"
fi

finish cross-system
