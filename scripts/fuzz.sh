#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer into ${FUZZ_BUILD_DIR:-build-fuzz}
# and runs them, each starting from its seed corpus in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh --ci [target...]
#       The fixed pass CI runs: each target from the committed corpus alone,
#       with a fixed seed and a fixed number of runs, so that the same commit
#       always gets the same verdict (about ten seconds per target here). What
#       would make two runs differ is left out: addresses laid out anew each
#       run (and the comparisons of them libFuzzer learns from), and the
#       thread that watches the memory (a single allocation over 4 GiB still
#       fails the run).
#   scripts/fuzz.sh [seconds] [target...]
#       Exploration by hand: each target for ${1:-60} seconds from a random
#       seed, growing its own copy of the corpus in build-fuzz/corpus/<target>/
#       from one run to the next (the committed seeds stay as they are).
#
# Crashing inputs land in build-fuzz/findings/<target>/; once mended, add them
# to fuzz/corpus/<target>/, where both test suites replay them.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
B="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
MODE=explore
if [[ "${1:-}" == "--ci" ]]; then
  MODE=ci
  shift
else
  SECONDS_EACH="${1:-60}"
  shift || true
fi
# Runs of each target in the fixed pass, about ten seconds each here; inputs
# it makes stay short (the corpus replays in the test suites run the long seeds).
declare -A CI_RUNS=(
  [fuzz_callback_body]=40000
  [fuzz_card_code]=500000
  [fuzz_json_dto]=20000
  [fuzz_photo_bytes]=30000
  [fuzz_soap_response]=250000
  [fuzz_terminal_answer]=120000
)
CI_SEED=20240613
CI_MAX_LEN=8192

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
export QT_QPA_PLATFORM=offscreen QT_HASH_SEED=0
# The fixed pass runs with the addresses of every run the same, where the system allows it.
fixed=()
if [[ "$MODE" == ci ]]; then
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    fixed=(setarch "$(uname -m)" -R)
  else
    echo "fuzz: addresses cannot be fixed here (setarch -R refused): runs may differ" >&2
  fi
fi
status=0
for t in "${targets[@]}"; do
  findings="$B/findings/$t"
  mkdir -p "$findings"
  if [[ "$MODE" == ci ]]; then
    # New inputs go to a folder of their own, emptied each time: what a run
    # explores depends on the commit alone.
    work="$B/ci-corpus/$t"
    rm -rf "$work"
    mkdir -p "$work"
    runs="${CI_RUNS[$t]:-50000}"
    echo "fuzz: $t, $runs runs from seed $CI_SEED"
    args=(-seed="$CI_SEED" -runs="$runs" -max_len="$CI_MAX_LEN" -use_cmp=0 -use_memmem=0 -rss_limit_mb=0
      -malloc_limit_mb=4096 "$work" "$ROOT/fuzz/corpus/$t")
  else
    work="$B/corpus/$t"
    mkdir -p "$work"
    cp -n "$ROOT/fuzz/corpus/$t/"* "$work/" 2>/dev/null || true
    echo "fuzz: $t for ${SECONDS_EACH}s"
    args=(-max_total_time="$SECONDS_EACH" -rss_limit_mb=4096 "$work")
  fi
  if ! "${fixed[@]}" "$B/fuzz/$t" "${args[@]}" -timeout=10 -artifact_prefix="$findings/" \
      >"$B/findings/$t.log" 2>&1; then
    echo "fuzz: $t FAILED, see $B/findings/$t.log and $findings/" >&2
    status=1
  fi
  tail -n 1 "$B/findings/$t.log"
done
exit "$status"
