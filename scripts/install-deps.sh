#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages (when
# missing).  Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(cmake ninja-build g++ make pkg-config binutils libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev libcli11-dev libyaml-cpp-dev libsqlite3-dev)
# The Python package: pybind11, the headers of Debian's python3, pytest and venv for its tests.
packages+=(pybind11-dev python3-pybind11 python3-dev python3-pytest python3-venv)
# Its standard build: pip and python3 -m build with setuptools (no package index).
packages+=(python3-pip python3-setuptools python3-wheel python3-build)
# The soft front panel: its HTTP library, and Chromium with Selenium for its browser tests.
packages+=(libcpp-httplib-dev python3-selenium chromium chromium-driver)
# The remote service (gRPC): its C++ library and code generators, and the Python client's grpcio and protobuf.
packages+=(libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc python3-grpcio python3-protobuf)
# openssl makes the certificates of the remote service's mutual-TLS test.
packages+=(openssl)
# The fuzz target: clang, its libFuzzer and its sanitizer run-times (the
# run-times are only recommended by clang, and recommends are not installed).
packages+=(clang-14 libfuzzer-14-dev libclang-rt-14-dev)
if [[ "${1:-}" == "--windows" ]]; then
  # The Windows cross build (MinGW-w64, posix threads; dlltool and objdump
  # come with its binutils) and Wine to run its tests.
  packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
