#!/usr/bin/env bash
# Installs the race's peers from Debian (Boost.Beast, Node's ws, Python's websockets), builds the
# connector and the race into build/, and runs it. Arguments go to the race, for example
#   bench/race/run_race.sh --rounds 7 --old path/to/an/older/quillmere-connector
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/install_missing.sh

packages=(libboost-dev nodejs node-ws python3-websockets)
install_missing --no-install-recommends "${packages[@]}"

[[ -f build/CMakeCache.txt ]] || cmake --preset default >/dev/null
# A new header-only library needs a new look: the cache may remember it missing.
cmake -U QUILLMERE_BEAST_INCLUDE build >/dev/null
cmake --build build --target race -j "$(nproc)"
# Debian's Node modules live here; Node itself does not look there.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
exec build/bench/race "$@"
