#!/usr/bin/env bash
# Runs one libFuzzer target for a fixed time: the committed seeds first, new inputs into a scratch
# folder. Prints the figures of the run; any crash or sanitizer report makes the exit status non-zero.
# Usage: run_fuzzer.sh <fuzzer> <seed folder> <work folder> <seconds>
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" >"$work/output.txt" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/output.txt")
speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/output.txt")
echo "$(basename "$fuzzer"): ${runs:-?} executions in ${seconds} s, ${speed:-?} per second, status $status"
if ((status != 0)); then
  tail -n 60 "$work/output.txt"
  ls "$work/artifacts"
fi
exit "$status"
