#!/bin/sh
# Installs the build tree as a user does (cmake --install --prefix) and as a
# packager does (a DESTDIR staging of the configured prefix), and uses each
# as a user would: C and C++ programs built through pkg-config (xelpxi,
# xelpxi++, xelpxi-sim, xelpxi++-sim) and through CMake (find_package) run
# on the installed simulated chassis; the installed command runs; the
# documents its man page names are installed.
#   check.sh BUILD-FOLDER
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XELSIM_SHARED=  # a chassis of each run's own
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR LD_LIBRARY_PATH XELPXI_VISA || true

fail() { echo "$*"; exit 1; }
# expect WANTED COMMAND...: runs COMMAND and compares what it prints.
expect() {
  wanted=$1
  shift
  got=$("$@" 2>&1) || fail "failed: $* -> $got"
  [ "$got" = "$wanted" ] || fail "$* printed: $got (wanted: $wanted)"
}

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$scratch/stage cmake --install "$build" >/dev/null
staged=$scratch/stage$configured

# What is installed names no folder of the source or build tree.
if grep -rl -e "$source_dir" -e "$build" "$prefix"/lib*/cmake "$prefix"/lib*/pkgconfig "$prefix"/lib*/*/pkgconfig \
     2>/dev/null; then
  fail "the installed package files above name the source or build tree"
fi

for root in "$prefix" "$staged"; do
  pcdir=$(dirname "$(find "$root" -path '*/pkgconfig/xelpxi.pc' | head -n1)")
  libdir=$(dirname "$pcdir")
  simdir=$libdir/xelpxi-sim
  export PKG_CONFIG_PATH="$pcdir"
  [ -f "$(pkg-config --variable=includedir xelpxi)/XelPxi.h" ] || fail "xelpxi.pc's includedir holds no XelPxi.h"
  [ "$(cd "$(pkg-config --variable=libdir xelpxi++)" && pwd)" = "$(cd "$libdir" && pwd)" ] ||
    fail "xelpxi++.pc's libdir is not $libdir"
  out=$root/out
  mkdir -p "$out"
  # Built for the simulated chassis: runs with no environment at all.
  cc "$here/probe.c" $(pkg-config --cflags --libs xelpxi-sim) -o "$out/c-sim"
  expect "0 13 7350" "$out/c-sim"
  c++ -std=c++17 "$here/probe.cpp" $(pkg-config --cflags --libs xelpxi++-sim) -o "$out/cpp-sim"
  expect "r1->c2 1" "$out/cpp-sim"
  # Built for any VISA: a VISA in a system folder is found by itself, another
  # one through -rpath-link and the library path (the simulator stands in).
  cc "$here/probe.c" $(pkg-config --cflags --libs xelpxi) -Wl,-rpath-link,"$simdir" -o "$out/c-any"
  expect "0 13 7350" env LD_LIBRARY_PATH="$simdir:$libdir" "$out/c-any"
  c++ -std=c++17 "$here/probe.cpp" $(pkg-config --cflags --libs xelpxi++) -L"$simdir" -lvisa \
    -Wl,-rpath-link,"$simdir" -o "$out/cpp-any"
  expect "r1->c2 1" env LD_LIBRARY_PATH="$simdir:$libdir" "$out/cpp-any"
done
unset PKG_CONFIG_PATH

# A CMake project of a user's own on the staging: find_package(XelPxi).
generator=
command -v ninja >/dev/null && generator="-G Ninja"
# shellcheck disable=SC2086
cmake -S "$here" -B "$scratch/user" $generator -DCMAKE_PREFIX_PATH="$staged" >/dev/null ||
  fail "find_package(XelPxi) on the staging failed"
cmake --build "$scratch/user" >/dev/null || fail "the CMake project on the staging did not build"
expect "0 13 7350" "$scratch/user/probe-c"
expect "r1->c2 1" "$scratch/user/probe-cpp"
expect "0 13 7350" env LD_LIBRARY_PATH="$(dirname "$(find "$staged" -path '*xelpxi-sim/libvisa.so')")" \
  "$scratch/user/probe-c-any"

