# shellcheck shell=bash
# Runtime options for the tests of a sanitizer build (-DZV_SANITIZE=ON):
#   source scripts/sanitizer-env.sh; cd build-asan; ctest
# Leaks are reported, except those inside the Firebird client library.
_zv_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$_zv_root/scripts/lsan-suppressions.txt:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
unset _zv_root
