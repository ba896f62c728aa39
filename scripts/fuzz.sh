#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) into
# ./build-fuzz and runs each one for a bounded time on a copy of its seed
# corpus (tests/fuzz/corpus/<target>). Any crash, sanitizer report or hang
# fails the run and leaves the input under build-fuzz/findings/.
#   QUILLON_FUZZ_SECONDS  time per target (default 20)
#   QUILLON_FUZZ_JOBS     targets run at once (default: one per core)
#   arguments             target names (default: every target with a corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
source scripts/sanitizer-env.sh

build_dir="${QUILLON_FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${QUILLON_FUZZ_SECONDS:-20}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DQUILLON_FUZZ=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target quillon-fuzz

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for corpus in tests/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

findings="$build_dir/findings"
mkdir -p "$findings"
work="$(mktemp -d /tmp/quillon-fuzz.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# One target per core at a time; each writes its verdict to its own file.
run_target() {
  local target="$1" log="$findings/$1.log"
  # New inputs go to a scratch copy: the checked-in corpus stays small.
  mkdir -p "$work/$target"
  cp -r "tests/fuzz/corpus/$target/." "$work/$target/"
  if scripts/with-test-session.sh "$build_dir/tests/fuzz/$target" -max_total_time="$seconds" -timeout=25 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work/$target" \
      >"$log" 2>&1; then
    local runs
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)"
    echo "fuzz $target: ${runs:-?} inputs in ${seconds} s, no finding" >"$work/$target.verdict"
  else
    { echo "fuzz $target: FAILED (log: $log)"; tail -n 60 "$log"; } >"$work/$target.verdict"
    touch "$work/$target.failed"
  fi
}

jobs="${QUILLON_FUZZ_JOBS:-$(nproc)}"
for target in "${targets[@]}"; do
  while [[ "$(jobs -rp | wc -l)" -ge "$jobs" ]]; do wait -n || true; done
  run_target "$target" &
done
wait

status=0
for target in "${targets[@]}"; do
  cat "$work/$target.verdict"
  [[ -e "$work/$target.failed" ]] && status=1
done
exit $status
