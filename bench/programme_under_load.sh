#!/usr/bin/env bash
# How much programme the sound card lets through on a loaded machine: the
# headless transmitter plays to a private PulseAudio's null sink (the card
# is the programme's clock) and records, for SECONDS of programme, while
# busy loops at a higher priority than ours keep every core full. Without a
# loss, SECONDS of wall-clock time carry SECONDS of programme; every underrun
# that is not made up shortens it by its duration.
#
#   bench/programme_under_load.sh PATH/TO/zorzalcast-cli [SECONDS] [RUNS]
#
# SECONDS defaults to 30. Two ways, RUNS times each (default 3): "rt", as the program runs here (it
# may take real-time priority), and "no-rt", with CAP_SYS_NICE dropped and no
# RealtimeKit on this machine, so that only the filling of late blocks keeps
# the programme at real time. Prints each run's programme seconds per
# wall-clock second, the medians, and the log lines about priority and
# underruns. Needs: pulseaudio, pactl, parec, setpriv, python3, sox.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "uso: $0 RUTA/zorzalcast-cli [SEGUNDOS] [REPETICIONES]" >&2
  exit 2
fi
CLI=$(realpath "$1")
SECONDS_OF_PROGRAMME=${2:-30}
RUNS=${3:-3}
for tool in pulseaudio pactl parec setpriv python3 sox; do
  command -v "$tool" >/dev/null || { echo "falta $tool" >&2; exit 2; }
done

WORK=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/state" "$WORK/runtime" "$WORK/config/Zorzalcast" "$WORK/grabaciones"
chmod 700 "$WORK/runtime"
cat >"$WORK/test.pa" <<EOF
load-module module-native-protocol-unix socket=$WORK/native auth-anonymous=1
load-module module-null-sink sink_name=spk rate=44100 channels=2
set-default-sink spk
EOF
env -u DBUS_SESSION_BUS_ADDRESS HOME="$WORK/state" XDG_RUNTIME_DIR="$WORK/runtime" XDG_CONFIG_HOME="$WORK/state" \
  pulseaudio --daemonize=no --system=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --enable-memfd=no --log-target=stderr -n -F "$WORK/test.pa" 2>"$WORK/daemon.log" &
pids+=($!)
export PULSE_SERVER="unix:$WORK/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
# An idle null sink renders in periods of up to 2 s and takes that long to
# start a new stream; a 10 ms recorder on its monitor keeps it at low
# latency, as a sound card is.
parec --raw --latency-msec=10 -d spk.monitor >/dev/null &
pids+=($!)

# A playlist of one tone longer than the run.
sox -n -r 44100 -c 2 -b 16 "$WORK/tono.wav" synth $((SECONDS_OF_PROGRAMME + 30)) sine 440 vol 0.3
python3 - "$WORK" <<'EOF'
import json, sys
work = sys.argv[1]
json.dump({"RecDir": f"{work}/grabaciones", "Playlist": [f"{work}/tono.wav"]},
          open(f"{work}/config/Zorzalcast/config.json", "w"))
EOF

# One busy loop per core and one more, above our priority.
for _ in $(seq $(($(nproc) + 1))); do
  nice -n -10 sh -c 'while :; do :; done' &
  pids+=($!)
done

ratio_of() {  # prints programme seconds per wall second of one run's render; its log to $WORK/log.$1
  local how=$1 t0 t1 pid
  local prefix=()
  [ "$how" = no-rt ] && prefix=(setpriv --bounding-set=-sys_nice --inh-caps=-sys_nice)
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$WORK/no-bus" XDG_CONFIG_HOME="$WORK/config" \
    "${prefix[@]}" "$CLI" transmit --output --no-stream --record >"$WORK/out.$how" 2>"$WORK/log.$how" &
  pid=$!
  # Timed from the render thread's first line to the interrupt: starting
  # and finishing the program, which the load slows too, are left out.
  until grep -q "Prioridad de tiempo real" "$WORK/log.$how"; do sleep 0.01; done
  t0=$(date +%s.%N)
  sleep "$SECONDS_OF_PROGRAMME"
  t1=$(date +%s.%N)
  kill -INT "$pid"
  wait "$pid" || true
  rm -f "$WORK"/grabaciones/*
  python3 -c "import json,sys; b=json.load(open(sys.argv[1]))['blocks']; print('%.4f' % (b*1152/44100/(float(sys.argv[3])-float(sys.argv[2]))))" \
    "$WORK/out.$how" "$t0" "$t1"
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for how in rt no-rt; do
  rs=()
  for ((i = 1; i <= RUNS; i++)); do
    r=$(ratio_of "$how")
    echo "$how run $i: ${r} s of programme per wall-clock second"
    rs+=("$r")
  done
  echo "$how median: $(median "${rs[@]}")"
  grep -E "Prioridad|sin sonido|parado" "$WORK/log.$how" | sed "s/^/  $how log: /" || true
done
