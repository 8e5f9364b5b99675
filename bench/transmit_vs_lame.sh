#!/usr/bin/env bash
# The whole transmitter chain against the bare encoder, in CPU time:
#   A: zorzalcast-cli transmit --fast --record over a 10-minute MP3 at 128 kbps
#      (decoding, mixing, the microphone chain with every stage on, the air
#      processor with 31 bands and every stage on, soft clip, MP3 encoding of
#      the recording at 128 kbps, writing it);
#   B: the lame command encoding the same audio, decoded to WAV beforehand, at
#      128 kbps and its default quality.
# The chain costs less than twice the encoder when decoding, mixing and both
# processing chains together cost less than the encoder itself.
#
#   bench/transmit_vs_lame.sh PATH/TO/zorzalcast-cli [WORK_DIR] [RUNS]
#
# The material (WORK_DIR, default $TMPDIR/zc-transmit-bench) is made on the
# first run and reused. The two commands run in turn, A B A B …, RUNS times
# each (default 5) after one warm-up each; CPU time is user + system of the
# whole process (every thread), from the shell's own accounting. Prints each
# run's figures, the medians and the median of the per-pair ratios A/B.
# Needs: sox, lame, mpg123, python3.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "uso: $0 RUTA/zorzalcast-cli [CARPETA_DE_TRABAJO] [REPETICIONES]" >&2
  exit 2
fi
CLI=$(realpath "$1")
WORK=${2:-${TMPDIR:-/tmp}/zc-transmit-bench}
RUNS=${3:-5}

for tool in sox lame mpg123 python3; do
  command -v "$tool" >/dev/null || { echo "falta $tool" >&2; exit 2; }
done

mkdir -p "$WORK/config/Zorzalcast" "$WORK/grabaciones"
if [ ! -f "$WORK/.listo" ]; then
  # Ten minutes of programme-like material: pink noise with a slow tremolo
  # (it keeps the compressors, the AGC and the limiter working) under a
  # two-note chord.
  sox -n -r 44100 -c 2 -b 16 "$WORK/fuente.wav" synth 600 pinknoise tremolo 0.5 60 vol 0.35 \
    synth 600 sine mix 220 vol 0.15 2>/dev/null ||
    sox -n -r 44100 -c 2 -b 16 "$WORK/fuente.wav" synth 600 pinknoise tremolo 0.5 60 vol 0.35
  lame --quiet -b 128 "$WORK/fuente.wav" "$WORK/musica.mp3"
  rm -f "$WORK/fuente.wav"
  mpg123 -q -w "$WORK/musica.wav" "$WORK/musica.mp3"
  touch "$WORK/.listo"
fi

# The settings: the playlist, 128 kbps, every processing stage on.
"$CLI" presets >"$WORK/presets.json"
python3 - "$WORK" <<'EOF'
import json, sys
work = sys.argv[1]
presets = json.load(open(f"{work}/presets.json"))
proc = next(p["settings"] for p in presets["proc_presets"] if p["name"] == "Potente")
proc.update({"Enabled": True, "Bands": 31, "EQOn": True, "AGCOn": True, "CompOn": True, "LimitOn": True})
mic = next(p["settings"] for p in presets["mic_presets"] if p["name"] == "Estadio")
mic.update({"Enabled": True, "LPF": 12000})
cfg = {"Server": {"Bitrate": 128}, "RecDir": f"{work}/grabaciones", "Playlist": [f"{work}/musica.mp3"],
       "Proc": proc, "MicFX": mic}
json.dump(cfg, open(f"{work}/config/Zorzalcast/config.json", "w"))
EOF

TIMEFORMAT='%U %S'
cpu_of() {  # prints user+system seconds of one run of the command
  local t
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f\n", a[1] + a[2] }'
}
run_a() { XDG_CONFIG_HOME="$WORK/config" cpu_of "$CLI" transmit --fast --record; rm -f "$WORK"/grabaciones/*.mp3; }
run_b() { cpu_of lame --quiet -b 128 "$WORK/musica.wav" "$WORK/lame.mp3"; }

run_a >/dev/null
run_b >/dev/null
as=() bs=() rs=()
for ((i = 1; i <= RUNS; i++)); do
  a=$(run_a)
  b=$(run_b)
  r=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", a / b }')
  echo "run $i: transmit ${a} s CPU, lame ${b} s CPU, ratio ${r}"
  as+=("$a") bs+=("$b") rs+=("$r")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "median: transmit $(median "${as[@]}") s CPU, lame $(median "${bs[@]}") s CPU, ratio $(median "${rs[@]}")"
