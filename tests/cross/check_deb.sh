#!/usr/bin/env bash
# Checks a .deb made from a Linux cross build:
#   check_deb.sh DEB DEB_ARCH TARGET_BIN EMULATOR [EMULATOR_ARGS...]
# e.g. check_deb.sh build/aarch64/deb/halvic_1.0.0-1_arm64.deb arm64 build/aarch64/bin \
#                   qemu-aarch64 -L /usr/aarch64-linux-gnu
# The package must be labelled DEB_ARCH, depend on the target's own run-time
# packages (not on the build machine's *-cross ones), hold the library, the
# header and the programs, and every binary in it must be for the processor
# of TARGET_BIN's programs. Its halvic-monitor, unpacked, must run under the
# emulator.
set -euo pipefail

usage="usage: check_deb.sh DEB DEB_ARCH TARGET_BIN EMULATOR [ARGS...]"
deb=${1:?$usage}
deb_arch=${2:?$usage}
target_bin=${3:?$usage}
shift 3
(($# > 0)) || { echo "$usage" >&2; exit 2; }
emulator=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

echo "$(basename "$deb"):"
dpkg-deb -f "$deb" Package Version Architecture Depends | sed 's/^/  /'
dpkg-deb -c "$deb" | awk '{print "  " $6}'

[[ $(dpkg-deb -f "$deb" Architecture) == "$deb_arch" ]] ||
    fail "Architecture is '$(dpkg-deb -f "$deb" Architecture)', not $deb_arch"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends != *-cross* ]] || fail "depends on the build machine's cross packages: $depends"

listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in usr/include/halvic.h usr/bin/Drovet usr/bin/halvic-server usr/bin/halvic-monitor; do
    grep -qx "\./$file" <<<"$listing" || fail "the .deb lacks /$file"
done
grep -qE '^\./usr/lib/(.*/)?libHalvic\.so\.1$' <<<"$listing" || fail "the .deb lacks libHalvic.so.1"

machine_of() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
want=$(machine_of "$target_bin/halvic-server")
root=$work/root
dpkg-deb -x "$deb" "$root"
elves=0
wrong=0
while IFS= read -r -d '' file; do
    [[ $(head -c 4 "$file" | od -An -tx1 | tr -d ' \n') == 7f454c46 ]] || continue
    elves=$((elves + 1))
    got=$(machine_of "$file")
    if [[ $got != "$want" ]]; then
        fail "${file#"$root"/} is for '$got', not '$want'"
        wrong=$((wrong + 1))
    fi
done < <(find "$root" -type f -print0)
((elves > 0)) || fail "no binaries found in the .deb"
((wrong > 0)) || echo "  $elves binaries, all for $want"

version=$("${emulator[@]}" "$root/usr/bin/halvic-monitor" --version 2>&1) ||
    fail "the unpacked halvic-monitor does not run under ${emulator[0]}: $version"
[[ $version == "halvic-monitor "[0-9]* ]] || fail "unexpected --version output: $version"

if ((failures > 0)); then
    echo "$failures check(s) of $(basename "$deb") failed" >&2
    exit 1
fi
echo "ok: $(basename "$deb"): $deb_arch, binaries for $want, its halvic-monitor runs"
