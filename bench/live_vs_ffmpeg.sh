#!/usr/bin/env bash
# The live transmitter against ffmpeg doing the same job at the same pace, in
# CPU time (user + system of the whole process, every thread):
#
#   heavy: A = zorzalcast-cli transmit --record --seconds S, the air processor
#          "Potente" with 31 bands and every stage on, the microphone chain
#          "Estadio" with every stage on, streaming to Icecast at 128 kbps and
#          recording; B = ffmpeg -re with a comparable chain (31 peaking
#          bands, a compressor, a limiter) split into two MP3 encoders at
#          128 kbps, one to the same Icecast, one to a file.
#   light: A = the same transmit without --record and with both chains off;
#          B = ffmpeg -re decoding the MP3 and encoding it to Icecast.
#
#   bench/live_vs_ffmpeg.sh PATH/TO/zorzalcast-cli heavy|light [SECONDS] [WORK_DIR] [RUNS]
#
# SECONDS defaults to 120, RUNS to 5. Both commands play in real time, so a
# run takes SECONDS of wall time: 5 pairs of 120 s take 20 minutes. The
# material (WORK_DIR, default $TMPDIR/zc-live-bench) is made on the first run
# and reused. Icecast is started on a free loopback port for the whole run
# and stopped at the end. The two commands run in turn, A B A B …, after one
# warm-up each; prints each run's figures, the medians and the median of the
# per-pair ratios A/B.
# Needs: sox, lame, ffmpeg, icecast2, python3.
set -euo pipefail

