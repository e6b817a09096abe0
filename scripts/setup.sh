#!/usr/bin/env bash
# Installs what is missing on a Debian machine and builds the connector into build/.
# Usage: scripts/setup.sh [--with-tests]
set -euo pipefail
cd "$(dirname "$0")/.."

# python3 and unicode-data: the build generates its Unicode tables from UnicodeData.txt.
packages=(g++ cmake ninja-build nlohmann-json3-dev xdotool python3 unicode-data)
if [[ "${1:-}" == "--with-tests" ]]; then
  # The tests drive a real X server with a window manager and a terminal window, a real websocket
  # client and a real browser.
  packages+=(libgtest-dev libgmock-dev xvfb openbox xterm x11-utils python3-websockets chromium)
  # The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
