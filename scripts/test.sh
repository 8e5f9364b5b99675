#!/usr/bin/env bash
# Sets up this machine and runs the whole test suite: the normal build's
# tests, the non-GUI tests again under ASan+UBSan, the threaded ones under
# TSan, and a short run of every fuzz target. Tests that need real peers
# (Icecast, PulseAudio) start their own.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "== layers (which folder may include which)"
scripts/check-layers.sh

jobs=$(nproc)
start=$(date +%s)

echo "== build (g++, RelWithDebInfo)"
scripts/build.sh normal
echo "== tests"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

echo "== build (clang++, ASan+UBSan, with the fuzz targets)"
scripts/build.sh asan
echo "== tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600

echo "== build (clang++, TSan): the threaded tests"
threaded=(zc_engine_tests zc_audio_tests zc_broadcast_tests zc_record_tests zc_station_tests)
scripts/build.sh tsan "${threaded[@]}" zc_system_tests
echo "== threaded tests under TSan"
for t in "${threaded[@]}"; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/$t"
done
# The whole station (render clock, engine, streamer to a real Icecast,
# recorder) in one process: the headless transmitter end to end.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/zc_system_tests --gtest_filter='Transmit*'

# 15 s a target keeps the whole run well inside its half hour on two cores;
# scripts/fuzz.sh runs them as long as asked.
echo "== fuzzing: every parser of outside input, 15 s each (the ASan tree's fuzz targets)"
scripts/fuzz.sh 15

echo "== todo en orden ($(( $(date +%s) - start )) s)"
