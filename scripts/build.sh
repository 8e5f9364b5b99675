#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh [normal|asan|tsan|fuzz] [ninja targets...]
#   normal: build/       g++, RelWithDebInfo, everything (program, CLI, tests, benchmarks)
#   asan:   build-asan/  clang++, ASan+UBSan, the non-GUI tests and the fuzz targets
#   tsan:   build-tsan/  clang++, TSan, the threaded tests
#   fuzz:   build-asan/  the fuzz targets only (scripts/fuzz.sh runs them)
# Warnings are fatal when CI=true.
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-normal}
shift || true

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

case "$flavour" in
  normal)
    dir=build
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc) ;;
  asan|fuzz)
    # One clang ASan+UBSan tree for both: its libraries carry libFuzzer's
    # coverage hooks, so the fuzz targets link against the very objects the
    # sanitizer tests ran on instead of a second build of everything.
    # At -O1, as the sanitizer's own documentation advises: less compiling
    # than -O2, and the checks see the code much as it was written.
    dir=build-asan
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
          "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG"
          -DZC_SANITIZE=address,undefined -DZC_FUZZ=ON -DZC_BENCH=OFF -DZC_GUI=OFF)
    [ "$flavour" = fuzz ] && [ $# -eq 0 ] && set -- zc_fuzzers ;;
  tsan)
    dir=build-tsan
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
          -DZC_SANITIZE=thread -DZC_BENCH=OFF -DZC_GUI=OFF) ;;
  *)
    echo "uso: $0 [normal|asan|tsan|fuzz] [objetivos...]" >&2
    exit 2 ;;
esac

# A compiler cache speeds up rebuilds where one is installed; nothing needs it.
if command -v ccache >/dev/null; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The test command sets ZC_LINE_TABLES=ON (line tables instead of full debug
# information) and ZC_UNITY=ON (a few large files per target).
cmake -S . -B "$dir" -G Ninja -DZC_WERROR="$werror" -DZC_LINE_TABLES="${ZC_LINE_TABLES:-OFF}" \
  -DZC_UNITY="${ZC_UNITY:-OFF}" "${args[@]}" >/dev/null
ninja -C "$dir" "$@"
