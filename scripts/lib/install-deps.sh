#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the build needs, when any is missing:
# cmake, ninja-build, g++, libgtest-dev and libbenchmark-dev, plus any extra
# package named on the command line. Uses sudo when not run as root.
# Installs nothing (and asks for no password) when all are present, and
# nothing at all when the CMake it would use is too old for the presets
# (check-cmake.sh --planned).
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev "$@")
check_cmake="$(dirname "$0")/check-cmake.sh"

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    # Not a Debian-family system: say what is needed instead of guessing.
    for tool in cmake ninja g++; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "install-deps: '$tool' is missing and this system has no apt-get;" \
                 "please install: ${packages[*]}" >&2
            exit 1
        fi
    done
    exit 0
fi

# Before anything is installed: a CMake too old for the presets (the one on
# PATH, or the one apt would install) is said at once, not after the rest.
"$check_cmake" --planned

missing=()
for package in "${packages[@]}"; do
    is_installed "$package" || missing+=("$package")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "install-deps: need root to install ${missing[*]}, and sudo is not available" >&2
        exit 1
    fi
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
# The package lists are fresh now: apt's own CMake, when it is to be installed.
if [[ " ${missing[*]} " == *" cmake "* ]]; then
    "$check_cmake" --planned
fi
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
