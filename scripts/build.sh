#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1, with the
# remaining arguments passed to cmake: on the first build, and again on an
# existing folder whenever any are given).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  cmake -S . -B "$dir" "${generator[@]}" "$@" >/dev/null
elif [[ $# -gt 0 ]]; then
  cmake -S . -B "$dir" "$@" >/dev/null
fi
cmake --build "$dir" -j"$(nproc)"
