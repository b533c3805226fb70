#!/bin/sh
# Renders each manual page given with groff's man macros and every warning on; fails on any
# warning or error. Exits 77 (skipped) when groff is not installed.
command -v groff >/dev/null 2>&1 || { echo "groff not installed"; exit 77; }
[ $# -gt 0 ] || { echo "no manual pages"; exit 1; }
status=0
for page in "$@"; do
  # The default device (PostScript) and the terminal's, which man uses.
  for device in ps utf8; do
    warnings=$(groff -ww -man -T"$device" -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
      echo "$page ($device):"
      echo "$warnings"
      status=1
    fi
  done
done
exit $status
