# Sourced by the install's checks (check_install.sh), not run: its
# arguments, what it needs to know of the build, and a halvic-server from
# the install for the consumers to read, on a free port.
usage="usage: ${0##*/} BUILD PREFIX"
build=$(cd "${1:?$usage}" && pwd)
prefix=$(cd "${2:?$usage}" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
. scripts/lib/common.sh
. tests/support/program_runs.sh

# fatal MESSAGE: a failure after which the remaining checks would prove nothing.
fatal() { fail "$*"; finish "$kind"; }

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
# The build names the wheel: its tag carries the C library release it needs.
wheel=share/halvic/python/$(cat "$build/bindings/platform-wheel-name.txt")
cflags=(-std=c99 -Wall -Wextra -pedantic -Werror)
# The Unity package holds this build's library and those of the other builds
# named in HALVIC_UNITY_PLUGINS, each in its slot.
unity_libraries=(--library linux-x86_64)
plugins=$(sed -n 's/^HALVIC_UNITY_PLUGINS:[A-Z]*=//p' "$build/CMakeCache.txt")
for entry in ${plugins//;/ }; do unity_libraries+=(--library "${entry%%=*}"); done

start_server consumers "$prefix/bin/halvic-server" --constant 7,10,20,30,0.5,0.25,0.125 --port 0
address=iOS0@127.0.0.1:$server_port
