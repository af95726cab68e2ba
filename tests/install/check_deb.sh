#!/usr/bin/env bash
# The .deb of a build (scripts/test-install makes the build): what it holds,
# its dependencies, that lintian finds nothing in it, that a copy unpacked
# elsewhere works (a C program through pkg-config and find_package, the
# Unity package, the wheel in a fresh venv), and that cpack makes it as well
# on a machine without `file` and dpkg-dev. PREFIX is the build's install,
# whose halvic-server the consumers read. Loopback only.
#   check_deb.sh BUILD PREFIX
set -euo pipefail
kind=.deb
. "$(dirname "$0")/installed.sh"

section "Debian package"
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/*.deb)
echo "$(basename "$deb"):"
dpkg-deb -I "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Section\|Maintainer\):/  \1:/p'
dpkg-deb -c "$deb" | awk '{print "  " $6 ($7 ? " " $7 " " $8 : "")}'
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in usr/include/halvic.h "usr/$libdir/libHalvic.so" "usr/$libdir/libHalvic.so.1.0.0" \
            usr/bin/Drovet usr/bin/halvic-server usr/bin/halvic-monitor \
            "usr/$libdir/cmake/Halvic/HalvicConfig.cmake" "usr/$libdir/pkgconfig/halvic.pc" \
            usr/share/doc/halvic/copyright usr/share/doc/halvic/changelog.Debian.gz \
            usr/share/doc/halvic/changelog.gz usr/share/man/man1/Drovet.1.gz \
            usr/share/man/man1/halvic-server.1.gz usr/share/man/man1/halvic-monitor.1.gz \
            "usr/$wheel" usr/share/halvic/unity/com.halvic.device-1.0.0.tgz; do
    grep -qx "\./$file" <<<"$listing" || fail "the .deb lacks /$file"
done
copies=$(grep -E 'libHalvic\.so|Halvic\.dll' <<<"$listing" | grep -v "^\./usr/$libdir/" || true)
[[ -z $copies ]] || fail "the .deb carries the library outside /usr/$libdir: $copies"
depends=$(dpkg-deb -f "$deb" Depends)
# Every dependency with a lowest version: a bare name would let the package
# onto a release whose libraries are too old for its binaries.
check_depends() {
    local entry
    IFS=, read -ra entries <<<"$1"
    for entry in "${entries[@]}"; do
        [[ $entry =~ ^\ *[a-z0-9.+-]+\ \(\>=\ [0-9] ]] || fail "unversioned dependency '$entry' in $2"
    done
}
check_depends "$depends" "$(basename "$deb")"
[[ -n $(ls "$work"/deb/*-dbgsym_*.ddeb 2>/dev/null) ]] || fail "no -dbgsym package beside the .deb"
# run_lintian DEB: quiet when lintian finds nothing, its report otherwise.
run_lintian() {
    local report status=0
    report=$(lintian --pedantic --fail-on error,warning "$1" 2>&1) || status=$?
    report=$(grep -v 'running with root privileges' <<<"$report" || true)
    [[ -z $report ]] || sed 's/^/  lintian: /' <<<"$report"
    return "$status"
}
run_lintian "$deb" || fail "lintian finds fault with $(basename "$deb")"
echo "  lintian --pedantic: nothing to report"

scratch=$work/scratch-root
dpkg -x "$deb" "$scratch"
[[ $("$scratch/usr/bin/halvic-monitor" --version) == "halvic-monitor 1.0.0" ]] ||
    fail "the unpacked halvic-monitor does not run"
export PKG_CONFIG_PATH=$scratch/usr/$libdir/pkgconfig
read -ra pc_flags <<<"$(pkg-config --cflags --libs halvic)"
cc "${cflags[@]}" tests/install/consumer.c "${pc_flags[@]}" \
   -Wl,-rpath,"$(pkg-config --variable=libdir halvic)" -o "$work/deb_consumer"
unset PKG_CONFIG_PATH
"$work/deb_consumer" "$address" 7
cmake -S tests/install/find_package -B "$work/deb_find_package" -DCMAKE_PREFIX_PATH="$scratch/usr" >/dev/null
cmake --build "$work/deb_find_package"
"$work/deb_find_package/halvic_consumer" "$address" 7
/usr/bin/python3 bindings/check_unity_package.py "$scratch/usr/share/halvic/unity/com.halvic.device-1.0.0.tgz" \
    --version 1.0.0 "${unity_libraries[@]}"
# The .deb's wheel as a user meets it: its tag matches the library inside,
# and it installs as an ordinary user into a fresh venv without the index
# and reads the server (the binding's own wheel test, pointed at this file).
(cd bindings/python && env -u HALVIC_LIBRARY PYTHONDONTWRITEBYTECODE=1 \
    HALVIC_TEST_PLATFORM_WHEEL="$scratch/usr/$wheel" HALVIC_TEST_SERVER="$prefix/bin/halvic-server" \
    HALVIC_TEST_VERSION=1.0.0 /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    --basetemp "$work/pytest" tests/test_wheels.py -k platform_wheel)

section "Debian package without file and dpkg-dev"
# A PATH that holds every program of /usr/bin but those two.
bare_path=$work/bare-path
mkdir "$bare_path"
for program in /usr/bin/*; do
    case ${program##*/} in file | dpkg-shlibdeps) ;; *) ln -s "$program" "$bare_path/" ;; esac
done
(cd "$build" && env PATH="$bare_path" cpack -G DEB -B "$work/deb-bare" >/dev/null)
bare_deb=$(ls "$work"/deb-bare/*.deb)
bare_depends=$(dpkg-deb -f "$bare_deb" Depends)
echo "  Depends: $bare_depends"
check_depends "$bare_depends" "the .deb made without dpkg-dev"
names() { tr ',' '\n' <<<"$1" | sed 's/^ *//; s/ .*//' | sort | paste -sd ' ' -; }
[[ $(names "$bare_depends") == "$(names "$depends")" ]] ||
    fail "without dpkg-dev the .deb depends on $(names "$bare_depends"), with it on $(names "$depends")"
run_lintian "$bare_deb" || fail "lintian finds fault with the .deb made without file and dpkg-dev"
dpkg -x "$bare_deb" "$work/bare-root"
[[ $("$work/bare-root/usr/bin/halvic-server" --version) == "halvic-server 1.0.0" ]] ||
    fail "the halvic-server of the .deb made without file does not run"

finish "$kind"
