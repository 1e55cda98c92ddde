#!/usr/bin/env bash
# Installs what the build needs, builds the library, the simulated chassis
# and the tests twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test (the plain build's include
# the Python package's, and the soft front panel's page in a browser); runs
# the concurrency tests under ThreadSanitizer and the fuzz target for a
# bounded time (both build only what they need); then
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

# A folder configured once; later runs build in it again.
configure() {
  local dir=$1
  shift
  [[ -f "$dir/CMakeCache.txt" ]] || cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

# ThreadSanitizer: the concurrency tests (the library's and the C++ layer's)
# and what they link, nothing else.
configure build-tsan -DXELPXI_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tsan --target xelpxi_tsan_tests -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/bin/xelpxi_tsan_tests

# The fuzz target from the seed corpus, about 20 seconds (a copy of the
# corpus grows in the build folder; what it finds would stop here).
CC=clang-14 CXX=clang++-14 configure build-fuzz -DXELPXI_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz --target xelpxi_fuzz -j"$jobs"
mkdir -p build-fuzz/corpus
build-fuzz/bin/xelpxi_fuzz -max_total_time="${XELPXI_FUZZ_SECONDS:-20}" -timeout=10 -max_len=512 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/ build-fuzz/corpus tests/fuzz/corpus

if [[ "${XELPXI_SKIP_WINDOWS:-0}" != 1 ]]; then
  scripts/install-deps.sh --windows
  scripts/run-windows-tests.sh build-windows
fi
