#!/usr/bin/env bash
# Runs a Windows program under Wine in a private, quiet Wine prefix:
#   wine-run.sh PREFIX-FOLDER PROGRAM.exe [ARGUMENTS...]
# The prefix is made on first use (wineboot, bounded by a time-out) and kept;
# no display is needed and Wine's own messages are off.  The program's exit
# status is passed on.
set -euo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: $0 PREFIX-FOLDER PROGRAM.exe [ARGUMENTS...]" >&2
  exit 2
fi
mkdir -p "$1"
export WINEPREFIX
WINEPREFIX=$(cd "$1" && pwd)
shift
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

wine=$(command -v wine || command -v wine64 || true)
[[ -z "$wine" && -x /usr/lib/wine/wine64 ]] && wine=/usr/lib/wine/wine64
if [[ -z "$wine" ]]; then
  echo "wine-run: Wine is not installed (scripts/install-deps.sh --windows)" >&2
  exit 127
fi
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

# One wineboot per prefix, also when several programs start at once.
exec 9>"$WINEPREFIX.lock"
flock 9
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  if ! timeout "${XELPXI_WINEBOOT_TIMEOUT:-240}" "$wine" wineboot --init </dev/null >/dev/null 2>&1; then
    echo "wine-run: wineboot failed or timed out in $WINEPREFIX" >&2
    exit 1
  fi
  timeout 60 "$wineserver" -w || true
fi
flock -u 9

# Wine's own client/server link sometimes breaks on a loaded machine
# ("wine client error: ... Connection reset by peer"), and now and then a
# Wine process ends with an error before the program printed anything;
# such a run says nothing about the program, so it is run once more.  (A
# program that really fails prints, or fails again.)
log=$(mktemp)
out=$(mktemp)
trap 'rm -f "$log" "$out"' EXIT
for attempt in 1 2; do
  status=0
  timeout "${XELPXI_WINE_TIMEOUT:-900}" "$wine" "$@" </dev/null > >(tee "$out") 2> >(tee "$log" >&2) || status=$?
  wait
  if grep -q "^wine client error" "$log"; then
    why="Wine's server link broke"
  elif [[ $status != 0 && ! -s "$out" && ! -s "$log" ]]; then
    why="Wine ended with status $status before the program printed anything"
  else
    exit "$status"
  fi
  [[ $attempt == 1 ]] && echo "wine-run: $why; running again" >&2
done
exit "$status"
