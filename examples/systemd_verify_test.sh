#!/bin/sh
# Checks every systemd unit in the examples with systemd-analyze verify: those in systemd/ as the
# system's manager reads them, those in systemd/user/ as a user's manager does. A path unit must
# start the service beside it, and that service must have no limit on its starts. verify wants the
# program that ExecStart names to be there, so each unit is checked in a copy whose
# /usr/local/bin/ is the build folder and whose WorkingDirectory= is a scratch directory. verify
# exits 0 after an unknown key or a value it cannot parse, so any line it prints fails the test.
# Exits 77 (skipped) when systemd-analyze is not installed.
# Usage: systemd_verify_test.sh KOLPAR-BINARY SYSTEMD-EXAMPLES-DIR
set -eu
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze not installed"; exit 77; }
binary=$1 units=$2
bindir=$(cd "$(dirname "$binary")" && pwd)
[ "$(basename "$binary")" = kolpar ] || { echo "not the kolpar binary: $binary"; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolpar-units-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bbs" "$scratch/runtime"
chmod 700 "$scratch/runtime"

status=0
# verify_units MODE FROM-DIR: copies the units of FROM-DIR and verifies them together, so that a
# timer finds its service.
verify_units() {
  mode=$1 from=$2 to=$scratch/$1
  mkdir "$to"
  set --
  for unit in "$from"/*.service "$from"/*.timer "$from"/*.path; do
    [ -f "$unit" ] || continue
    copy=$to/$(basename "$unit")
    sed -e "s|/usr/local/bin/|$bindir/|g" -e "s|^WorkingDirectory=.*|WorkingDirectory=$scratch/bbs|" \
      "$unit" >"$copy"
    set -- "$@" "$copy"
    # A program named elsewhere would be checked where it is installed, or not at all.
    case $copy in *.service) ;; *) continue ;; esac
    if ! grep '^ExecStart=' "$copy" >/dev/null ||
      grep '^ExecStart=' "$copy" | grep -v "^ExecStart=[-@:+!]*$bindir/" >/dev/null; then
      echo "$(basename "$unit") ($mode): ExecStart does not name a program in /usr/local/bin/"
      status=1
    fi
  done
  [ $# -gt 0 ] || { echo "no units in $from"; status=1; return; }
  for path in "$to"/*.path; do
    [ -f "$path" ] || continue
    service=$(sed -n -e 's/^Unit=//p' "$path")
    [ -n "$service" ] || service=$(basename "$path" .path).service
    if [ ! -f "$to/$service" ]; then
      echo "$(basename "$path") ($mode): starts $service, which is not beside it"
      status=1
    elif ! grep -qx 'StartLimitIntervalSec=0' "$to/$service"; then
      echo "$service ($mode): started by $(basename "$path") without StartLimitIntervalSec=0"
      status=1
    fi
    grep -Eq '^PathChanged=(/|%h/)' "$path" ||
      { echo "$(basename "$path") ($mode): no PathChanged= with an absolute path"; status=1; }
  done
  if [ "$mode" = user ]; then
    out=$(XDG_RUNTIME_DIR=$scratch/runtime systemd-analyze --user verify --man=no "$@" 2>&1) ||
      status=1
  else
    out=$(systemd-analyze verify --man=no "$@" 2>&1) || status=1
  fi
  if [ -n "$out" ]; then
    echo "$mode units:"
    echo "$out"
    status=1
  fi
}

verify_units system "$units"
verify_units user "$units/user"
exit $status
