#!/usr/bin/env bash
# Installs the npm packages of one folder exactly as its lockfile pins them,
# again only when the lockfile changed.
set -euo pipefail
dir="$1"
stamp="$dir/node_modules/.quillon-lock.sha256"
sum="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$sum" ]]; then
  npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error
  echo "$sum" >"$stamp"
fi
