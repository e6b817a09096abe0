#!/usr/bin/env bash
# Sets up the machine with the test tools, builds, and runs every test. The tests start what they
# need themselves (an X server, a window manager, windows, listeners, a browser) and stop it again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --with-tests
ctest --preset default -j "$(nproc)"
scripts/test_sanitized.sh
