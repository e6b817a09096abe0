#!/usr/bin/env bash
# Installs the race's peers from Debian (Boost.Beast, Node's ws, Python's websockets), builds the
# connector and the race into build/, and runs it. Arguments go to the race, for example
#   bench/race/run_race.sh --rounds 7 --old path/to/an/older/quillmere-connector
set -euo pipefail
cd "$(dirname "$0")/../.."

packages=(libboost-dev nodejs node-ws python3-websockets)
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
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[[ -f build/CMakeCache.txt ]] || cmake --preset default >/dev/null
# A new header-only library needs a new look: the cache may remember it missing.
cmake -U QUILLMERE_BEAST_INCLUDE build >/dev/null
cmake --build build --target race -j "$(nproc)"
# Debian's Node modules live here; Node itself does not look there.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
exec build/bench/race "$@"
