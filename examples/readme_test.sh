#!/bin/sh
# Checks that the README's examples are what the build prints: the two `kolpar --check` blocks
# (the sample as it is, and the copy whose PARMS.BB the text says how to change), the dry run's
# lines, and the status line that the sample run's screen ends with, with its one warning. Each is run on a scratch
# copy of examples/bbs with the built kolpar; the user name, the uid, the copy's path and the
# time of day are normalised on both sides. A "..." line in a README block stands for any
# number of lines.
# Usage: readme_test.sh KOLPAR-BINARY README EXAMPLES-DIR
set -eu
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") readme=$2 examples=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolpar-readme-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0

# The indented block whose first line is "    $ " + a command ending in $2, the Nth such ($1),
# without the command line and without the indent.
block() {
  awk -v want="$1" -v tail="$2" '
    function ends(s, t) { return length(s) >= length(t) && substr(s, length(s) - length(t) + 1) == t }
    inside && /^    / && !/^    \$ / { print substr($0, 5); next }
    { inside = 0 }
    /^    \$ / && ends($0, tail) { if (++seen == want) inside = 1 }
  ' "$readme"
}

# The user line and the time of day, as the run's own: "Checking as user USER (uid UID)",
# "(TIME)".
normalised() {
  sed -e 's/^Checking as user .* (uid [0-9]*)$/Checking as user USER (uid UID)/' \
      -e 's/(\([0-9][0-9]:\)\{2\}[0-9][0-9])/(TIME)/g'
}

# Compares what the README shows ($2, a file) with what the build printed ($3), both normalised;
# "..." in the README's lines matches any number of the printed lines.
compare() {
  if ! awk '
    NR == FNR { shown[++n] = $0; next }
    { printed[++m] = $0 }
    function match_from(i, j) {
      if (i > n) return j > m
      if (shown[i] == "...") {
        for (k = j; k <= m + 1; ++k) if (match_from(i + 1, k)) return 1
        return 0
      }
      return j <= m && shown[i] == printed[j] && match_from(i + 1, j + 1)
    }
    END { exit match_from(1, 1) ? 0 : 1 }
  ' "$2" "$3"; then
    echo "README: $1 differs from what the build prints."
    echo "--- shown in the README (normalised):"
    cat "$2"
    echo "--- printed by the build (normalised):"
    cat "$3"
    status=1
  fi
}

# 1. The sample as it is.
cp -R "$examples/bbs" "$scratch/sample"
block 1 'kolpar --check' | normalised >"$scratch/shown"
[ -s "$scratch/shown" ] || { echo "README: no block that runs kolpar --check"; exit 1; }
(cd "$scratch/sample" && "$binary" --check) | normalised >"$scratch/printed" || true
compare "the --check example of the sample" "$scratch/shown" "$scratch/printed"

# 2. The copy: its three ";" settings moved to the end of PARMS.BB, MSG_DIR without its "\",
# every line end left as it was. The README names the copy by its path in the findings.
cp -R "$examples/bbs" "$scratch/BB"
parms=$scratch/BB/PARMS.BB
{
  grep -v -e '^;BBWPAG_DIR=' -e '^;FWD_WP_TO_BBS=' -e '^;WP_FILE_TYPE=' "$parms" |
    sed 's/^MSG_DIR=MSG\\/MSG_DIR=MSG/'
  grep -e '^;BBWPAG_DIR=' -e '^;FWD_WP_TO_BBS=' -e '^;WP_FILE_TYPE=' "$parms"
} >"$scratch/PARMS.BB"
mv "$scratch/PARMS.BB" "$parms"
block 2 'kolpar --check' >"$scratch/raw"
copy=$(sed -n 's/^PARMS\.BB:[0-9]* (\(.*\)\/PARMS\.BB): .*/\1/p' "$scratch/raw" | head -n 1)
[ -n "$copy" ] || { echo "README: the second --check block names no PARMS.BB path"; exit 1; }
# The paths as sed patterns: every character that sed could take for more stands for itself.
quote() { printf '%s\n' "$1" | sed 's/[][\.*^$/]/\\&/g'; }
normalised <"$scratch/raw" | sed "s/$(quote "$copy")/BBS/g" >"$scratch/shown"
(cd "$scratch/BB" && "$binary" --check) | normalised |
  sed "s/$(quote "$scratch/BB")/BBS/g" >"$scratch/printed" || true
compare "the --check example of the changed copy" "$scratch/shown" "$scratch/printed"

# 3. The dry run over a fresh copy.
cp -R "$examples/bbs" "$scratch/dry"
block 1 'kolpar -n' | normalised >"$scratch/shown"
[ -s "$scratch/shown" ] || { echo "README: no block that runs kolpar -n"; exit 1; }
(cd "$scratch/dry" && "$binary" -n) | normalised >"$scratch/printed" || true
compare "the -n example" "$scratch/shown" "$scratch/printed"

# 4. The status line of the sample run: the last line of the screen that a run over a fresh copy
# prints when its output is not a terminal; and what it writes on standard error, the one
# request it leaves unanswered, which the README shows in a line of its own words.
cp -R "$examples/bbs" "$scratch/run"
grep '^    SRV>:Kolpar ran at (' "$readme" | sed 's/^    //' | normalised >"$scratch/shown"
[ "$(wc -l <"$scratch/shown")" -eq 1 ] || { echo "README: not one status line shown"; exit 1; }
(cd "$scratch/run" && "$binary" </dev/null 2>"$scratch/errors") | tail -n 1 | normalised \
  >"$scratch/printed"
compare "the sample run's status line" "$scratch/shown" "$scratch/printed"
grep -o '`Kolpar: message [0-9]* from [^`]* not answered: [^`]*`' "$readme" | head -n 1 |
  tr -d '`' >"$scratch/shown"
[ -s "$scratch/shown" ] || { echo "README: the sample run's warning is not shown"; exit 1; }
compare "the sample run's standard error" "$scratch/shown" "$scratch/errors"

exit $status
