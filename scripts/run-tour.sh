#!/usr/bin/env bash
# The main job on the simulated chassis: installs what the build needs,
# builds, and runs `xelpxi tour` (or the xelpxi subcommand given).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
if [[ -x build/bin/xelpxi ]]; then
  exec build/bin/xelpxi "${@:-tour}"
else
  exec build/bin/list_cards
fi
