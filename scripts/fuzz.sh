#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer into ${FUZZ_BUILD_DIR:-build-fuzz}
# and runs them, each starting from its seed corpus in fuzz/corpus/<target>/.
# The program itself is built there too, so that the tree keeps building with clang.
#
#   scripts/fuzz.sh --ci [target...]
#       The fixed pass CI runs: each target from the committed corpus alone,
#       with a fixed seed and a fixed number of runs, so that every checkout of
#       a commit gets the same figures and the same verdict (about ten seconds
#       per target here). Prints the coverage, features and corpus each target
#       ends with. What would make two runs differ is left out:
#       - anything timed: libFuzzer's rereading of its output folder every
#         second (it runs again, as extra runs, the earlier files of seeds it
#         has since shrunk, at whatever run the clock says) and its purging of
#         the allocator every second;
#       - its leak check, which runs an input again when it ended with more
#         allocations than frees, counted over every thread (Qt's image
#         scaling hands work to a pool of threads): the sanitizer's leak
#         check is off here, so that run would find nothing anyway;
#       - the order of the seeds: libFuzzer takes seeds of equal size in the
#         order the file system lists them, so they are named in byte order;
#       - the checkout: the target runs from a copy of the seeds, with relative
#         paths only and a fixed environment (locale, time zone, Qt's hash seed),
#         so that nothing of the folder's name reaches its memory;
#       - addresses laid out anew each run (and the comparisons of them
#         libFuzzer learns from), and the thread that watches the memory (a
#         single allocation over 4 GiB still fails the run).
#   scripts/fuzz.sh [seconds] [target...]
#       Exploration by hand: each target for ${1:-60} seconds from a random
#       seed, growing its own copy of the corpus in build-fuzz/corpus/<target>/
#       from one run to the next (the committed seeds stay as they are).
#
# Crashing inputs land in build-fuzz/findings/<target>/; once mended, add them
# to fuzz/corpus/<target>/, where both test suites replay them.
# scripts/fuzz-repro.sh runs the fixed pass in two fresh clones and compares.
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
  [fuzz_own_files]=5000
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
cmake --build "$B" --target fuzz_all ZvFaceIntegrationDriver -j"${ZV_BUILD_JOBS:-$(nproc)}"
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
  log="$B/findings/$t.log"
  mkdir -p "$findings"
  if [[ "$MODE" == ci ]]; then
    # New inputs go to a folder of their own, emptied each time: what a run
    # explores depends on the commit alone.
    work="$B/ci-corpus/$t"
    rm -rf "$work"
    mkdir -p "$work/new" "$work/seeds"
    cp "$ROOT/fuzz/corpus/$t/"* "$work/seeds/"
    seeds=()
    while IFS= read -r -d '' f; do
      [[ "$f" != *,* ]] || { echo "fuzz: a seed's name holds a comma: $f" >&2; exit 1; }
      seeds+=("seeds/${f##*/}")
    done < <(find "$work/seeds" -type f -print0 | LC_ALL=C sort -z)
    (IFS=,; printf '%s' "${seeds[*]}") >"$work/seeds.list"
    runs="${CI_RUNS[$t]:-50000}"
    echo "fuzz: $t, $runs runs from seed $CI_SEED"
    # Run from the work folder, so that only relative paths reach the target.
    ( cd "$work" && env -i PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C.UTF-8 TZ=UTC \
        ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
        QT_QPA_PLATFORM=offscreen QT_HASH_SEED=0 \
        "${fixed[@]}" "../../fuzz/$t" -seed="$CI_SEED" -runs="$runs" -max_len="$CI_MAX_LEN" \
        -use_cmp=0 -use_memmem=0 -rss_limit_mb=0 -malloc_limit_mb=4096 -reload=0 \
        -purge_allocator_interval=-1 -detect_leaks=0 -seed_inputs=@seeds.list -timeout=10 \
        -artifact_prefix="../../findings/$t/" new ) >"$log" 2>&1 || {
      echo "fuzz: $t FAILED, see $log and $findings/" >&2
      status=1
    }
    # The figures without the speed and memory, which vary from run to run.
    figures="$(sed -nE 's/^#[0-9]+[[:space:]]+DONE[[:space:]]+(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/p' "$log")"
    echo "fuzz: $t: ${figures:-no figures}"
  else
    work="$B/corpus/$t"
    mkdir -p "$work"
    cp -n "$ROOT/fuzz/corpus/$t/"* "$work/" 2>/dev/null || true
    echo "fuzz: $t for ${SECONDS_EACH}s"
    if ! "$B/fuzz/$t" -max_total_time="$SECONDS_EACH" -rss_limit_mb=4096 -timeout=10 \
        -artifact_prefix="$findings/" "$work" >"$log" 2>&1; then
      echo "fuzz: $t FAILED, see $log and $findings/" >&2
      status=1
    fi
    tail -n 1 "$log"
  fi
done
exit "$status"
