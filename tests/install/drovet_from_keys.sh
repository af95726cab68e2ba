# Sourced by the install's checks, not run. Needs program_runs.sh, $work,
# the pids array, and a server on 127.0.0.1:3883 sending 7,10,20,30,...
#
# drive_drovet PROGRAM: runs Drovet (a path, or a name found on PATH) from /
# with its keys from a FIFO, as a user at a terminal would: waits for its
# first reading of the server's values, notes in drovet_library the library
# it mapped, then presses Enter three times (stop, start again, end) and
# checks that it ended well. Fatal when no reading comes.
drive_drovet() {
    local program=$1 drovet status=0
    rm -f "$work/drovet-in"
    mkfifo "$work/drovet-in"
    (cd / && exec "$program") <"$work/drovet-in" >"$work/drovet.out" 2>&1 &
    drovet=$!
    pids+=("$drovet")
    # Held open by us, so that Drovet sees no end of its keys until we say.
    exec 3>"$work/drovet-in"
    for _ in $(seq 300); do
        grep -q '^Buttons: 7 Angles (yaw, pitch, roll): 10, 20, 30' "$work/drovet.out" && break
        kill -0 "$drovet" 2>/dev/null || break
        sleep 0.1
    done
    drovet_library=$(grep -o '/[^ ]*libHalvic\.so[.0-9]*' "/proc/$drovet/maps" 2>/dev/null | sort -u || true)
    if ! grep -q '^Buttons: 7 Angles' "$work/drovet.out"; then
        exec 3>&-
        cat "$work/drovet.out" >&2
        fatal "no reading in Drovet"
    fi
    printf 'first\nsecond\n' >&3
    wait_for "$work/drovet.out" "End!" 30 || true
    printf 'third\n' >&3
    exec 3>&-
    wait "$drovet" || status=$?
    [[ $status -eq 0 ]] || { cat "$work/drovet.out" >&2; fail "Drovet ended with $status"; }
}