if [ $# -lt 2 ] || [ ! -x "$1" ] || { [ "$2" != heavy ] && [ "$2" != light ]; }; then
  echo "uso: $0 RUTA/zorzalcast-cli heavy|light [SEGUNDOS] [CARPETA_DE_TRABAJO] [REPETICIONES]" >&2
  exit 2
fi
CLI=$(realpath "$1")
MODE=$2
SECS=${3:-120}
WORK=${4:-${TMPDIR:-/tmp}/zc-live-bench}
RUNS=${5:-5}

for tool in sox lame ffmpeg icecast2 python3; do
  command -v "$tool" >/dev/null || { echo "falta $tool" >&2; exit 2; }
done

mkdir -p "$WORK/config/Zorzalcast" "$WORK/grabaciones"
if [ ! -f "$WORK/.listo" ]; then
  # Music-like material long enough for any run: pink noise with a slow
  # tremolo under a chord, as in transmit_vs_lame.sh.
  len=$((SECS + 30))
  sox -n -r 44100 -c 2 -b 16 "$WORK/fuente.wav" synth "$len" pinknoise tremolo 0.5 60 vol 0.35
  lame --quiet -b 128 "$WORK/fuente.wav" "$WORK/musica.mp3"
  rm -f "$WORK/fuente.wav"
  touch "$WORK/.listo"
fi

# Icecast on two free neighbouring loopback ports, in a folder of its own.
ICE="$WORK/icecast"
rm -rf "$ICE"
mkdir -p "$ICE"
PORT=$(python3 -c 'import socket
for _ in range(100):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]
    t = socket.socket()
    try:
        t.bind(("127.0.0.1", p + 1)); print(p); break
    except OSError:
        pass
    finally:
        s.close(); t.close()')
PASS=banco-fuente
owner=""
if [ "$(id -u)" -eq 0 ]; then
  # Icecast refuses to run as root; it drops to nobody, who must write the logs.
  chown nobody:nogroup "$ICE"
  owner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
fi
cat >"$ICE/icecast.xml" <<EOF
<icecast>
  <location>banco</location><admin>banco@localhost</admin>
  <limits><clients>20</clients><sources>4</sources><queue-size>524288</queue-size>
    <client-timeout>30</client-timeout><header-timeout>15</header-timeout><source-timeout>10</source-timeout>
    <burst-on-connect>1</burst-on-connect><burst-size>65535</burst-size></limits>
  <authentication><source-password>$PASS</source-password><admin-user>admin</admin-user>
    <admin-password>$PASS-admin</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>$PORT</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <paths><basedir>/usr/share/icecast2</basedir><logdir>$ICE</logdir>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  <security><chroot>0</chroot>$owner</security>
</icecast>
EOF
chmod 0644 "$ICE/icecast.xml"
icecast2 -c "$ICE/icecast.xml" >"$ICE/icecast.out" 2>&1 &
ICE_PID=$!
trap 'kill "$ICE_PID" 2>/dev/null || true; wait "$ICE_PID" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  if python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT), 0.2)" 2>/dev/null; then break; fi
  sleep 0.1
done

# The settings, and the ffmpeg filter chain made from the same preset.
"$CLI" presets >"$WORK/presets.json"
FILTER=$(python3 - "$WORK" "$MODE" "$PORT" "$PASS" <<'EOF'
import json, sys
work, mode, port, password = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
presets = json.load(open(f"{work}/presets.json"))
proc = next(p["settings"] for p in presets["proc_presets"] if p["name"] == "Potente")
mic = next(p["settings"] for p in presets["mic_presets"] if p["name"] == "Estadio")
heavy = mode == "heavy"
proc.update({"Enabled": heavy, "Bands": 31, "EQOn": True, "AGCOn": True, "CompOn": True, "LimitOn": True})
mic.update({"Enabled": heavy, "LPF": 12000})
server = {"Kind": "icecast", "Host": "127.0.0.1", "Port": port, "Mount": "/banco", "User": "source",
          "Password": password, "Bitrate": 128, "Reconnect": True}
cfg = {"Server": server, "RecDir": f"{work}/grabaciones", "Playlist": [f"{work}/musica.mp3"],
       "Proc": proc, "MicFX": mic}
json.dump(cfg, open(f"{work}/config/Zorzalcast/config.json", "w"))
bands = [20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250,
         1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000]
chain = [f"equalizer=f={min(f, 19845)}:t=q:w=4.32:g={g}" for f, g in zip(bands, proc["EQ31"])]
chain.append(f"acompressor=threshold={10 ** (proc['Threshold'] / 20):.6f}:ratio={proc['Ratio']}"
             f":attack={proc['AttackMs']}:release={proc['ReleaseMs']}:makeup={10 ** (proc['Makeup'] / 20):.4f}")
chain.append(f"alimiter=limit={10 ** (proc['Ceiling'] / 20):.4f}")
print(",".join(chain))
EOF
)

TIMEFORMAT='%U %S'
cpu_of() {  # prints user+system seconds of one run of the command
  local t
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f\n", a[1] + a[2] }'
}
ICE_URL="icecast://source:$PASS@127.0.0.1:$PORT/ffmpeg"
run_a() {
  local extra=()
  [ "$MODE" = heavy ] && extra=(--record)
  XDG_CONFIG_HOME="$WORK/config" cpu_of "$CLI" transmit --seconds "$SECS" "${extra[@]}"
  rm -f "$WORK"/grabaciones/*.mp3
}
run_b() {
  if [ "$MODE" = heavy ]; then
    cpu_of ffmpeg -nostdin -loglevel error -re -t "$SECS" -i "$WORK/musica.mp3" \
      -filter_complex "[0:a]$FILTER,asplit=2[s][r]" \
      -map '[s]' -c:a libmp3lame -b:a 128k -content_type audio/mpeg -f mp3 "$ICE_URL" \
      -map '[r]' -c:a libmp3lame -b:a 128k -f mp3 -y "$WORK/ffmpeg.mp3"
  else
    cpu_of ffmpeg -nostdin -loglevel error -re -t "$SECS" -i "$WORK/musica.mp3" \
      -c:a libmp3lame -b:a 128k -content_type audio/mpeg -f mp3 "$ICE_URL"
  fi
}

run_a >/dev/null
run_b >/dev/null
as=() bs=() rs=()
for ((i = 1; i <= RUNS; i++)); do
  a=$(run_a)
  b=$(run_b)
  r=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", a / b }')
  pa=$(awk -v a="$a" -v s="$SECS" 'BEGIN { printf "%.2f", 100 * a / s }')
  pb=$(awk -v b="$b" -v s="$SECS" 'BEGIN { printf "%.2f", 100 * b / s }')
  echo "run $i: transmit ${a} s CPU (${pa} % of a core), ffmpeg ${b} s CPU (${pb} %), ratio ${r}"
  as+=("$a") bs+=("$b") rs+=("$r")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "–" hi }'; }
echo "median ($MODE, ${SECS} s): transmit $(median "${as[@]}") s CPU, ffmpeg $(median "${bs[@]}") s CPU," \
  "ratio $(median "${rs[@]}") (range $(range "${rs[@]}"))"