# ---- the installed xelpxi command ---------------------------------------------
# It finds the library it was installed with (the module's RUNPATH), and the
# VISA library on the library path or by --visa / XELPXI_VISA.
simdir=$(dirname "$(find "$prefix" -path '*xelpxi-sim/libvisa.so' | head -n1)")
LD_LIBRARY_PATH="$simdir" "$prefix/bin/xelpxi" list | grep -q "^PXI1::9::INSTR .*7340" || fail "installed xelpxi list failed"
"$prefix/bin/xelpxi" --visa "$simdir/libvisa.so" list | grep -q "^PXI1::9::INSTR .*7340" || fail "xelpxi --visa failed"
XELPXI_VISA="$simdir/libvisa.so" "$prefix/bin/xelpxi" info PXI1::1::INSTR >/dev/null || fail "XELPXI_VISA failed"
"$prefix/bin/xelpxi" --visa sim list | grep -q "^PXI1::9::INSTR .*7340" || fail "xelpxi --visa sim failed"
# Without a VISA library on the system: the simulated chassis installed with
# it, said once; help, the version, status meanings and completion say
# nothing of it.
status=0
out=$("$prefix/bin/xelpxi" list 2>"$scratch/err") || status=$?
err=$(cat "$scratch/err")
[ "$status" = 0 ] || fail "xelpxi without VISA exited $status: $err"
case $out in *"PXI1::9::INSTR"*) ;; *) fail "xelpxi without VISA listed: $out" ;; esac
[ "$err" = "note: no VISA library on this system: xelpxi runs on the simulated chassis installed with it ($(cd "$simdir" && pwd -P)/libvisa.so)" ] ||
  fail "xelpxi without VISA said: $err"
for words in "--help" "--version" "error -1073807339" "help --bash-completion"; do
  # shellcheck disable=SC2086
  err=$("$prefix/bin/xelpxi" $words 2>&1 >/dev/null) || fail "xelpxi $words failed: $err"
  [ -z "$err" ] || fail "xelpxi $words said: $err"
done
# With no simulated chassis beside it either: a message naming what was
# looked for, exit status 1 (not the loader's 127).
mv "$simdir" "$simdir.away"
status=0
err=$("$prefix/bin/xelpxi" list 2>&1 >/dev/null) || status=$?
errsim=$("$prefix/bin/xelpxi" --visa sim list 2>&1 >/dev/null) || true
mv "$simdir.away" "$simdir"
[ "$status" = 1 ] || fail "xelpxi without any VISA exited $status: $err"
case $err in
  *"no VISA library could be loaded"*"xelpxi --visa PATH"*) ;;
  *) fail "xelpxi without any VISA said: $err" ;;
esac
case $errsim in
  *"--visa sim: no simulated chassis is installed with xelpxi"*) ;;
  *) fail "xelpxi --visa sim without it said: $errsim" ;;
esac
# The man page and the bash completion are installed, and so is every
# document the man page names, in the folder it names.
man=$prefix/share/man/man1/xelpxi.1
[ -s "$man" ] || fail "no man page"
grep -q "^complete -F _xelpxi xelpxi" "$prefix/share/bash-completion/completions/xelpxi" || fail "no completion"
docs=$(sed -n 's/^CMAKE_INSTALL_DOCDIR:PATH=//p' "$build/CMakeCache.txt")
docdir=$(sed -n 's/.*installed in \(\/[^ ]*\) .*/\1/p' "$man" | sed 's/\\-/-/g')
[ "$docdir" = "$configured/$docs" ] || fail "the man page names $docdir for the documents"
for doc in README.md $(grep -o 'docs/[a-z0-9-]*\.md' "$man" | sort -u); do
  [ -s "$prefix/$docs/$doc" ] || fail "the man page names $doc, which is not installed in $docs"
done
# ---- end of the xelpxi command ------------------------------------------------

echo "installed and used from $prefix and $staged"
