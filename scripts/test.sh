#!/usr/bin/env bash
# Sets up the machine with the test tools, builds, and runs every test. The tests start what they
# need themselves (an X server, a window manager, windows, listeners, a browser, Wine) and stop it again.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phases.sh
phase "set-up and builds" scripts/setup.sh --with-tests
phase "tests" ctest --preset default -j "$(nproc)"
phase "Windows tests (Wine)" ctest --preset windows -j "$(nproc)"
phase "sanitizers and fuzzing" scripts/test_sanitized.sh
print_phases "Phases of the test command:"
