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
if [[ "${ZV_SANITIZE:-0}" != 1 ]]; then
  ctest --output-on-failure -j4 "$@"
  exit
fi
# LeakSanitizer's exit-time tracer now and then dies by itself ("Tracer caught
# signal 11 ... LeakSanitizer has encountered a fatal error") after every test
# of a program passed. Only then are the failed tests run once more; any other
# failure stands as it is.
log="$BUILD_DIR/ctest-sanitize.log"
if ctest --output-on-failure -j4 "$@" 2>&1 | tee "$log"; then
  exit 0
fi
grep -q 'LeakSanitizer has encountered a fatal error' "$log" || exit 1
echo "run-tests: LeakSanitizer's tracer failed; running the failed tests once more"
ctest --output-on-failure --rerun-failed
