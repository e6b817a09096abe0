#!/usr/bin/env bash
# Runs build-windows/bench/windows_dispatch_bench.exe under Wine on a virtual X desktop (Xvfb and the
# openbox window manager), in a Wine prefix of its own that is removed afterwards.
#   bench/run_windows_dispatch_bench.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-windows
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-bench.XXXXXX")
pids=()
cleanup() {
  for server in /usr/lib/wine/wineserver /usr/lib/x86_64-linux-gnu/wine/wineserver; do
    [[ -x "$server" ]] && WINEPREFIX="$work/prefix" "$server" -k 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -e "/tmp/.X11-unix/X${display#:}" ]] && break; sleep 0.05; done
DISPLAY=$display openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

# Windows programs see this system's root as drive Z:.
target="Z:$(pwd | tr / '\\')\\$build\\tests\\target_window.exe"
DISPLAY=$display scripts/wine-run.sh "$work/prefix" "$build/bench/windows_dispatch_bench.exe" "$target" "${1:-20}"
