#!/usr/bin/env bash
# Sets up the machine with the test tools, builds, and runs every test. The tests start what they
# need themselves (an X server, a window manager, windows, listeners, a browser, Wine) and stop it again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --with-tests
ctest --preset default -j "$(nproc)"
ctest --preset windows -j "$(nproc)"
scripts/test_sanitized.sh
