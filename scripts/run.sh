#!/usr/bin/env bash
# Sets up this machine, builds everything and opens the program's window.
# Arguments are passed on to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh normal
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No hay pantalla (DISPLAY): abre una sesión gráfica o usa xvfb-run scripts/run.sh" >&2
  exit 1
fi
exec build/zorzalcast "$@"
