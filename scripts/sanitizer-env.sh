# Sourced by the test and fuzz scripts: how the sanitizer runtimes behave.
# The first report stops the process (so the test or fuzz run fails), leaks
# are checked at exit, and leaks inside system libraries are suppressed.
_quillon_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0:strict_init_order=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$_quillon_root/tests/sanitizers/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
unset _quillon_root
# The generated dictation sequences run three times slower instrumented: a
# shorter search there (the normal suite runs the full one).
export QUILLON_MODEL_SECONDS="${QUILLON_MODEL_SECONDS:-30}"
