#!/bin/sh
# Installs the build tree into a scratch prefix and uses it as a user would:
# pkg-config finds the library, a C program builds against it and runs on
# the installed simulated chassis, and so does a C++ program on the signal
# layer and the installed command.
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
# A C++ program on the signal layer, built the same two ways.
cat > "$prefix/probe.cpp" <<'CPP'
#include <iostream>
#include <xelpxi/xelpxi.hpp>
#include "xelsim.h"
int main() {
    xelpxi::Card card("PXI1::1::INSTR");
    card.connect("r1", "c2");
    XelsimMatrixView view;
    xelsim_matrix_view("PXI1::1::INSTR", &view);
    for (const auto &[a, b] : card.connections()) std::cout << a << "->" << b << " " << int(view.cells[1]) << "\n";
    return 0;
}
CPP
c++ -std=c++17 "$prefix/probe.cpp" $(pkg-config --cflags --libs xelpxi-sim) -o "$prefix/probe-cpp"
out=$(env -u LD_LIBRARY_PATH "$prefix/probe-cpp")
[ "$out" = "r1->c2 1" ] || { echo "probe-cpp printed: $out"; exit 1; }
c++ -std=c++17 "$prefix/probe.cpp" $(pkg-config --cflags --libs xelpxi) -L"$simdir" -lvisa -Wl,-rpath-link,"$simdir" -o "$prefix/probe-cpp-any"
out=$(LD_LIBRARY_PATH="$simdir:$(dirname "$libdir")" "$prefix/probe-cpp-any")
[ "$out" = "r1->c2 1" ] || { echo "probe-cpp-any printed: $out"; exit 1; }
XELSIM_SHARED= LD_LIBRARY_PATH="$simdir" "$prefix/bin/xelpxi" list | grep -q "^PXI1::9::INSTR .*7340" || { echo "installed xelpxi list failed"; exit 1; }
echo "installed and used from $prefix"
