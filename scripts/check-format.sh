#!/usr/bin/env bash
# Fails when a C++ file under version control does not match .clang-format.
# `scripts/check-format.sh --fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z "$formatter" ]]; then
  echo "clang-format is missing (scripts/install-deps.sh --test installs it)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ "${1:-}" == "--fix" ]]; then
  "$formatter" -i "${files[@]}"
  exit 0
fi

if ! "$formatter" --dry-run --Werror "${files[@]}" 2>/tmp/quillon-format.log; then
  grep -o '^[^:]*:[0-9]*' /tmp/quillon-format.log | sort -u | head -40 >&2
  echo "These files do not match .clang-format; run scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "format: ${#files[@]} files match .clang-format"
