#!/bin/sh
# Installs the build tree into a scratch prefix and uses it as a user would:
# pkg-config finds the library, a C program builds against it and runs on
# the installed simulated chassis, and so does the installed command.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib*/pkgconfig | head -n1)
export PKG_CONFIG_PATH="$libdir"
cat > "$prefix/probe.c" <<'C'
#include <stdio.h>
#include "XelPxi.h"
int main(void) {
    XelCardRecord records[XEL_MAX_RECORDS];
    int count = 0;
    int status = XEL_FindRsrc(records, &count);
    printf("%d %d %s\n", status, count, count > 0 ? records[0].modelName : "-");
    return status;
}
C
# Built for the simulated chassis: runs with no environment at all.
cc "$prefix/probe.c" $(pkg-config --cflags --libs xelpxi-sim) -o "$prefix/probe"
out=$(env -u LD_LIBRARY_PATH "$prefix/probe")
[ "$out" = "0 13 7350" ] || { echo "probe printed: $out"; exit 1; }
# Built for any VISA: a VISA in a system folder is found by itself, another
# one through -rpath-link and the library path (the simulator stands in).
simdir=$(dirname "$(find "$prefix" -path '*xelpxi-sim/libvisa.so' | head -n1)")
cc "$prefix/probe.c" $(pkg-config --cflags --libs xelpxi) -Wl,-rpath-link,"$simdir" -o "$prefix/probe-any"
out=$(LD_LIBRARY_PATH="$simdir:$(dirname "$libdir")" "$prefix/probe-any")
[ "$out" = "0 13 7350" ] || { echo "probe-any printed: $out"; exit 1; }
LD_LIBRARY_PATH="$simdir" "$prefix/bin/xelpxi" list | grep -q "^PXI1::9::INSTR .*7340" || { echo "installed xelpxi list failed"; exit 1; }
echo "installed and used from $prefix"
