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

# ---- the installed xelpxi command ---------------------------------------------
# It finds the library it was installed with (the module's RUNPATH), and the
# VISA library on the library path or by --visa / XELPXI_VISA.  (XELSIM_SHARED=
# keeps its runs off the machine's shared simulated chassis.)
export XELSIM_SHARED=
LD_LIBRARY_PATH="$simdir" "$prefix/bin/xelpxi" list | grep -q "^PXI1::9::INSTR .*7340" || { echo "installed xelpxi list failed"; exit 1; }
"$prefix/bin/xelpxi" --visa "$simdir/libvisa.so" list | grep -q "^PXI1::9::INSTR .*7340" || { echo "xelpxi --visa failed"; exit 1; }
XELPXI_VISA="$simdir/libvisa.so" "$prefix/bin/xelpxi" info PXI1::1::INSTR >/dev/null || { echo "XELPXI_VISA failed"; exit 1; }
"$prefix/bin/xelpxi" --visa sim list | grep -q "^PXI1::9::INSTR .*7340" || { echo "xelpxi --visa sim failed"; exit 1; }
# Without a VISA library on the system: the simulated chassis installed with
# it, said once; help, the version and status meanings say nothing of it.
status=0
out=$(env -u LD_LIBRARY_PATH -u XELPXI_VISA "$prefix/bin/xelpxi" list 2>"$prefix/err") || status=$?
err=$(cat "$prefix/err")
[ "$status" = 0 ] || { echo "xelpxi without VISA exited $status: $err"; exit 1; }
case $out in *"PXI1::9::INSTR"*) ;; *) echo "xelpxi without VISA listed: $out"; exit 1 ;; esac
[ "$err" = "note: no VISA library on this system: xelpxi runs on the simulated chassis installed with it ($simdir/libvisa.so)" ] ||
  { echo "xelpxi without VISA said: $err"; exit 1; }
for words in "--help" "--version" "error -1073807339" "help --bash-completion"; do
  # shellcheck disable=SC2086
  err=$(env -u LD_LIBRARY_PATH -u XELPXI_VISA "$prefix/bin/xelpxi" $words 2>&1 >/dev/null) || { echo "xelpxi $words failed: $err"; exit 1; }
  [ -z "$err" ] || { echo "xelpxi $words said: $err"; exit 1; }
done
# With no simulated chassis beside it either: a message naming what was
# looked for, exit status 1 (not the loader's 127).
mv "$simdir" "$simdir.away"
status=0
err=$(env -u LD_LIBRARY_PATH -u XELPXI_VISA "$prefix/bin/xelpxi" list 2>&1 >/dev/null) || status=$?
errsim=$("$prefix/bin/xelpxi" --visa sim list 2>&1 >/dev/null) || true
mv "$simdir.away" "$simdir"
[ "$status" = 1 ] || { echo "xelpxi without any VISA exited $status: $err"; exit 1; }
case $err in
  *"no VISA library could be loaded"*"xelpxi --visa PATH"*) ;;
  *) echo "xelpxi without any VISA said: $err"; exit 1 ;;
esac
case $errsim in
  *"--visa sim: no simulated chassis is installed with xelpxi"*) ;;
  *) echo "xelpxi --visa sim without it said: $errsim"; exit 1 ;;
esac
# The man page and the bash completion are installed.
[ -s "$prefix/share/man/man1/xelpxi.1" ] || { echo "no man page"; exit 1; }
grep -q "^complete -F _xelpxi xelpxi" "$prefix/share/bash-completion/completions/xelpxi" || { echo "no completion"; exit 1; }
unset XELSIM_SHARED
# ---- end of the xelpxi command ------------------------------------------------

echo "installed and used from $prefix"
