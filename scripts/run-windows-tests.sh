#!/usr/bin/env bash
# Builds the Windows DLLs into build-windows/ (or the folder given as $1; the
# further arguments, -DVAR=VALUE, go to its configure step) and
# runs ctest there: the check of XelPxi.dll's export and import tables, the
# Windows test program (XelPxi.dll as a caller links it) and the library's
# unit tests built for Windows, under Wine against the simulated VISA64.dll,
# every test in a Wine process of its own.  Wine runs in a private prefix
# inside the build folder, without a display and with its messages off.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-windows}"
shift || true
scripts/build-windows.sh "$dir" "$@"

prefix="$dir/wine"
start=$(date +%s)
# Make the Wine prefix once (bounded), so that its time shows apart.
tests/windows/wine-run.sh "$prefix" "$dir/bin/xelpxi_windows_tests.exe" --gtest_list_tests >/dev/null
echo "wine prefix ready in $(($(date +%s) - start)) s"

# One Wine server for every test's process (instead of one started and
# stopped per process): persistent until it is stopped below.
WINEPREFIX=$(cd "$prefix" && pwd) wineserver -p >/dev/null 2>&1 || true

status=0
(cd "$dir" && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=$?
# Leave no Wine server behind.
WINEPREFIX=$(cd "$prefix" && pwd) timeout 60 wineserver -k 2>/dev/null || true
exit "$status"
