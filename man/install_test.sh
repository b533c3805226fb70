#!/bin/sh
# Installs the build into a fresh prefix and checks that the programs, every manual page, the
# bash completion, the copyright file and the examples are where they belong, that the examples
# name the programs where they were installed, and that the installed program runs.
# Usage: install_test.sh CMAKE BUILD-DIR BINDIR MANDIR DATADIR DOCDIR PAGE...
set -eu
cmake=$1 build=$2 bindir=$3 mandir=$4 datadir=$5 docdir=$6
shift 6
source=$(dirname "$0")/..
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kolpar-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "$*"; exit 1; }
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for program in kolpar kolpar-index kolpar-wp; do
  [ -x "$prefix/$bindir/$program" ] || fail "missing $bindir/$program"
done
for page in "$@"; do
  name=$(basename "$page")
  installed="$prefix/$mandir/man${name##*.}/$name"
  cmp -s "$page" "$installed" || fail "missing or different: $installed"
done
for program in kolpar kolpar-wp; do
  installed="$prefix/$datadir/bash-completion/completions/$program"
  cmp -s "$source/completion/$program" "$installed" || fail "missing or different: $installed"
done
cmp -s "$source/packaging/copyright" "$prefix/$docdir/copyright" || fail "no $docdir/copyright"
# The crontab and the system unit run kolpar from where this install put it.
examples=$prefix/$docdir/examples
grep -q "[ =]$prefix/$bindir/kolpar" "$examples/crontab" ||
  fail "crontab: $(cat "$examples/crontab")"
grep -q "^ExecStart=$prefix/$bindir/kolpar" "$examples/systemd/kolpar.service" ||
  fail "kolpar.service: $(cat "$examples/systemd/kolpar.service")"
[ -f "$examples/systemd/kolpar.timer" ] || fail "no kolpar.timer"
! grep -rn /usr/local/bin/kolpar "$examples" || fail "an example names /usr/local/bin"
version=$("$prefix/$bindir/kolpar" --version)
[ "$version" = "Kolpar V$(cat "$source/VERSION")" ] || fail "version: $version"
