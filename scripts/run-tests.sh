#!/usr/bin/env bash
# Installs what the build needs, builds the library, the simulated chassis
# and the tests twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test (the plain build's include
# the Python package's, and the soft front panel's page in a browser); runs
# the concurrency tests under ThreadSanitizer and the fuzz target for a
# bounded time (both build only what they need); then cross-builds the
# Windows DLLs and runs their tests under Wine (XELPXI_SKIP_WINDOWS=1 skips
# that step).  Each configuration is a preset of CMakePresets.json; the
# wall and CPU times of the steps are printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

times=()
cpu_file=$(mktemp)
cpu() {  # sets cpu_seconds: the CPU time (user + system) of every finished child
  times >"$cpu_file"  # here, not in a subshell, whose children are not these
  cpu_seconds=$(awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } }
                     END { printf "%d", t + 0.5 }' "$cpu_file")
}
step() {  # step NAME COMMAND...: runs it and notes its time and its CPU time
  local name=$1 start=$SECONDS cpu_start
  shift
  cpu; cpu_start=$cpu_seconds
  echo "==> $name"
  "$@"
  cpu
  times+=("$(printf '%5d s %6d CPU-s  %s' $((SECONDS - start)) $((cpu_seconds - cpu_start)) "$name")")
}
summary() {
  cpu
  rm -f "$cpu_file"
  echo "==> times (wall, and CPU seconds of all cores)"
  printf '%s\n' "${times[@]}"
  printf '%5d s %6d CPU-s  in all\n' "$SECONDS" "$cpu_seconds"
}
trap summary EXIT

step "packages" scripts/install-deps.sh

# Line-level debug information only (-g1) in the plain and Windows builds
# as in the instrumented ones: a third less compile time, and every
# backtrace keeps its files and lines (docs/building.md).
step "plain build" scripts/build.sh default -DXELPXI_LINE_DEBUG_INFO=ON
step "plain tests" ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300
# The soft front panel's page in a real browser (headless Chromium).
step "browser tests" env XELPXI_BIN=build/bin/xelpxi XELPXI_DATA_DIR="$PWD/build/test-data" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider --basetemp=build/pytest-browser panel/tests/test_browser.py
# The Python package's pytest suite runs in that ctest (test "python", which
# fails on pytest's "no tests ran" too); a build that left the package out
# would pass without it, so its presence is checked.
ctest --test-dir build -N -R '^python$' | grep -q '^Total Tests: 1$' ||
  { echo "run-tests.sh: the build has no Python package tests (test 'python')" >&2; exit 1; }

step "sanitizer build" scripts/build.sh sanitize
step "sanitizer tests" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs" --timeout 300

# ThreadSanitizer: the concurrency tests (the library's and the C++ layer's)
# and what they link, nothing else.
step "thread sanitizer build" scripts/build.sh tsan -- --target xelpxi_tsan_tests
step "thread sanitizer tests" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  build-tsan/bin/xelpxi_tsan_tests

# The fuzz target from the seed corpus, about 20 seconds (a copy of the
# corpus grows in the build folder; what it finds would stop here).
step "fuzz build" scripts/build.sh fuzz -- --target xelpxi_fuzz
mkdir -p build-fuzz/corpus
step "fuzzing" build-fuzz/bin/xelpxi_fuzz -max_total_time="${XELPXI_FUZZ_SECONDS:-20}" -timeout=10 \
  -max_len=512 -print_final_stats=1 -artifact_prefix=build-fuzz/ build-fuzz/corpus tests/fuzz/corpus

if [[ "${XELPXI_SKIP_WINDOWS:-0}" != 1 ]]; then
  step "windows packages" scripts/install-deps.sh --windows
  step "windows build and tests" scripts/run-windows-tests.sh build-windows -DXELPXI_LINE_DEBUG_INFO=ON
fi
