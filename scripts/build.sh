#!/usr/bin/env bash
# Configures a build folder from one of CMakePresets.json's configurations
# and builds it:
#
#   scripts/build.sh [PRESET | FOLDER] [CMAKE-ARGUMENTS...] [-- BUILD-ARGUMENTS...]
#
# PRESET is default (build/), sanitize, tsan, fuzz, windows or release (the
# folders build-PRESET/); a FOLDER of another name is configured like the
# default one.  CMAKE-ARGUMENTS (-DVAR=VALUE) go to the configure step, the
# BUILD-ARGUMENTS after -- to `cmake --build` (--target NAME: build only
# that and what it needs).  ccache is used when it is installed; XELPXI_JOBS
# sets the build jobs (default: the cores this runs on).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=default dir=build
case "${1:-}" in
  ""|-*) ;;
  default|build) shift ;;
  sanitize|tsan|fuzz|windows|release) preset=$1 dir=build-$1; shift ;;
  *) dir=$1; shift ;;
esac
configure=() build=()
while [[ $# -gt 0 ]]; do
  if [[ $1 == -- ]]; then shift; build=("$@"); break; fi
  configure+=("$1"); shift
done
if command -v ccache >/dev/null; then
  configure+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Precompiled headers stay cacheable.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
fi
if [[ -f "$dir/CMakeCache.txt" ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
  # A folder configured by hand with another generator keeps it.
  cmake -S . -B "$dir" "${configure[@]}" >/dev/null
else
  cmake --preset "$preset" -B "$dir" "${configure[@]}" >/dev/null
fi
cmake --build "$dir" -j"${XELPXI_JOBS:-$(nproc)}" "${build[@]}"
