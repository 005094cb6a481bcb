#!/usr/bin/env bash
# Configures and builds the project into ${BUILD_DIR:-build} with ${ZV_BUILD_JOBS:-all} parallel jobs.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j"${ZV_BUILD_JOBS:-$(nproc)}"
