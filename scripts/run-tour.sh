#!/usr/bin/env bash
# The main job on the simulated chassis: installs what the build needs,
# builds the command with what it runs (the library, the C++ layer, the
# panel and the simulated chassis; no tests), and runs `xelpxi tour` (or the
# xelpxi subcommand given).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default -- --target xelpxi
exec build/bin/xelpxi "${@:-tour}"
