#!/usr/bin/env bash
# Sets up the machine, builds, and starts the connector.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/quillmere-connector "$@"
