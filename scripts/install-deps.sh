#!/usr/bin/env bash
# Installs the Debian 12 packages Zorzalcast needs to build, test and run.
# Only what is missing is installed; uses sudo when not root.
#   scripts/install-deps.sh          everything
#   scripts/install-deps.sh build    what compiling and linking need
#   scripts/install-deps.sh peers    the rest: fonts, the real peers and the tools of the tests
# (the test command compiles while the peers are being installed).
set -euo pipefail

BUILD=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev lld
  # libraries the product links
  libmpg123-dev libmp3lame-dev libpulse-dev nlohmann-json3-dev libcurl4-openssl-dev
  libzip-dev libre2-dev libssl-dev libpng-dev qt6-base-dev libx11-dev
  # RealtimeKit, over the system bus, for the render thread's priority
  libdbus-1-dev
  # the Ogg outputs: Vorbis and Opus encoders, the Ogg muxer, 44.1 → 48 kHz for Opus
  libvorbis-dev libogg-dev libopus-dev libopusenc-dev libsoxr-dev
  # the recordings' lossless format for archives
  libflac-dev
  libebur128-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
)
PEERS=(
  # fonts the window's "Segoe UI" and "Consolas" resolve to (Qt font substitution)
  fonts-open-sans fonts-inconsolata fonts-dejavu-core
  # the full-width plus of "＋ Agregar", which none of those fonts draws
  fonts-droid-fallback
  # Qt's own texts (message box buttons, the file dialog) in Spanish
  qt6-translations-l10n
  # real peers and reference tools used by the tests
  icecast2 pulseaudio ffmpeg mpg123 lame sox xvfb xauth imagemagick python3
  # the reference Ogg encoders and stream checkers (opusenc/opusinfo, oggenc/ogginfo)
  opus-tools vorbis-tools
  # the FLAC recordings checked (flac -t) and decoded by the reference tool
  flac
  # the window driven from outside: keys and clicks, the accessibility bus and its client
  xdotool dbus-x11 at-spi2-core python3-pyatspi gir1.2-atspi-2.0 python3-xlib python3-gi
  # a real screen reader speaking Spanish, read back by the window tests
  orca speech-dispatcher espeak-ng locales
  # the desktop's media controls read and pressed as a sound menu does (MPRIS)
  playerctl
  # the installed launcher entry and AppStream file checked by the freedesktop tools
  desktop-file-utils appstream
)

case "${1:-all}" in
  build) PACKAGES=("${BUILD[@]}") ;;
  peers) PACKAGES=("${PEERS[@]}") ;;
  all) PACKAGES=("${BUILD[@]}" "${PEERS[@]}") ;;
  *) echo "uso: $0 [build|peers|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi

echo "Instalando paquetes: ${missing[*]}"
# The package lists are read once per hour at most: the second step of the
# test command finds them fresh from the first.
lists=/var/lib/apt/lists
if [ -z "$(find "$lists" -maxdepth 1 -name '*_Packages' -mmin -60 2>/dev/null | head -n 1)" ]; then
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
fi
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
