#!/usr/bin/env bash
# Probing the duration of a 200-file MP3 library, one process per file:
# zorzalcast-cli's "duration" (frame headers walked by libmpg123) against
# ffprobe counting packets, the usual way to get an exact MP3 length.
#
#   bench/probe_vs_ffprobe.sh PATH/TO/zorzalcast-cli [LIBRARY_DIR] [RUNS]
#
# The library (200 MP3s of 30 s: four lame encodes, 44.1 kHz CBR and VBR,
# 22.05 kHz MPEG-2, 48 kHz with an ID3v2 tag, each copied 50 times with its
# own ID3v1 tag) is made in LIBRARY_DIR (default: $TMPDIR/zc-probe-library)
# on the first run and reused afterwards. Each side is timed RUNS times
# (default 5) after one warm-up, with hyperfine when it is installed,
# otherwise with the shell's clock; the medians are printed.
# Needs: lame, sox, ffprobe.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "uso: $0 RUTA/zorzalcast-cli [CARPETA_BIBLIOTECA] [REPETICIONES]" >&2
  exit 2
fi
CLI=$(realpath "$1")
LIB=${2:-${TMPDIR:-/tmp}/zc-probe-library}
RUNS=${3:-5}
FILES=200

for tool in lame sox ffprobe; do
  command -v "$tool" >/dev/null || { echo "falta $tool" >&2; exit 2; }
done

make_library() {
  local work
  work=$(mktemp -d)
  mkdir -p "$LIB"
  rm -f "$LIB"/*.mp3 "$LIB/.completa"
  # name  rate  tone(Hz)  lame options
  local variants=(
    "cbr44 44100 440 -b 128"
    "vbr44 44100 523 -V 2"
    "cbr22 22050 330 -b 64"
    "id3v48 48000 392 -b 192 --add-id3v2 --tt Prueba --ta Zorzal"
  )
  local v name rate hz opts
  for v in "${variants[@]}"; do
    read -r name rate hz opts <<<"$v"
    sox -n -r "$rate" -c 2 -b 16 "$work/$name.wav" synth 30 sine "$hz" sine "$((hz * 3 / 2))" vol 0.5
    # shellcheck disable=SC2086 # the options are words on purpose
    lame --quiet $opts "$work/$name.wav" "$work/$name.mp3"
  done
  local i src tag
  for ((i = 0; i < FILES; i++)); do
    read -r name _ <<<"${variants[$((i % ${#variants[@]}))]}"
    src="$work/$name.mp3"
    # An ID3v1 tag of its own: 128 bytes, "TAG" then the title.
    tag=$(printf 'TAGPista %-119d' "$i")
    { cat "$src"; printf '%s' "$tag"; } >"$LIB/pista$((1000 + i)).mp3"
  done
  touch "$LIB/.completa"
  rm -rf "$work"
}

count=0
if [ -d "$LIB" ]; then count=$(find "$LIB" -maxdepth 1 -name '*.mp3' | wc -l); fi
if [ ! -f "$LIB/.completa" ] || [ "$count" -ne "$FILES" ]; then
  echo "Generando la biblioteca de $FILES archivos en $LIB ..."
  make_library
fi

# Both sides must agree on what they measure: check one file of each kind.
for f in "$LIB"/pista100{0,1,2,3}.mp3; do
  ns=$("$CLI" duration "$f" | sed -E 's/.*"ns": *([0-9]+).*/\1/')
  packets=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$f" | tr -d ",")
  echo "$(basename "$f"): zorzalcast ${ns} ns, ffprobe ${packets} paquetes"
done

export CLI LIB
# Expanded by the child shell, from the exported variables.
# shellcheck disable=SC2016
A='for f in "$LIB"/*.mp3; do "$CLI" duration "$f" >/dev/null; done'
# shellcheck disable=SC2016
B='for f in "$LIB"/*.mp3; do ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$f" >/dev/null; done'

if command -v hyperfine >/dev/null; then
  hyperfine --warmup 1 --runs "$RUNS" -n zorzalcast-cli "bash -c '$A'" -n ffprobe "bash -c '$B'"
  exit 0
fi

# Median wall time in milliseconds of RUNS runs of a shell loop.
median_ms() {
  local loop=$1 times=() t0 t1 i
  bash -c "$loop"  # warm-up: page cache, dynamic linker
  for ((i = 0; i < RUNS; i++)); do
    t0=$(date +%s%N)
    bash -c "$loop"
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

a=$(median_ms "$A")
b=$(median_ms "$B")
echo "$FILES archivos, mediana de $RUNS repeticiones:"
echo "  zorzalcast-cli duration: ${a} ms ($(awk -v t="$a" -v n="$FILES" 'BEGIN {printf "%.2f", t / n}') ms por archivo)"
echo "  ffprobe -count_packets:  ${b} ms ($(awk -v t="$b" -v n="$FILES" 'BEGIN {printf "%.2f", t / n}') ms por archivo)"
echo "  ffprobe / zorzalcast:    $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.1f", b / a}') veces"
