#!/usr/bin/env bash
# Builds the Python package xelpxi and installs it, with its libraries and the
# simulated chassis, for one Python interpreter.  Needs only Debian's packages
# (scripts/install-deps.sh installs them) and no package index.
#
#   scripts/install-python.sh                 the python3 on PATH, into its site-packages
#                                             (through sudo when that folder is not writable)
#   scripts/install-python.sh --venv DIR      a virtual environment (made when DIR has none)
#   scripts/install-python.sh --user          the user's site-packages of the python3 on PATH
#   scripts/install-python.sh --prefix P      P/lib/pythonX.Y/site-packages (for PYTHONPATH)
#
# Options:
#   --python EXE      the interpreter to build and install for (default: python3 on
#                     PATH; with --venv the environment's python, made from EXE)
#   --build-dir DIR   where to build (default: build-python-<ABI of the interpreter>)
#   --no-build        install what DIR already holds (it must be built for the interpreter)
#   --no-simulator    leave the simulated chassis out (a station with a vendor's VISA)
#
# The package is uninstalled by `python3 -m pip uninstall xelpxi`, or by
# removing its folder xelpxi/ and xelpxi-*.dist-info/ from site-packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
mode=site target="" python="" build_dir="" build=1 simulator=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --venv) mode=venv target=${2:?--venv needs a folder}; shift ;;
    --user) mode=user ;;
    --prefix) mode=prefix target=${2:?--prefix needs a folder}; shift ;;
    --python) python=${2:?--python needs an interpreter}; shift ;;
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift ;;
    --no-build) build=0 ;;
    --no-simulator) simulator=0 ;;
    -h|--help) usage ;;
    *) echo "install-python.sh: unknown argument $1" >&2; usage 2 >&2 ;;
  esac
  shift
done

[[ -n "$python" ]] || python=$(command -v python3) || { echo "install-python.sh: no python3 on PATH" >&2; exit 1; }
if [[ $mode == venv ]]; then
  if [[ ! -x "$target/bin/python" ]]; then
    # No pip is needed: the package is installed by copying.
    "$python" -m venv --without-pip "$target"
  fi
  python=$(cd "$target" && pwd)/bin/python
fi
python=$(command -v "$python")
abi=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("SOABI"))')
[[ -n "$build_dir" ]] || build_dir="$root/build-python-$abi"

if [[ $build == 1 ]]; then
  "$root/scripts/install-deps.sh"
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  # The interpreter the build is for: its headers and its extension suffix.
  base_python=$("$python" -c 'import sys; print(sys._base_executable)')
  cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DXELPXI_BUILD_TESTS=OFF \
    -DXELPXI_PYTHON=ON -DPython3_EXECUTABLE="$base_python" >/dev/null
  cmake --build "$build_dir" -j"$(nproc)" --target xelpxi_python
fi
[[ -f "$build_dir/CMakeCache.txt" ]] || { echo "install-python.sh: $build_dir holds no build" >&2; exit 1; }

case $mode in
  user) site=$("$python" -m site --user-site) ;;
  prefix)
    site=$("$python" -c 'import sys, sysconfig
p = sys.argv[1]
print(sysconfig.get_path("platlib", "posix_prefix", {"base": p, "platbase": p}))' "$(mkdir -p "$target" && cd "$target" && pwd)") ;;
  *) site=$("$python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))') ;;
esac

sudo_cmd=()
probe=$site
while [[ ! -e "$probe" ]]; do probe=$(dirname "$probe"); done
[[ -w "$probe" ]] || sudo_cmd=(sudo)

# A fresh copy: the files of an earlier install go first.
"${sudo_cmd[@]}" rm -rf "$site/xelpxi" "$site"/xelpxi-*.dist-info
"${sudo_cmd[@]}" mkdir -p "$site"
"${sudo_cmd[@]}" cmake --install "$build_dir" --component python --prefix "$site" >/dev/null
if [[ $simulator == 1 ]]; then
  "${sudo_cmd[@]}" cmake --install "$build_dir" --component python_simulator --prefix "$site" >/dev/null
fi
# Metadata, so that pip lists the package and can uninstall it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
"${sudo_cmd[@]}" "$python" - "$site" "$version" <<'PY'
import pathlib, sys
site, version = pathlib.Path(sys.argv[1]), sys.argv[2]
info = site / f"xelpxi-{version}.dist-info"
info.mkdir()
(info / "METADATA").write_text(f"Metadata-Version: 2.1\nName: xelpxi\nVersion: {version}\n"
                               "Summary: The XelPxi relay cards from Python\n")
(info / "INSTALLER").write_text("install-python.sh\n")
files = sorted(p for p in (site / "xelpxi").rglob("*") if not p.is_dir()) + [info / "METADATA", info / "INSTALLER"]
(info / "RECORD").write_text("".join(f"{p.relative_to(site)},,\n" for p in files) +
                             f"{(info / 'RECORD').relative_to(site)},,\n")
PY
echo "xelpxi $version installed for $python into $site"
