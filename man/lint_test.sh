#!/bin/sh
# Checks each manual page given with mandoc's linter at the level "warning" (a missing or
# malformed date, a bad macro, a broken table or list): fails on any message or a status other
# than 0. Exits 77 (skipped) when mandoc is not installed.
command -v mandoc >/dev/null 2>&1 || { echo "mandoc not installed"; exit 77; }
[ $# -gt 0 ] || { echo "no manual pages"; exit 1; }
status=0
for page in "$@"; do
  messages=$(mandoc -T lint -W warning "$page" 2>&1)
  code=$?
  if [ -n "$messages" ] || [ $code -ne 0 ]; then
    echo "$page (mandoc status $code):"
    echo "$messages"
    status=1
  fi
done
exit $status
