#!/usr/bin/env bash
# Installs what is needed, builds and starts the application (local terminal list).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
exec "${BUILD_DIR:-$ROOT/build}/app/ZvFaceIntegrationDriver"
