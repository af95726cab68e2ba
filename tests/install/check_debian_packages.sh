#!/usr/bin/env bash
# The Debian packages that dpkg-buildpackage made, as their users meet them,
# on the Debian machine they are for (scripts/test-debian runs this as root
# in a fresh Debian root, loopback only): lintian --pedantic on every
# package, the -dbgsym ones included; then the run-time packages alone
# (libhalvic1, halvic-tools, python3-halvic, no -dev): the tools against
# each other, Drovet and the Python package loading the installed library
# by its run-time name, the manual pages through man, the debug symbols
# through gdb; then libhalvic-dev: C programs built through pkg-config and
# find_package and, given BUILD, the tests that find the library by name
# once more; dpkg --verify of everything installed; and
# the removal, after which nothing of the packages is left.
#   check_debian_packages.sh FOLDER [BUILD]
# FOLDER holds the packages (dpkg-buildpackage's parent folder). Needs the
# packages' dependencies installed, and lintian, gdb, pkgconf, cmake, a C
# compiler and man. The Drovet run needs port 3883 on 127.0.0.1, as
# Drovet's address is fixed.
set -euo pipefail
folder=$(cd "${1:?usage: check_debian_packages.sh FOLDER [BUILD]}" && pwd)
build=${2:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
. scripts/lib/common.sh
. tests/support/program_runs.sh
. tests/install/drovet_from_keys.sh
kind="Debian package"
fatal() { fail "$*"; finish "$kind"; }

[[ $(id -u) -eq 0 ]] || fatal "needs root, to install and remove the packages"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
# package_file NAME: the package NAME in FOLDER (.deb, or .ddeb for -dbgsym).
package_file() {
    local file
    for file in "$folder/$1"_*.deb "$folder/$1"_*.ddeb; do
        [[ -f $file ]] && { echo "$file"; return 0; }
    done
    return 1
}
runtime=(libhalvic1 halvic-tools python3-halvic)
symbols=(libhalvic1-dbgsym halvic-tools-dbgsym)
all=("${runtime[@]}" "${symbols[@]}" libhalvic-dev)
files=()
for name in "${all[@]}"; do
    file=$(package_file "$name") || fatal "no $name package in $folder"
    files+=("$file")
done
extra=$(cd "$folder" && ls ./*.deb ./*.ddeb 2>/dev/null | sed 's|^\./||; s|_.*||' | sort |
        grep -vxF -f <(printf '%s\n' "${all[@]}") || true)
[[ -z $extra ]] || fail "packages this check does not know: $extra"

section "lintian --pedantic on every package"
status=0
report=$(lintian --pedantic --fail-on error,warning,pedantic "${files[@]}" 2>&1) || status=$?
report=$(grep -v 'running with root privileges' <<<"$report" || true)
if [[ -n $report || $status -ne 0 ]]; then
    sed 's/^/  lintian: /' <<<"$report"
    fail "lintian finds fault with the packages (exit $status)"
else
    echo "  ${#files[@]} packages: nothing to report"
fi

section "the run-time packages alone: ${runtime[*]} and their symbols"
# dpkg, not apt: everything they need is installed, and there is no network.
install_packages() {
    local chosen=() name
    for name in "$@"; do chosen+=("$(package_file "$name")"); done
    dpkg -i "${chosen[@]}" >"$work/dpkg-i.log" 2>&1 || { cat "$work/dpkg-i.log" >&2; fatal "dpkg -i $*"; }
}
install_packages "${runtime[@]}" "${symbols[@]}"
[[ ! -e /usr/lib/$multiarch/libHalvic.so ]] || fail "the run-time packages carry the development link"
cache=$(ldconfig -p)
# /lib or /usr/lib: on a merged-/usr system the cache names the first.
grep -qE "libHalvic\.so\.1 .*=> (/usr)?/lib/$multiarch/libHalvic\.so\.1\$" <<<"$cache" ||
    fail "the loader's cache does not know libHalvic.so.1 (the ldconfig trigger): $(grep -i halvic <<<"$cache")"

for tool in halvic-server halvic-monitor; do
    [[ $("$tool" --version) == "$tool 1.0.0" ]] || fail "$tool --version"
done
start_fixed_port_server packaged halvic-server --constant 7,10,20,30,0.5,0.25,0.125 --port 3883 ||
    fatal "the installed halvic-server does not serve on port 3883, where Drovet always connects"
server=${pids[-1]}
address=iOS0@127.0.0.1:3883
reading=$(halvic-monitor "$address" --count 1 --seconds 30) || fail "halvic-monitor ended with $?"
[[ $reading == "7 7 10 20 30 0.5 0.25 0.125" ]] || fail "halvic-monitor read '$reading'"

drive_drovet Drovet
[[ $drovet_library == "/usr/lib/$multiarch/libHalvic.so.1.0.0" ]] ||
    fail "Drovet mapped '$drovet_library', not the run-time package's library"
echo "  Drovet read the server through $drovet_library"

(cd / && /usr/bin/python3 -c '
import sys, halvic
device = halvic.Device(sys.argv[1])
with device:
    if not device.wait_for_report(30.0):
        sys.exit("no report in 30 s")
    values = tuple(device.read())
if values != (7, 10.0, 20.0, 30.0, 0.5, 0.25, 0.125):
    sys.exit("read %r" % (values,))
with open("/proc/self/maps") as maps:
    mapped = sorted({line.split()[-1] for line in maps if "libHalvic" in line})
if mapped != [sys.argv[2]]:
    sys.exit("mapped %r, not the library of libhalvic1" % (mapped,))
print("  python3-halvic read", values, "through", halvic.__file__, "and", mapped[0])
' "$address" "/usr/lib/$multiarch/libHalvic.so.1.0.0") || fail "python3-halvic did not read the server"

# The pages as man shows them: help2man's sections, no complaint from groff.
for page in /usr/share/man/man1/halvic-server.1.gz /usr/share/man/man1/halvic-monitor.1.gz; do
    shown=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$work/man.err") ||
        fail "man -l $page failed"
    [[ ! -s $work/man.err ]] || fail "man -l $page: $(cat "$work/man.err")"
    for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
        grep -qx "$heading" <<<"$shown" || fail "man -l $page shows no $heading"
    done
done
LC_ALL=C.UTF-8 MANWIDTH=80 man -l /usr/share/man/man1/Drovet.1.gz | grep -qx "EXIT STATUS" ||
    fail "Drovet's page shows no EXIT STATUS"

# The symbols where gdb looks for them (/usr/lib/debug/.build-id): a line
# of the source for an export of the library and for the tools' main.
gdb_line() {
    gdb -batch -nx -ex "info line $2" "$1" 2>&1 | grep -m1 '^Line [0-9]* of "' || true
}
line=$(gdb_line "/usr/lib/$multiarch/libHalvic.so.1" Halvic_ReadDevice)
[[ $line == *'exports.cpp"'* ]] || fail "gdb finds no source line for Halvic_ReadDevice: '$line'"
echo "  libhalvic1-dbgsym: $line"
for tool in /usr/bin/halvic-monitor /usr/bin/halvic-server /usr/bin/Drovet; do
    line=$(gdb_line "$tool" main)
    [[ $line == *'main.cpp"'* ]] || fail "gdb finds no source line for main in $tool: '$line'"
done

section "libhalvic-dev: C programs through pkg-config and find_package"
install_packages libhalvic-dev
[[ $(pkg-config --modversion halvic) == 1.0.0 ]] || fail "pkg-config --modversion halvic"
read -ra pc_flags <<<"$(pkg-config --cflags --libs halvic)"
cc -std=c99 -Wall -Wextra -pedantic -Werror tests/install/consumer.c "${pc_flags[@]}" \
   -o "$work/pkg_config_consumer" || fail "the pkg-config consumer does not build"
"$work/pkg_config_consumer" "$address" 7 || fail "the pkg-config consumer did not read the server"
cmake -S tests/install/find_package -B "$work/find_package" >/dev/null &&
    cmake --build "$work/find_package" >/dev/null || fail "the find_package consumer does not build"
"$work/find_package/halvic_consumer" "$address" 7 || fail "the find_package consumer did not read the server"

if [[ -n $build ]]; then
    # The suite must hold on a machine where Halvic is installed: a test
    # that needs "no library found" skips, saying why, rather than failing
    # or dialling out. What an installed copy can change is which library a
    # search by name finds: Drovet's, the loader's and the bindings' (labels
    # console_driver, platform, bindings); every other test names the
    # build's own files by their paths. The server on Drovet's port goes
    # first: the suite's Drovet test serves there itself.
    section "the tests that find the library by name, with every package installed"
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    ctest --test-dir "$build" -j "$jobs" --no-tests=error --output-on-failure \
        -L "^(console_driver|platform|bindings)\$" \
        >"$work/ctest.log" 2>&1 || { cat "$work/ctest.log"; fail "the suite fails with the packages installed"; }
    grep -E "tests passed|\*\*\*Skipped|\(Skipped\)" "$work/ctest.log" | sed "s/^/  /" || true
    grep -q "LibraryAbsentReportsTheLoadFailureAndWaitsForTwoLines.*Skipped" "$work/ctest.log" ||
        fail "with the packages installed, the library-absent test did not report a skip"
fi

section "dpkg --verify, then the removal"
verify=$(dpkg --verify "${all[@]}" 2>&1) || fail "dpkg --verify failed"
[[ -z $verify ]] || { sed 's/^/  /' <<<"$verify"; fail "dpkg --verify finds changed files"; }
listed=$(for file in "${files[@]}"; do dpkg-deb -c "$file"; done |
              awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort -u)
dpkg --purge "${all[@]}" >"$work/dpkg-purge.log" 2>&1 || { cat "$work/dpkg-purge.log" >&2; fail "dpkg --purge"; }
left=$(while IFS= read -r path; do
           if [[ -e $path || -L $path ]]; then echo "$path"; fi
       done <<<"$listed")
[[ -z $left ]] || fail "left after the removal: $left"
! ldconfig -p | grep libHalvic || fail "the loader's cache still knows libHalvic after the removal"
! /usr/bin/python3 -c 'import halvic' 2>/dev/null || fail "python3 still imports halvic after the removal"
echo "  removed; nothing of the ${#all[@]} packages is left"

finish "$kind"
