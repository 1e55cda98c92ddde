#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1, with the
# remaining arguments passed to cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  cmake -S . -B "$dir" "${generator[@]}" "$@" >/dev/null
fi
cmake --build "$dir" -j"$(nproc)"
