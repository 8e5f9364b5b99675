#!/usr/bin/env bash
# Sets up this machine and runs the whole test suite: the normal build's
# tests, the non-GUI tests again under ASan+UBSan, the threaded ones under
# TSan, and a short run of every fuzz target. Tests that need real peers
# (Icecast, PulseAudio) start their own.
#
# Nothing is compiled while tests run: the window tests and the real-time ones
# keep time with real peers. Each phase prints its time, and the last line
# the whole.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
start=$(date +%s)
phase_start=$start
phase() {  # closes the running phase with its time, opens the next one
  local now
  now=$(date +%s)
  [ -n "${phase_name:-}" ] && printf '   (%s: %d s)\n' "$phase_name" $((now - phase_start))
  phase_name=$1
  phase_start=$now
  [ -n "$1" ] && echo "== $1"
  return 0
}

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
run_logged() {  # name command...: runs in the background, its output kept
  local name=$1
  shift
  ( set +e; "$@" >"$logs/$name.log" 2>&1; echo $? >"$logs/$name.rc" ) &
}

# What compiling needs first; the fonts, peers and test tools install while
# the first tree compiles (on a machine that has them, both are no-ops).
phase "packages for the build (apt-get, what is missing)"
scripts/install-deps.sh build
run_logged peers scripts/install-deps.sh peers

phase "layers (which folder may include which)"
scripts/check-layers.sh

# Stack traces need file and line only; full debug information would double
# the compile and link time of every flavour.
export ZC_LINE_TABLES=ON
# A few large files per target: the normal tree builds in a third of the time.
export ZC_UNITY=ON

threaded=(zc_media_tests zc_engine_tests zc_audio_tests zc_broadcast_tests zc_record_tests zc_station_tests)

# Compiling takes both cores; the tests mostly wait on real time (sound
# servers, Icecast, timers) and use a fifth of them. So the three trees are
# built first, one after the other, and then the three flavours' tests run
# side by side, each into a log of its own, printed when it ends. The window
# tests follow, one at a time, with only the fuzzing beside them.
phase "build (g++, RelWithDebInfo)"
scripts/build.sh normal

phase "build (clang++, ASan+UBSan, with the fuzz targets)"
scripts/build.sh asan

phase "build (clang++, TSan): the threaded tests"
scripts/build.sh tsan "${threaded[@]}" zc_system_tests

report() {  # names...: prints each log (whole when it failed); fails if one did
  local name failed=()
  for name in "$@"; do
    echo "---- $name"
    if [ "$(cat "$logs/$name.rc")" = 0 ]; then
      grep -E 'tests passed|Total Test time|tests from .* ran|ejecuciones|^fuzz_' "$logs/$name.log" | tail -n 12 || true
    else
      cat "$logs/$name.log"
      failed+=("$name")
    fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "== fallaron: ${failed[*]}" >&2
    return 1
  fi
}
# The threaded tests of each folder, then the whole station (render clock,
# engine, streamer to a real Icecast, recorder) in one process: the headless
# transmitter end to end. One after the other: under TSan the station must
# keep real time on its own, and by the time it starts the other flavours'
# tests are ending (beside all of them it fell behind and a listener heard
# the tone's pitch off).
tsan_tests() {
  local t
  for t in "${threaded[@]}"; do
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/$t" || return 1
  done
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/zc_system_tests --gtest_filter='Transmit*'
}

wait  # the peers' installation
report peers

# The tests wait on real time far more than they compute: the normal tree's
# run twice as many at a time as there are cores; the sanitizers' compute
# more: ASan's one more than there are cores, TSan's one at a time.
phase "tests, side by side: the normal build's (but the window's), ASan+UBSan's, TSan's"
run_logged normal ctest --test-dir build --output-on-failure -j"$((2 * jobs))" --timeout 300 -LE window
run_logged asan env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$((jobs + 1))" --timeout 600
run_logged tsan tsan_tests
wait
report normal asan tsan

# The window tests run one at a time with nothing else but the fuzzing: one
# target at a time at the lowest priority (pure computation, no disk), on
# the core the desktop leaves idle; 15 s a target, as scripts/fuzz.sh runs
# them as long as asked.
phase "window tests (a real desktop each, one at a time) and, beside them, fuzzing every parser of outside input, 15 s each"
run_logged fuzz env ZC_FUZZ_JOBS=1 nice -n 19 scripts/fuzz.sh 15
run_logged window ctest --test-dir build --output-on-failure --timeout 300 -L window
wait
report window fuzz

phase ""
echo "== todo en orden ($(( $(date +%s) - start )) s)"
