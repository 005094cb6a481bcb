#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer into ${FUZZ_BUILD_DIR:-build-fuzz}
# and runs each for ${1:-60} seconds, starting from its seed corpus (a copy, so
# the committed seeds stay as they are). Crashing inputs land in
# build-fuzz/findings/<target>/; add them to fuzz/corpus/<target>/ once mended.
#   scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
B="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
SECONDS_EACH="${1:-60}"
shift || true
command -v clang++ >/dev/null || { echo "fuzz: clang++ is needed (apt-get install clang libclang-rt-14-dev)" >&2; exit 1; }
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
cmake -S "$ROOT" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF >/dev/null
cmake --build "$B" --target fuzz_all -j"${ZV_BUILD_JOBS:-$(nproc)}"
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$ROOT"/fuzz/corpus/*/; do targets+=("$(basename "$f")"); done
fi
export ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
status=0
for t in "${targets[@]}"; do
  work="$B/corpus/$t"
  findings="$B/findings/$t"
  mkdir -p "$work" "$findings"
  cp -n "$ROOT/fuzz/corpus/$t/"* "$work/" 2>/dev/null || true
  echo "fuzz: $t for ${SECONDS_EACH}s"
  if ! "$B/fuzz/$t" -max_total_time="$SECONDS_EACH" -rss_limit_mb=4096 -timeout=10 \
      -artifact_prefix="$findings/" "$work" >"$B/findings/$t.log" 2>&1; then
    echo "fuzz: $t FAILED, see $B/findings/$t.log and $findings/" >&2
    status=1
  fi
  tail -n 1 "$B/findings/$t.log"
done
exit "$status"
