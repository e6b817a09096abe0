#!/usr/bin/env bash
# The sanitizer and fuzzing part of the test command (scripts/test.sh runs it after the main suite):
#   asan: the unit and server tests under AddressSanitizer + UndefinedBehaviorSanitizer;
#   tsan: the server and DAS tests under ThreadSanitizer (one thread per connection);
#   fuzz: each libFuzzer target for a fixed time over its seeds, under ASan + UBSan (clang).
# Each build makes only the programs its tests need. Prints the time of every phase.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

source scripts/phases.sh

asan_labels='^(common|settings|dispatch|send|das|server)$'
tsan_labels='^(server|das)$'

phase "asan configure+build" bash -c 'cmake --preset asan >/dev/null &&
  cmake --build --preset asan -j "$1" --target common_tests settings_tests dispatch_tests send_tests das_tests server_tests' _ "$jobs"
phase "asan tests" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j "$jobs" -L "$asan_labels"

phase "tsan configure+build" bash -c 'cmake --preset tsan >/dev/null &&
  cmake --build --preset tsan -j "$1" --target server_tests das_tests' _ "$jobs"
phase "tsan tests" env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --preset tsan -j "$jobs" -L "$tsan_labels"

fuzz_targets=(fuzz_frame_reader fuzz_request_head fuzz_parse_dispatch fuzz_protocol_url fuzz_settings_loader
              fuzz_json_round_trip)
phase "fuzz configure+build" bash -c 'cmake --preset fuzz >/dev/null &&
  cmake --build --preset fuzz -j "$1" --target "${@:2}"' _ "$jobs" "${fuzz_targets[@]}"
phase "fuzz runs" ctest --preset fuzz -j "$jobs" --verbose -L fuzz

print_phases "Sanitized and fuzzing phases:"
