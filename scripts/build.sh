#!/usr/bin/env bash
# Configures and builds the project into ${BUILD_DIR:-build} with ${ZV_BUILD_JOBS:-all} parallel jobs.
# ZV_SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer instead
# (default folder build-asan).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SANITIZE=OFF
if [[ "${ZV_SANITIZE:-0}" == 1 ]]; then
  SANITIZE=ON
  BUILD_DIR="${BUILD_DIR:-$ROOT/build-asan}"
fi
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
# Cache hits across checkouts: paths inside the tree are hashed relative to it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_SANITIZE="$SANITIZE"
cmake --build "$BUILD_DIR" -j"${ZV_BUILD_JOBS:-$(nproc)}"
