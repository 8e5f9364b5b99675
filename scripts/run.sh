#!/usr/bin/env bash
# Sets up this machine, builds everything and starts the program.
# The window is not built yet: for now this shows what zorzalcast-cli can do.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh normal
exec build/cli/zorzalcast-cli --help
