#!/usr/bin/env bash
# Stops with a clear message when the installed CMake is older than the one
# the presets need (CMakePresets.json, cmakeMinimumRequired): an old CMake
# does not know --preset and says only that a source folder "default" does
# not exist.
#
#   check-cmake.sh [--planned]
#
# --planned, for before anything is installed (install-deps.sh): without a
# cmake on PATH, the one apt would install is checked instead, so that a
# release whose CMake is too old (Debian 11) says so before dozens of other
# packages are installed; silent while apt knows no candidate yet.
set -euo pipefail
presets="$(dirname "$0")/../../CMakePresets.json"
planned=0
[[ ${1:-} == --planned ]] && planned=1

field() { sed -n "/cmakeMinimumRequired/,/}/s/.*\"$1\": *\\([0-9]*\\).*/\\1/p" "$presets"; }
need_major=$(field major)
need_minor=$(field minor)
need="$need_major.$need_minor"

# too_old MAJOR.MINOR: true when that version is older than the presets need.
too_old() {
    local major=${1%%.*} minor=${1#*.}
    [[ -z $1 ]] || ((major < need_major || (major == need_major && minor < need_minor)))
}
refuse() {
    cat >&2 <<MESSAGE
check-cmake: $1; the presets
check-cmake: need CMake $need or later. Debian 12 and 13 and Ubuntu 22.04 and later carry
check-cmake: one; on an older release install a newer CMake (Debian 11: bullseye-backports'
check-cmake: cmake, or 'pip install cmake') and run again.
MESSAGE
    exit 1
}

if ! command -v cmake >/dev/null 2>&1; then
    if ((planned)); then
        candidate=$(apt-cache policy cmake 2>/dev/null | sed -n 's/^ *Candidate: *//p' || true)
        [[ -n $candidate && $candidate != "(none)" ]] || exit 0
        # 3.18.4-2+deb11u1 (or 1:3.18.4-...) -> 3.18
        version=$(sed -n 's/^\([0-9]*:\)\{0,1\}\([0-9][0-9]*\.[0-9][0-9]*\).*/\2/p' <<<"$candidate")
        if too_old "$version"; then
            refuse "this release's CMake, the one apt would install, is $candidate"
        fi
        exit 0
    fi
    echo "check-cmake: cmake is not installed; the presets need CMake $need or later" >&2
    exit 1
fi
have=$(cmake --version | sed -n '1s/^cmake version \([0-9][0-9]*\.[0-9][0-9]*\).*/\1/p')
if too_old "$have"; then
    refuse "this CMake is ${have:-of an unknown version} ($(command -v cmake))"
fi
