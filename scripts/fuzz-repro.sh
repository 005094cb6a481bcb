#!/usr/bin/env bash
# Checks that the fixed fuzz pass is the same on every checkout of a commit:
# clones the commit twice, into folders of different names and, where there is
# room, on two file systems (which list a folder in different orders), runs
# `scripts/fuzz.sh --ci` in each, one after the other, and compares the figures
# every target ends with. Exits 1 when they differ.
#
#   scripts/fuzz-repro.sh [target...]
#
# The commit is this checkout's HEAD: uncommitted changes are not part of it.
# Each clone builds its own build-fuzz/ (ccache, where installed, makes the second
# build quick). KEEP=1 leaves the clones for a look.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
commit="$(git -C "$ROOT" rev-parse HEAD)"
first_parent="${TMPDIR:-/tmp}"
# A second file system when /dev/shm has room for a clone and its build.
second_parent="$first_parent"
if [[ -d /dev/shm && -w /dev/shm ]] && (($(df --output=avail -k /dev/shm | tail -n 1) > 2 * 1024 * 1024)); then
  second_parent=/dev/shm
fi
a="$(mktemp -d "$first_parent/zv-fuzz-a.XXXXXX")"
b="$(mktemp -d "$second_parent/zv-fuzz-second-checkout.XXXXXX")"
if [[ "${KEEP:-0}" != 1 ]]; then
  trap 'rm -rf "$a" "$b"' EXIT
fi

run_in() {
  local dir="$1"
  shift
  git clone --quiet --no-checkout "$ROOT" "$dir/src"
  git -C "$dir/src" checkout --quiet --detach "$commit"
  echo "fuzz-repro: $commit in $dir/src" >&2
  # The figure lines only: "fuzz: <target>: cov: .. ft: .. corp: ..".
  env -u FUZZ_BUILD_DIR bash "$dir/src/scripts/fuzz.sh" --ci "$@" | grep -E '^fuzz: [^ ]+: ' | tee "$dir/figures" >&2
}

status=0
run_in "$a" "$@" || status=1
run_in "$b" "$@" || status=1
if ((status != 0)); then
  echo "fuzz-repro: a pass failed; the figures below may be incomplete" >&2
fi
if diff -u --label "$a/src" --label "$b/src" "$a/figures" "$b/figures"; then
  echo "fuzz-repro: the same figures on both checkouts ($(wc -l <"$a/figures") targets)"
else
  echo "fuzz-repro: the checkouts differ" >&2
  status=1
fi
exit "$status"
