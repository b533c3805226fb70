#!/usr/bin/env bash
# Sources the bash completion of kolpar and of kolpar-wp as bash-completion would, then asks it
# what it offers after each command line of a table, as bash does on Tab: COMP_WORDS split at
# blanks, the function that `complete` registered, COMPREPLY read back. kolpar-wp's callsigns
# come from the built kolpar-wp, on PATH as after an install, in a scratch BBS directory whose
# database the test fills with that program. Then each program's --help is the measure: every
# command and option it lists is offered where the program takes it, and nowhere else.
# Usage: completion_test.sh COMPLETION-DIR KOLPAR-WP PARMS.BB KOLPAR
set -euo pipefail
completions=$(realpath "$1") kolpar_wp=$(realpath "$2") parms=$(realpath "$3")
kolpar=$(realpath "$4")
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
for call in Q1ABC Q1ABD Q2XYZ; do kolpar-wp add "$call" --name Kim >/dev/null; done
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
bbs|kolpar-wp |--help --version -V -h add expire export import learn list refile remove send-updates show stats
bbs|kolpar-wp s|send-updates show stats
bbs|kolpar-wp show |Q1ABC Q1ABD Q2XYZ
bbs|kolpar-wp show Q1|Q1ABC Q1ABD
bbs|kolpar-wp show q2|Q2XYZ
bbs|kolpar-wp remove Q|Q1ABC Q1ABD Q2XYZ
bbs|kolpar-wp show Q1ABC |
bbs|kolpar-wp list |--before --expired
bbs|kolpar-wp add |
bbs|kolpar-wp add Q3NEW |--dry-run --expires --home --last-on --location --name --zip -n
bbs|kolpar-wp add -|--dry-run -n
bbs|kolpar-wp add Q3NEW --zip 1 -n |--expires --home --last-on --location --name
bbs|kolpar-wp add Q3NEW --l|--last-on --location
bbs|kolpar-wp add Q3NEW --name |
bbs|kolpar-wp add Q3NEW --name Kim --z|--zip
bbs|kolpar-wp import im|import-me.txt
bbs|kolpar-wp import -|-
bbs|kolpar-wp import --|--dry-run
bbs|kolpar-wp import -n |- PARMS.BB WP import-me.txt
bbs|kolpar-wp import import-me.txt |
bbs|kolpar-wp remove -n Q1|Q1ABC Q1ABD
bbs|kolpar-wp remove Q1ABC |
bbs|kolpar-wp remove Q1ABC -|--dry-run -n
bbs|kolpar-wp list --|--before --expired
bbs|kolpar-wp export --expired |--before
bbs|kolpar-wp list --expired --before |
bbs|kolpar-wp expire |--before --dry-run -n
bbs|kolpar-wp expire --dry-run |--before
bbs|kolpar-wp stats |
bbs|kolpar-wp refile |--dry-run -n
bbs|kolpar-wp learn |--all --dry-run --verbose -n -v
bbs|kolpar-wp learn -v --all |--dry-run -n
bbs|kolpar-wp send-updates |--dry-run -n
bbs|kolpar-wp send-updates -n |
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

# The options a --help text names, one a line, sorted: words that begin with "-" and a letter,
# where a word begins (not "kolpar-wp" or "tab-separated").
options_of() {
  grep -oE '(^|[ [(,])--?[A-Za-z][A-Za-z-]*' | sed -e 's/^[ [(,]//' | LC_ALL=C sort -u
}
# The words a completion offers, as options_of gives them.
as_set() { tr ' ' '\n' | sed -e '/^$/d' | LC_ALL=C sort -u; }
# A set on one line, for a message.
in_line() { tr '\n' ' ' <<<"$1" | sed -e 's/ $//'; }

# kolpar: every option of its --help is offered first, and nothing else.
help_options=$("$kolpar" --help | options_of)
first=$(cd "$scratch/bbs" && offered "kolpar " | as_set)
if [ "$first" != "$help_options" ]; then
  echo "kolpar: --help names \"$(in_line "$help_options")\", the completion offers" \
    "\"$(in_line "$first")\""
  status=1
fi

# kolpar-wp: its commands are the first words of the lines of --help that begin with two blanks
# and a lower-case word; with the options that stand alone (--help, --version), they are what is
# offered first.
wp_help=$("$kolpar_wp" --help)
commands=$(sed -n -e 's/^  \([a-z][a-z-]*\)\( .*\)\{0,1\}$/\1/p' <<<"$wp_help" | LC_ALL=C sort -u)
wp_options=$(options_of <<<"$wp_help")
alone=$(for option in $wp_options; do
  if (cd "$scratch/bbs" && "$kolpar_wp" "$option" >/dev/null 2>&1); then echo "$option"; fi
done | LC_ALL=C sort -u)
first=$(cd "$scratch/bbs" && offered "kolpar-wp " | as_set)
expected=$(printf '%s\n' "$commands" "$alone" | as_set)
if [ "$first" != "$expected" ]; then
  echo "kolpar-wp: --help gives \"$(in_line "$expected")\" first, the completion offers" \
    "\"$(in_line "$first")\""
  status=1
fi

# True when kolpar-wp takes the option after the command (in a copy of the directory, since a
# command may change it): any status but 2, the one of a command line that is none. An option
# that takes a value is given one; one that goes with another is given that one too.
takes() {
  local command=$1 option=$2 status=0
  local -a head=("$command") tail=()
  case $command in
    add) head+=(Q3NEW) ;;
    remove | show) head+=(Q1ABC) ;;
    import) head+=(import-me.txt) ;;
  esac
  rm -rf "$scratch/copy" && cp -r "$scratch/bbs" "$scratch/copy"
  local err
  for _ in 1 2 3; do
    err=$(cd "$scratch/copy" && "$kolpar_wp" "${head[@]}" "$option" "${tail[@]}" 2>&1 >/dev/null) ||
      status=$?
    [ "$status" -eq 2 ] || return 0
    case $err in
      *"$option takes a "*) tail=(12-01-2026) ;;
      *" goes with "*) head+=("${err##* goes with }") && head[-1]=${head[-1]%% *} ;;
      *) return 1 ;;
    esac
    status=0
  done
  return 1
}

# Each command's options, offered after it (after its callsign or file, where it takes one).
for command in $commands; do
  case $command in
    add) line="kolpar-wp add Q3NEW -" ;;
    remove | show) line="kolpar-wp $command Q1ABC -" ;;
    import) line="kolpar-wp import import-me.txt -" ;;
    *) line="kolpar-wp $command -" ;;
  esac
  given=$(cd "$scratch/bbs" && offered "$line" | as_set)
  for option in $wp_options; do
    grep -qxF -- "$option" <<<"$given" && shown=yes || shown=no
    takes "$command" "$option" && taken=yes || taken=no
    if [ "$shown" != "$taken" ]; then
      echo "kolpar-wp $command $option: taken $taken, offered $shown"
      status=1
    fi
  done
  # Nothing is offered that --help does not name.
  for option in $given; do
    grep -qxF -- "$option" <<<"$wp_options" ||
      { echo "kolpar-wp $command: offers $option, which --help does not name"; status=1; }
  done
done
exit $status
