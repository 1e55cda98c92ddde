#!/usr/bin/env bash
# Both speed tables: the library's own time against a replay of its VISA
# calls, and the simulated chassis' register accesses per second.
# Usage: bench/speed/run.sh [build folder, default build] [Google Benchmark options]
set -euo pipefail
cd "$(dirname "$0")/../.."
dir="${1:-build}"
shift || true
cmake --build "$dir" --target xelpxi_library_speed xelpxi_sim_access_rate >/dev/null
"$dir/bin/xelpxi_library_speed" "$@"
"$dir/bin/xelpxi_sim_access_rate" "$@"
