#!/usr/bin/env bash
# The engine's Render with both processing stages on, in times real time on
# one core (seconds of programme per second of CPU on the rendering thread):
# an MP3 playing, every stage of the air processor (31 bands) and of the
# microphone chain on; once with the presenter talking (a block of voice
# queued before every render), once with the microphone closed and nothing
# captured. There is no peer to compare with; the target is a figure.
#
#   bench/render_realtime.sh PATH/TO/zc_bench
#
# Prints the median and the standard deviation over the benchmark's five
# repetitions of each.
# Needs: lame, python3.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "uso: $0 RUTA/zc_bench" >&2
  exit 2
fi
BENCH=$(realpath "$1")
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$BENCH" --benchmark_filter='EngineRender/all_stages_on:[12]' \
  --benchmark_format=json >"$out" 2>/dev/null
python3 - "$out" <<'PY'
import json, sys
marks = {b["name"]: b["x_realtime"] for b in json.load(open(sys.argv[1]))["benchmarks"]
         if b.get("run_type") == "aggregate"}
for arg, label in (("1", "talking"), ("2", "microphone closed")):
    name = next((n for n in marks if n.startswith(f"EngineRender/all_stages_on:{arg}/") and n.endswith("_median")), None)
    if name:
        sd = marks[name.replace("_median", "_stddev")]
        print(f"Render, every stage on, {label}: median {marks[name]:.0f}x real time (stddev {sd:.0f})")
PY
