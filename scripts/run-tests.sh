#!/usr/bin/env bash
# Installs what is needed, builds, starts the test servers on 127.0.0.1, runs
# every test and stops what it started.
# ZV_SANITIZE=1 builds into build-asan/ with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the suite there (scripts/sanitizer-env.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
if [[ "${ZV_SANITIZE:-0}" == 1 ]]; then
  export BUILD_DIR="${BUILD_DIR:-$ROOT/build-asan}"
  source "$ROOT/scripts/sanitizer-env.sh"
fi
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
export BUILD_DIR
SERVERS="$ROOT/scripts/test-servers.sh"
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
# Servers that were all up before (another session's) stay up; otherwise
# whatever this run starts is stopped again, also when it fails half-way.
if ! "$SERVERS" status >/dev/null 2>&1; then
  trap '"$SERVERS" stop' EXIT
fi
"$SERVERS" start
"$SERVERS" env >"$BUILD_DIR/test-servers.env"
# A database test must fail, not skip, when its server is missing here.
export ZV_REQUIRE_SERVERS=1
cd "$BUILD_DIR"
JOBS="${ZV_TEST_JOBS:-4}"
if [[ "${ZV_SANITIZE:-0}" != 1 ]]; then
  ctest --output-on-failure -j"$JOBS" "$@"
  exit
fi
# LeakSanitizer's exit-time tracer now and then dies by itself ("Tracer caught
# signal 11 ... LeakSanitizer has encountered a fatal error") after every test
# of a program passed. A test whose own output shows that and nothing else runs
# once more; any other failure stands as it is, whatever else failed with it.
# The report keeps each failed test's whole output (its head and tail when huge).
report="$BUILD_DIR/ctest-sanitize.xml"
rm -f "$report"
if ctest --output-on-failure -j"$JOBS" --output-junit "$report" --test-output-size-failed $((8 << 20)) \
    --test-output-truncation middle "$@"; then
  exit 0
fi
again="$(python3 "$ROOT/scripts/lsan-tracer-deaths.py" "$report")" || exit 1
echo "run-tests: running those once more"
ctest --output-on-failure -R "$again"
