#!/usr/bin/env bash
# The Windows download: makes the zip of a MinGW-w64 build with CPack,
# checks that it holds the DLL, its import libraries (MinGW's and Visual
# Studio's), the programs stripped with their symbols beside them, the
# header, the CMake and pkg-config files and the licence, then cross-builds a
# small C program against the unpacked zip through find_package, links
# another with lld-link through Halvic.lib alone, and runs both under Wine
# against a Linux halvic-server over loopback. It also checks the Python
# wheel for Windows and the Unity package, with the DLL and the Linux library.
#   check_zip.sh WINDOWS_BUILD LINUX_BIN
set -euo pipefail

build=${1:?usage: check_zip.sh WINDOWS_BUILD LINUX_BIN}
linux_bin=${2:?usage: check_zip.sh WINDOWS_BUILD LINUX_BIN}
wine=${WINE:-wine}
export WINEDEBUG=${WINEDEBUG:--all}
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "check_zip: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/halvic-zip.XXXXXX")
server=
cleanup() {
    if [[ -n $server ]]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G ZIP -B "$work/package" >/dev/null)
zip=$(ls "$work"/package/*.zip)
echo "$(basename "$zip"):"
(cd "$work" && cmake -E tar xf "$zip")
top=$(basename "$zip" .zip)
[[ -d $work/$top ]] || fail "the zip does not unpack into one folder $top"
(cd "$work/$top" && find . -mindepth 1 -type f | sort | sed 's|^\./|  |')
for file in bin/Halvic.dll bin/Halvic.dll.debug bin/Drovet.exe bin/halvic-server.exe \
            bin/halvic-monitor.exe include/halvic.h lib/libHalvic.dll.a lib/Halvic.lib \
            lib/cmake/Halvic/HalvicConfig.cmake lib/pkgconfig/halvic.pc share/doc/halvic/LICENSE \
            share/halvic/python/halvic-1.0.0-py3-none-win_amd64.whl \
            share/halvic/unity/com.halvic.device-1.0.0.tgz; do
    [[ -f $work/$top/$file ]] || fail "the zip lacks $file"
done
# Stripped binaries, each naming the file that holds its symbols.
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
for binary in "$work/$top"/bin/*.dll "$work/$top"/bin/*.exe; do
    sections=$("$objdump" -h "$binary")
    ! grep -q '\.debug_info' <<<"$sections" || fail "$(basename "$binary") in the zip carries DWARF"
    grep -q '\.gnu_debuglink' <<<"$sections" || fail "$(basename "$binary") names no symbol file"
    [[ -f $binary.debug ]] || fail "the zip lacks $(basename "$binary").debug"
done
echo "Halvic.dll: $(stat -c %s "$work/$top/bin/Halvic.dll") bytes, its symbols in Halvic.dll.debug"
# The Unity package carries the DLL and the Linux library of the same
# release, so a Linux Editor opening a Windows user's project finds its own.
/usr/bin/python3 "$root/bindings/check_unity_package.py" "$work/$top/share/halvic/unity/com.halvic.device-1.0.0.tgz" \
    --version 1.0.0 --library windows-x86_64 --library linux-x86_64
# The wheel is for Windows on x86-64 and holds the DLL.
(cd "$root/bindings/python" && PYTHONDONTWRITEBYTECODE=1 HALVIC_TEST_VERSION=1.0.0 \
    HALVIC_TEST_PLATFORM_WHEEL="$work/$top/share/halvic/python/halvic-1.0.0-py3-none-win_amd64.whl" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider --basetemp "$work/pytest" tests/test_wheels.py \
    -k holds_the_library_its_tag_names)
version=$("$wine" "$work/$top/bin/halvic-server.exe" --version </dev/null | tr -d '\r')
[[ $version == "halvic-server 1.0.0" ]] || fail "unpacked halvic-server.exe --version says '$version'"

# A user's program, cross-built against the unpacked zip alone.
cmake -S "$root/tests/install/find_package" -B "$work/consumer" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DHalvic_DIR="$work/$top/lib/cmake/Halvic" >/dev/null
cmake --build "$work/consumer" >/dev/null
cp "$work/$top/bin/Halvic.dll" "$work/consumer/"

log=$work/server.log
"$linux_bin/halvic-server" --constant 7,10,20,30,0.5,0.25,0.125 --port 0 >"$log" 2>&1 &
server=$!
for _ in $(seq 200); do
    grep -q 'halvic-server: serving' "$log" && break
    kill -0 "$server" 2>/dev/null || { cat "$log" >&2; fail "halvic-server did not start"; }
    sleep 0.1
done
port=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$log" | head -n 1)
[[ -n $port ]] || fail "halvic-server did not listen within 20 s"
timeout 120 "$wine" "$work/consumer/halvic_consumer.exe" "iOS0@127.0.0.1:$port" 7 </dev/null | tr -d '\r'

# Visual Studio's linker takes Halvic.lib: a program linked by lld-link
# through it alone (no MinGW file involved) must import the four functions
# from Halvic.dll and read the server's values with the zip's DLL.
msvc=$work/msvc-consumer
mkdir "$msvc"
printf 'LIBRARY kernel32.dll\nEXPORTS\nExitProcess\nSleep\n' >"$msvc/kernel32.def"
llvm-dlltool -m i386:x86-64 -d "$msvc/kernel32.def" -l "$msvc/kernel32.lib"
clang --target=x86_64-pc-windows-msvc -ffreestanding -fno-stack-protector -std=c99 -Wall -Wextra \
      -Werror -I "$work/$top/include" "-DHALVIC_ADDRESS=\"iOS0@127.0.0.1:$port\"" \
      -DHALVIC_EXPECTED_BUTTONS=7 -c "$root/tests/windows/msvc_consumer.c" -o "$msvc/consumer.obj"
lld-link /nologo /entry:HalvicConsumerEntry /subsystem:console /nodefaultlib \
         "/out:$msvc/msvc_consumer.exe" "$msvc/consumer.obj" "$work/$top/lib/Halvic.lib" \
         "$msvc/kernel32.lib"
imports=$("$objdump" -p "$msvc/msvc_consumer.exe")
grep -q 'DLL Name: Halvic.dll' <<<"$imports" || fail "the lld-link consumer does not import Halvic.dll"
for name in Halvic_SetupDevice Halvic_StartDevice Halvic_StopDevice Halvic_ReadDevice; do
    grep -qw "$name" <<<"$imports" || fail "the lld-link consumer does not import $name"
done
cp "$work/$top/bin/Halvic.dll" "$msvc/"
timeout 120 "$wine" "$msvc/msvc_consumer.exe" </dev/null | tr -d '\r' ||
    fail "the program linked through Halvic.lib did not read the server's values"
echo "a program linked by lld-link through Halvic.lib alone read the server's values"

# And a Visual Studio project that finds the package links Halvic.lib, not
# MinGW's libHalvic.dll.a, which Microsoft's linker does not take.
clang_cl=$(command -v clang-cl || ls /usr/bin/clang-cl-* 2>/dev/null | sort -V | tail -n 1 || true)
[[ -n $clang_cl ]] || fail "no clang-cl (package clang) to read the CMake package as Visual Studio does"
cmake -S "$root/tests/windows/msvc_find_package" -B "$work/msvc-find-package" -G Ninja \
      -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$clang_cl" \
      -DCMAKE_C_COMPILER_TARGET=x86_64-pc-windows-msvc -DCMAKE_LINKER=lld-link \
      -DCMAKE_C_COMPILER_WORKS=ON -DCMAKE_BUILD_TYPE=Release \
      -DHalvic_DIR="$work/$top/lib/cmake/Halvic" >/dev/null
linked=$(cat "$work/msvc-find-package/linker-file.txt")
[[ ${linked##*/} == Halvic.lib && -f $linked ]] ||
    fail "a Visual Studio project that finds the package would link '$linked', not lib/Halvic.lib"
echo "a Visual Studio project that finds the package links ${linked#"$work/$top/"}"
