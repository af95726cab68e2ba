#!/usr/bin/env bash
# The install as a user meets it (scripts/test-install makes it): the tree
# in the prefix, a small C program built against it through find_package and
# through pkg-config and run against the installed halvic-server, the
# bindings in it, the installed Drovet loading the installed library, and
# the program built with Halvic as a subproject. Loopback only; the Drovet
# run needs port 3883 on 127.0.0.1, as Drovet's address is fixed.
#   check_install.sh BUILD PREFIX
set -euo pipefail
kind=install
. "$(dirname "$0")/installed.sh"
. tests/install/drovet_from_keys.sh

section "the installed tree"
(cd "$prefix" && find . -mindepth 1 \( -type f -o -type l \) | sort | sed 's|^\./|  |')
for file in include/halvic.h "$libdir/libHalvic.so" "$libdir/libHalvic.so.1" \
            "$libdir/libHalvic.so.1.0.0" bin/Drovet bin/halvic-server bin/halvic-monitor \
            "$libdir/cmake/Halvic/HalvicConfig.cmake" \
            "$libdir/cmake/Halvic/HalvicConfigVersion.cmake" \
            "$libdir/cmake/Halvic/HalvicTargets.cmake" "$libdir/pkgconfig/halvic.pc" \
            share/doc/halvic/LICENSE share/doc/halvic/CHANGELOG.md \
            share/man/man1/Drovet.1.gz share/man/man1/halvic-server.1.gz \
            share/man/man1/halvic-monitor.1.gz; do
    [[ -e $prefix/$file ]] || fail "the install lacks $file"
done
for page in "$prefix"/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
done
# help2man's pages: the options and the exit status each in a section of
# their own, as man shows them.
for tool in halvic-server halvic-monitor; do
    shown=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$prefix/share/man/man1/$tool.1.gz" 2>/dev/null || true)
    for heading in OPTIONS "EXIT STATUS"; do
        grep -qx "$heading" <<<"$shown" || fail "man -l $tool.1.gz shows no $heading section"
    done
done
[[ ! -e $prefix/share/doc/halvic/copyright ]] || fail "a plain install carries the .deb's copyright file"
extra=$(cd "$prefix/bin" && ls | grep -vxE 'Drovet|halvic-server|halvic-monitor' || true)
[[ -z $extra ]] || fail "bin/ holds more than the three programs: $extra"
[[ $("$prefix/bin/halvic-server" --version) == "halvic-server 1.0.0" ]] || fail "halvic-server --version"
[[ $("$prefix/bin/halvic-monitor" --version) == "halvic-monitor 1.0.0" ]] || fail "halvic-monitor --version"

section "consumer through find_package(Halvic 1.0)"
cmake -S tests/install/find_package -B "$work/find_package" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/find_package"
"$work/find_package/halvic_consumer" "$address" 7

section "consumer through pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[[ $(pkg-config --modversion halvic) == 1.0.0 ]] || fail "pkg-config --modversion halvic"
read -ra pc_flags <<<"$(pkg-config --cflags --libs halvic)"
pc_libdir=$(pkg-config --variable=libdir halvic)
cc "${cflags[@]}" tests/install/consumer.c "${pc_flags[@]}" -Wl,-rpath,"$pc_libdir" \
   -o "$work/pkg_config_consumer"
readelf -d "$work/pkg_config_consumer" | grep -q 'NEEDED.*\[libHalvic\.so\.1\]' ||
    fail "the consumer does not record the soname libHalvic.so.1"
"$work/pkg_config_consumer" "$address" 7
unset PKG_CONFIG_PATH

section "bindings in the install: the Python wheel and the Unity package"
[[ -f $prefix/$wheel ]] || fail "the install lacks $wheel"
[[ ! -e $prefix/share/halvic/python/halvic ]] || fail "the install holds a Python source tree beside the wheel"
unity_tarball=$prefix/share/halvic/unity/com.halvic.device-1.0.0.tgz
[[ -f $unity_tarball ]] || fail "the install lacks share/halvic/unity/com.halvic.device-1.0.0.tgz"
/usr/bin/python3 bindings/check_unity_package.py "$unity_tarball" --version 1.0.0 "${unity_libraries[@]}"

section "installed Drovet loads the installed library"
start_fixed_port_server drovet-server "$prefix/bin/halvic-server" --constant 7,10,20,30,0.5,0.25,0.125 --port 3883 ||
    fatal "no halvic-server on port 3883, where Drovet always connects"
drive_drovet "$prefix/bin/Drovet"
echo "Drovet mapped: $drovet_library"
[[ $drovet_library == "$prefix/$libdir/"* ]] || fail "Drovet loaded $drovet_library instead of the installed library"
head -n 2 "$work/drovet.out"

section "Halvic as a subproject (add_subdirectory)"
cmake -S tests/install/subproject -B "$work/subproject" -G Ninja -DHALVIC_SOURCE_DIR="$root" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
[[ ! -d $work/subproject/halvic/tests ]] || fail "the subproject build configured our tests"
# The parent's whole build: Halvic's programs and packages are not its own.
cmake --build "$work/subproject" -j "$jobs"
"$work/subproject/halvic_consumer" "$address" 7
built=$(cd "$work/subproject" && find . -type f \( -name Drovet -o -name 'halvic-*' -o -name '*.tgz' \
            -o -name '*.1.gz' \) | sort)
[[ -z $built ]] || fail "the subproject build made more than the library: $built"
# Nor does the parent's install put Halvic's files into the parent's prefix.
cmake --install "$work/subproject" --prefix "$work/subproject-prefix" >/dev/null
[[ ! -e $work/subproject-prefix ]] || fail "the subproject installs: $(cd "$work/subproject-prefix" && find . -type f)"
# The parent's install of its program with the one line the docs give:
# the program starts from there and reads the server.
cmake -S tests/install/subproject -B "$work/subproject-installed" -G Ninja -DHALVIC_SOURCE_DIR="$root" \
      -DCMAKE_BUILD_TYPE=Release -DCONSUMER_INSTALL=ON >/dev/null
cmake --build "$work/subproject-installed" -j "$jobs" >/dev/null
cmake --install "$work/subproject-installed" --prefix "$work/subproject-installed-prefix" >/dev/null
"$work/subproject-installed-prefix/bin/halvic_consumer" "$address" 7 ||
    fail "a parent's installed program, with install(TARGETS app Halvic), does not run"
# Both on request.
cmake -S tests/install/subproject -B "$work/subproject-asked" -G Ninja -DHALVIC_SOURCE_DIR="$root" \
      -DCMAKE_BUILD_TYPE=Release -DHALVIC_BUILD_TOOLS=ON -DHALVIC_INSTALL=ON >/dev/null
cmake --build "$work/subproject-asked" -j "$jobs" --target halvic-monitor
[[ -x $work/subproject-asked/halvic/bin/halvic-monitor ]] || fail "a subproject asked for the tools lacks them"
for installed in bin/halvic-monitor bin/Drovet include/halvic.h; do
    grep -rqF "$installed" "$work/subproject-asked/halvic" --include=cmake_install.cmake ||
        fail "a subproject asked for the install rules does not install $installed"
done

finish "$kind"
