# Shared by the scripts in scripts/ and by .ci/run; sourced, not run, from
# the top of the checkout.

# section TITLE...: a heading in the log, with the time, so a slow step shows.
section() { printf '\n==== %s (%s) ====\n' "$*" "$(date +%T)"; }

# print_help SCRIPT: a script's --help, the comment block at its head (after
# the #! line, up to the first line that is not a comment), so the text
# stays whole however long the block grows.
print_help() { awk 'NR == 1 { next } !/^#/ { exit } { print }' "$1"; }

# Parallel jobs: JOBS when set, else the number of cores.
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# native_build TARGET...: the native build tree that the cross-system runs
# compare against, HALVIC_LINUX_BUILD (default build/default, configured by
# the default preset when missing), built as far as TARGETs need; sets
# linux_build. Another tree must exist already: it was asked for by name.
native_build() {
    linux_build=${HALVIC_LINUX_BUILD:-build/default}
    if [[ ! -f $linux_build/CMakeCache.txt ]]; then
        [[ $linux_build == build/default ]] || { echo "no build tree at $linux_build" >&2; exit 1; }
        scripts/lib/check-cmake.sh
        cmake --preset default
    fi
    cmake --build "$linux_build" -j "$jobs" --target "$@"
}
