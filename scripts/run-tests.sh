#!/usr/bin/env bash
# Installs what the build needs, builds the library, the simulated chassis
# and the tests twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test (the plain build's include
# the Python package's, and the soft front panel's page in a browser); then
# cross-builds the Windows DLLs and runs their tests under Wine
# (XELPXI_SKIP_WINDOWS=1 skips that step).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs" --timeout 300)
# The soft front panel's page in a real browser (headless Chromium).
XELPXI_BIN=build/bin/xelpxi PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider panel/tests/test_browser.py
# The Python package's pytest suite runs in that ctest (test "python", which
# fails on pytest's "no tests ran" too); a build that left the package out
# would pass without it, so its presence is checked.
(cd build && ctest -N -R '^python$' | grep -q '^Total Tests: 1$') ||
  { echo "run-tests.sh: the build has no Python package tests (test 'python')" >&2; exit 1; }

scripts/build.sh build-sanitize -DXELPXI_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" --timeout 300)

if [[ "${XELPXI_SKIP_WINDOWS:-0}" != 1 ]]; then
  scripts/install-deps.sh --windows
  scripts/run-windows-tests.sh build-windows
fi
