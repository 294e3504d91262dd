#!/usr/bin/env bash
# Builds the front end into ui/dist when its inputs changed since the last build here (or ui/dist is
# missing), installing its npm packages when the lock file is newer. An unchanged page is not rebuilt: a new
# ui/dist would repack the asset table and relink every program that embeds it.
set -euo pipefail
ui="$(cd "$(dirname "$0")/../ui" && pwd)"
cd "$ui"
{ [ -d node_modules ] && [ node_modules -nt package-lock.json ]; } || npm ci --no-audit --no-fund --loglevel=error
# What the last build was made from: every file of ui/ but the packages and the output, by content.
stamp=.dist-inputs
inputs="$(find . -path ./node_modules -prune -o -path ./dist -prune -o -path "./$stamp" -prune -o -type f -print0 |
  sort -z | xargs -0 sha1sum | sha1sum | cut -d' ' -f1)"
if [ -f dist/index.html ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$inputs" ]; then
  exit 0
fi
rm -f "$stamp"
npm run --silent build
echo "$inputs" > "$stamp"
