#!/usr/bin/env bash
# Across processors over loopback: the programs of a Linux cross build,
# run under qemu-user, against the native ones, and the other way round.
#   emulated_against_native.sh NATIVE_BIN TARGET_BIN EMULATOR [EMULATOR_ARGS...]
# NATIVE_BIN holds halvic-server and halvic-monitor of a native build,
# TARGET_BIN those of the cross build; EMULATOR runs the latter, e.g.
#   emulated_against_native.sh build/default/bin build/s390x/bin qemu-s390x -L /usr/s390x-linux-gnu
#
# 1. The native halvic-server against the emulated halvic-monitor.
# 2. The emulated halvic-server against the native halvic-monitor.
# Both through the UDP connect request and over direct TCP. The monitor
# prints each value as its 64 bits (--bits), so the values must arrive
# bit-exact, NaN payloads and signs included; with a big-endian target this
# is where a byte-order slip on either side shows.
# Every process here is started by this script, bounded by --seconds or
# `timeout`, and ended by its own pid.
set -euo pipefail

native_bin=${1:?usage: emulated_against_native.sh NATIVE_BIN TARGET_BIN EMULATOR [ARGS...]}
target_bin=${2:?usage: emulated_against_native.sh NATIVE_BIN TARGET_BIN EMULATOR [ARGS...]}
shift 2
(($# > 0)) || { echo "usage: emulated_against_native.sh NATIVE_BIN TARGET_BIN EMULATOR [ARGS...]" >&2; exit 2; }
emulator=("$@")

native_bin=$(cd "$native_bin" && pwd)
target_bin=$(cd "$target_bin" && pwd)
for f in "$native_bin/halvic-server" "$native_bin/halvic-monitor" \
         "$target_bin/halvic-server" "$target_bin/halvic-monitor"; do
    [[ -x $f ]] || { echo "missing $f" >&2; exit 1; }
done

source "$(dirname "${BASH_SOURCE[0]}")/../support/program_runs.sh"

# Doubles whose bits are easy to lose: negative zero, the smallest
# subnormal, both infinities, a NaN with a payload and one with payload and
# sign, 0.1 (no exact binary form), the smallest normal, negated.
awkward="-0,4.9406564584124654e-324,inf,-inf,nan(0x12345),-nan(0x6789a),0.1,-2.2250738585072014e-308"
awkward_bits="8 8000000000000000 0000000000000001 7ff0000000000000 fff0000000000000"
awkward_bits+=" 7ff8000000012345 fff800000006789a 3fb999999999999a 8010000000000000"

# ---- 1. the native server against the emulated monitor ----------------------
if start_server native-server "$native_bin/halvic-server" \
       --port 0 --seconds 120 --constant "$awkward"; then
    port=$server_port
    check_monitor "native halvic-server -> emulated monitor, UDP connect request: bit-exact" "$awkward_bits" 30 \
        "${emulator[@]}" "$target_bin/halvic-monitor" "iOS0@127.0.0.1:$port" --bits
    check_monitor "native halvic-server -> emulated monitor, direct TCP: bit-exact" "$awkward_bits" 30 \
        "${emulator[@]}" "$target_bin/halvic-monitor" "iOS0@tcp://127.0.0.1:$port" --bits
    stop_last_server
else
    fail "no native halvic-server"
fi

# ---- 2. the emulated server against the native monitor ----------------------
if start_server target-server "${emulator[@]}" "$target_bin/halvic-server" \
       --port 0 --seconds 120 --constant "$awkward"; then
    port=$server_port
    check_monitor "emulated halvic-server -> native monitor, UDP connect request: bit-exact" "$awkward_bits" 30 \
        "$native_bin/halvic-monitor" "iOS0@127.0.0.1:$port" --bits
    check_monitor "emulated halvic-server -> native monitor, direct TCP: bit-exact" "$awkward_bits" 30 \
        "$native_bin/halvic-monitor" "iOS0@tcp://127.0.0.1:$port" --bits
    stop_last_server
else
    fail "the emulated halvic-server did not start"
fi

finish cross-processor
