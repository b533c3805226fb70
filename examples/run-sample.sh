#!/usr/bin/env bash
# Builds Kolpar, runs it on a scratch copy of the sample BBS in examples/bbs, or in
# examples/bbs-groups when that is the argument (the sample itself stays clean), and shows what the run wrote: the screen, each reply text, the index records,
# CONTINUE.OUT, KOLPAR.LOG and LAST.WPS. Then runs it a second time, which answers nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j "$(nproc)" --target kolpar kolpar-index >/dev/null

sample=${1:-bbs}
work=$(mktemp -d "${TMPDIR:-/tmp}/kolpar-sample-XXXXXX")
cp -R "$top/examples/$sample/." "$work/"
cd "$work"
echo "== sample BBS examples/$sample copied to $work"
show() {  # a text file with its line ends made visible
  echo "-- $1"
  if [ -f "$1" ]; then sed -e 's/\r$/<CR>/' "$1"; else echo "(no file)"; fi
}

echo "== first run: kolpar (screen as it ends)"
"$top/build/kolpar"
echo
for f in MSG/BB*.MSG; do show "$f"; done
echo "== index records after the run"
"$top/build/kolpar-index" MSG/MAIL.IDX
show CONTINUE.OUT
show WP/KOLPAR.LOG
show WP/LAST.WPS

echo "== second run: nothing new to answer"
"$top/build/kolpar"
show WP/LAST.WPS
echo "== the copy stays in $work"
