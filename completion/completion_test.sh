#!/usr/bin/env bash
# Sources the bash completion of kolpar and of kolpar-wp as bash-completion would, then asks it
# what it offers after each command line of a table, as bash does on Tab: COMP_WORDS split at
# blanks, the function that `complete` registered, COMPREPLY read back. kolpar-wp's callsigns
# come from the built kolpar-wp, on PATH as after an install, in a scratch BBS directory whose
# database the test fills with that program.
# Usage: completion_test.sh COMPLETION-DIR KOLPAR-WP PARMS.BB
set -euo pipefail
completions=$(realpath "$1") kolpar_wp=$(realpath "$2") parms=$(realpath "$3")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolpar-completion-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/bbs/WP" "$scratch/elsewhere"
ln -s "$kolpar_wp" "$scratch/bin/kolpar-wp"
cp "$parms" "$scratch/bbs/PARMS.BB"
export PATH=$scratch/bin:$PATH

for program in kolpar kolpar-wp; do
  # shellcheck source=/dev/null
  source "$completions/$program"
  complete -p "$program" >/dev/null || { echo "$program: no completion registered"; exit 1; }
done

cd "$scratch/bbs"
for call in Q1ABC Q1ABD Q2XYZ; do kolpar-wp add "$call" --name Kim 2>/dev/null; done
# Two entries of one callsign, offered once: a second in the file of Q2XYZ (digit, last letter).
printf 'C~Q2XYZ N~Other \r\n' >>WP/2Z.WP
[ "$(kolpar-wp list | wc -l)" -eq 4 ] || { echo "the fixture's database:"; kolpar-wp list; exit 1; }
touch import-me.txt

# What the completion offers for the line LINE, the word at its end being completed (an empty
# last word after a trailing blank); sorted, one a line.
offered() {
  local line=$1 function
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line COMP_POINT=${#line}
  function=$(complete -p "${COMP_WORDS[0]##*/}" | sed -e 's/.*-F \([^ ]*\) .*/\1/')
  COMPREPLY=()
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed -e '/^$/d' | LC_ALL=C sort
}

status=0
# Each case: the directory, the command line, and the words offered (blank-separated, sorted).
while IFS='|' read -r directory line expected; do
  [ -n "$line" ] || continue
  got=$(cd "$scratch/$directory" && offered "$line" | tr '\n' ' ' | sed -e 's/ $//')
  if [ "$got" != "$expected" ]; then
    echo "after \"$line\" in $directory: offered \"$got\", expected \"$expected\""
    status=1
  fi
done <<'CASES'
bbs|kolpar-wp |--help --version -V -h add export import list remove show
bbs|kolpar-wp s|show
bbs|kolpar-wp show |Q1ABC Q1ABD Q2XYZ
bbs|kolpar-wp show Q1|Q1ABC Q1ABD
bbs|kolpar-wp show q2|Q2XYZ
bbs|kolpar-wp remove Q|Q1ABC Q1ABD Q2XYZ
bbs|kolpar-wp show Q1ABC |
bbs|kolpar-wp list |
bbs|kolpar-wp add |
bbs|kolpar-wp add Q3NEW |--expires --home --last-on --location --name --zip
bbs|kolpar-wp add Q3NEW --l|--last-on --location
bbs|kolpar-wp add Q3NEW --name |
bbs|kolpar-wp add Q3NEW --name Kim --z|--zip
bbs|kolpar-wp import im|import-me.txt
bbs|kolpar-wp import -|-
elsewhere|kolpar-wp show |
bbs|kolpar |--check --dry-run --help --verbose --version -V -h -n -v
bbs|kolpar --d|--dry-run
bbs|kolpar -v |--dry-run -n
bbs|kolpar -n -v |
bbs|kolpar --check |
bbs|kolpar R500 |
CASES
# The program asked for callsigns is the one typed, by its path as well.
got=$(cd "$scratch/bbs" && offered "$scratch/bin/kolpar-wp show Q2" | tr '\n' ' ')
[ "$got" = "Q2XYZ " ] || { echo "by its path: offered \"$got\""; status=1; }
exit $status
