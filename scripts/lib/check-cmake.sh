#!/usr/bin/env bash
# Stops with a clear message when the installed CMake is older than the one
# the presets need (CMakePresets.json, cmakeMinimumRequired): an old CMake
# does not know --preset and says only that a source folder "default" does
# not exist.
set -euo pipefail
presets="$(dirname "$0")/../../CMakePresets.json"

field() { sed -n "/cmakeMinimumRequired/,/}/s/.*\"$1\": *\\([0-9]*\\).*/\\1/p" "$presets"; }
need_major=$(field major)
need_minor=$(field minor)
need="$need_major.$need_minor"

if ! command -v cmake >/dev/null 2>&1; then
    echo "check-cmake: cmake is not installed; the presets need CMake $need or later" >&2
    exit 1
fi
have=$(cmake --version | sed -n '1s/^cmake version \([0-9][0-9]*\.[0-9][0-9]*\).*/\1/p')
have_major=${have%%.*}
have_minor=${have#*.}
if [[ -z $have ]] || ((have_major < need_major || (have_major == need_major && have_minor < need_minor))); then
    cat >&2 <<MESSAGE
check-cmake: this CMake is ${have:-of an unknown version} ($(command -v cmake)); the presets
check-cmake: need CMake $need or later. Debian 12 and 13 and Ubuntu 22.04 and later carry
check-cmake: one; on an older release install a newer CMake (Debian 11: bullseye-backports'
check-cmake: cmake, or 'pip install cmake') and run again.
MESSAGE
    exit 1
fi
