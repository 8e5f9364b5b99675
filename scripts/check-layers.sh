#!/usr/bin/env bash
# Fails when a folder includes from a folder it may not use, so that the
# layers stay as drawn in ARCHITECTURE.md: dependencies point down, never
# back up. Tests (*_test.cpp and tests/) may also use the test helpers.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders its code may include from (besides itself). Each row
# allows what the folder uses and no more: a new edge is a decision, made
# here. The ui and app rows are the window's as it stands; the window's
# rework may move them.
declare -A ALLOWED=(
  [common]=""
  [net]="common"
  [dsp]="common"
  [media]="common net"
  [encoder]="common"
  [broadcast]="common encoder"
  [record]="common encoder"
  [audio]="common"
  [update]="common net"
  [engine]="common media dsp"
  [settings]="common dsp broadcast"
  [station]="common net dsp media engine broadcast record audio settings"
  [ui/raster]=""
  [ui]="common media dsp engine broadcast settings ui/raster"
  [app]="common media dsp audio record settings station update ui ui/raster"
  [cli]="common media dsp engine broadcast audio settings station update ui/raster"
  [fuzz]="common media broadcast settings update"
)
# Header-only records another layer may name: settings stores the server
# record that the streamer takes, and the window's server form shows it; the
# window's dead-air form shows the dead-air settings, and "Archivo y registro"
# the now-playing and recording-format records, "Volumen y transiciones" the
# levelling record.
# (ui/ may use engine/ for its tests alone: they drive a model and a
# processing window from a real engine.)
EXTRA_SETTINGS_OK="broadcast/server_config.h"
UI_SETTINGS_OK="settings/silence_settings.h settings/archive_settings.h settings/level_settings.h"

folder_of() {  # the layer a path belongs to (ui/raster before ui)
  case "$1" in
    ui/raster/*) echo ui/raster ;;
    *) echo "${1%%/*}" ;;
  esac
}

status=0
while IFS= read -r file; do
  from=$(folder_of "$file")
  [ -n "${ALLOWED[$from]+x}" ] || continue
  is_test=0
  case "$file" in *_test.cpp|*_test_env.h|*/test_*.h) is_test=1 ;; esac
  while IFS= read -r inc; do
    to=$(folder_of "$inc")
    [ "$to" = "$from" ] && continue
    [ -d "$to" ] || continue  # a system header written with quotes
    if [ "$to" = tests ]; then
      [ $is_test = 1 ] && continue
      echo "$file: incluye $inc (solo las pruebas usan tests/)"; status=1; continue
    fi
    ok=0
    for a in ${ALLOWED[$from]}; do [ "$a" = "$to" ] && ok=1; done
    case "$from" in settings|ui)
      if [ "$to" = broadcast ] && [ "$inc" != "$EXTRA_SETTINGS_OK" ]; then ok=0; fi ;;
    esac
    if [ "$from" = ui ] && [ "$to" = settings ]; then
      case " $UI_SETTINGS_OK " in *" $inc "*) ;; *) ok=0 ;; esac
    fi
    if [ $ok = 0 ]; then
      echo "$file: incluye $inc, pero $from/ no puede usar $to/"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp')

if [ $status = 0 ]; then echo "capas en orden"; fi
exit $status
