#!/usr/bin/env bash
# Builds and installs Zorzalcast for this user only, under ~/.local (or the
# folder given): the programs in bin/, the launcher entry, the icons and the
# AppStream file. The folder is the user's own, so the program can update
# itself in place. Run it again to install a newer tree.
#   scripts/install-user.sh [PREFIX]
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=${1:-$HOME/.local}
scripts/build.sh normal zorzalcast zorzalcast-cli zc_icons
cmake --install build --prefix "$prefix"

# Menus and icon themes pick the new entry up without a new session.
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$prefix/share/applications" || true
fi
if command -v gtk-update-icon-cache >/dev/null && [ -f "$prefix/share/icons/hicolor/index.theme" ]; then
  gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
fi
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "Aviso: $prefix/bin no está en tu PATH; el menú de aplicaciones igual abre Zorzalcast." ;;
esac
echo "Zorzalcast instalado en $prefix"
