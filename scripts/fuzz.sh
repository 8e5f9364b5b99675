#!/usr/bin/env bash
# Builds the fuzz targets (in build-asan/, clang, libFuzzer+ASan+UBSan) and
# runs each one over its seed corpus for the given number of seconds.
#   scripts/fuzz.sh [seconds] [target...]     (default: 20 s, every target)
# What a run finds that the seeds did not is kept in build-asan/corpus/<target>/
# (so a longer run goes on from there); a crash leaves its input in
# build-asan/artifacts/ and fails the script. One line per target: executions,
# executions per second, corpus size, coverage.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
case "$seconds" in
  ''|*[!0-9]*) echo "uso: $0 [segundos] [objetivos...]" >&2; exit 2 ;;
esac

scripts/build.sh fuzz >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

out=build-asan
mkdir -p "$out/artifacts" "$out/logs" "$out/tmp"

# One target: its run, then its line in a file of its own, so that targets
# may run side by side and still print in order.
fuzz_one() {
  local t=$1 log="$out/logs/$1.log" result
  mkdir -p "$out/corpus/$t"
  # New inputs go to the first folder (the build's), never into the seeds.
  # The targets' own scratch files go to a folder of the build as well.
  if TMPDIR="$PWD/$out/tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$out/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$out/artifacts/$t-" "$out/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
    result=ok
  else
    result="FALLO (ver $log)"
  fi
  local runs rate cov corpus
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  corpus=$(find "$out/corpus/$t" "fuzz/corpus/$t" -type f | wc -l)
  printf '%-14s %10s %9s %7s %7s  %s\n' "$t" "${runs:--}" "${rate:--}" "$corpus" "${cov:--}" "$result" \
    >"$out/logs/$t.line"
}

# Each target is one process on one core: as many at a time as there are
# cores (ZC_FUZZ_JOBS to choose), each still for the whole time asked.
jobs=${ZC_FUZZ_JOBS:-$(nproc)}
for t in "${targets[@]}"; do
  rm -f "$out/logs/$t.line"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$t" &
done
wait

status=0
printf '%-14s %10s %9s %7s %7s  %s\n' objetivo ejecuciones "ejec/s" corpus cobert resultado
for t in "${targets[@]}"; do
  if [ -f "$out/logs/$t.line" ]; then
    cat "$out/logs/$t.line"
    grep -q ' ok$' "$out/logs/$t.line" || status=1
  else
    echo "$t: sin resultado"; status=1
  fi
done
exit $status
