#!/usr/bin/env bash
# Builds the HUD page into web/dist, which the program embeds.
# Skips the build when dist/ is newer than every source of the page.
set -euo pipefail
cd "$(dirname "$0")"

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

# The shell description gives the page its background (vite.config.js).
sources=(index.html src public vite.config.js package.json package-lock.json
  ../src/core/page/shell_description.h)
if [ -f dist/index.html ] && [ -z "$(find "${sources[@]}" -newer dist/index.html -print -quit)" ]; then
  echo "web/build.sh: web/dist is up to date"
  exit 0
fi

npm run build --silent
# The newest output file is the freshness mark for the next run.
touch dist/index.html
