#!/bin/sh
# Installs the build into a fresh prefix and checks that the programs and every manual page are
# where they belong and that the installed program runs.
# Usage: install_test.sh CMAKE BUILD-DIR BINDIR MANDIR PAGE...
set -eu
cmake=$1 build=$2 bindir=$3 mandir=$4
shift 4
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kolpar-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for program in kolpar kolpar-index kolpar-wp; do
  [ -x "$prefix/$bindir/$program" ] || { echo "missing $bindir/$program"; exit 1; }
done
for page in "$@"; do
  name=$(basename "$page")
  installed="$prefix/$mandir/man${name##*.}/$name"
  cmp -s "$page" "$installed" || { echo "missing or different: $installed"; exit 1; }
done
version=$("$prefix/$bindir/kolpar" --version)
[ "$version" = "Kolpar V$(cat "$(dirname "$0")/../VERSION")" ] || { echo "version: $version"; exit 1; }
