#!/usr/bin/env bash
# Cross-builds the Windows DLLs with MinGW-w64 into build-windows/ (or the
# folder given as $1, with the remaining arguments passed to cmake):
# XelPxi.dll, its import library libXelPxi.dll.a and XelPxi.def, the
# simulated chassis' VISA64.dll and the Windows test program, in bin/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-windows}"
shift || true
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "MinGW-w64 is missing: run scripts/install-deps.sh --windows" >&2
  exit 1
fi
if [[ "$dir" == build-windows ]]; then
  scripts/build.sh windows "$@"
else
  scripts/build.sh "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "$@"
fi
