#!/bin/sh
# Runs the command of the crontab line in examples/crontab as cron does (with /bin/sh, both
# standard output and standard error caught as the mail), on a copy of the sample BBS, with the
# built kolpar in place of /usr/local/bin/kolpar and a logger of the test's own on PATH that
# writes what it is given into a file. Checks what goes where: the screen into the log alone,
# standard error into the log at priority warning and into the mail; a run that answers nothing
# mails nothing; a run that finds another one working mails its line. Checks too that the files
# a run creates come out writable for the group under cron's umask 022.
# Usage: crontab_test.sh KOLPAR-BINARY EXAMPLES-DIR
set -eu
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") examples=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolpar-cron-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

lines=$(grep -v -e '^#' -e '^[[:space:]]*$' "$examples/crontab")
[ "$(printf '%s\n' "$lines" | wc -l)" -eq 1 ] || { echo "not one crontab line:"; echo "$lines"; exit 1; }
# The five time fields, then the command; an unescaped % would end the command there.
command=$(printf '%s\n' "$lines" | sed 's/^[[:space:]]*\([^[:space:]]\{1,\}[[:space:]]\{1,\}\)\{5\}//')
case $command in *%*) echo "the command holds a %, which cron makes a line end: $command"; exit 1 ;; esac
case $command in */usr/local/bin/kolpar*) ;; *) echo "no /usr/local/bin/kolpar in: $command"; exit 1 ;; esac
command=$(printf '%s\n' "$command" | sed -e "s|/usr/local/bin/kolpar|$binary|g" \
  -e "s|/srv/bbs|$scratch/srv/bbs|g")

mkdir -p "$scratch/srv/bbs" "$scratch/bin"
cp -R "$examples/bbs" "$scratch/srv/bbs/BB"
bbs=$scratch/srv/bbs/BB
log=$scratch/log
: >"$log"
cat >"$scratch/bin/logger" <<'LOGGER'
#!/bin/sh
# Stands in for logger -s -t TAG -p PRIORITY: each line read goes into $KOLPAR_TEST_LOG as
# "TAG PRIORITY: line" and, with -s, onto standard error.
tag=logger priority=user.notice copy=
while [ $# -gt 0 ]; do
  case $1 in
    -s) copy=1 ;;
    -t) tag=$2; shift ;;
    -p) priority=$2; shift ;;
    *) echo "logger: unexpected argument $1" >&2; exit 1 ;;
  esac
  shift
done
while IFS= read -r line; do
  printf '%s %s: %s\n' "$tag" "$priority" "$line" >>"$KOLPAR_TEST_LOG"
  if [ -n "$copy" ]; then printf '%s\n' "$line" >&2; fi
done
LOGGER
chmod +x "$scratch/bin/logger"

# run_cron: one run of the command as cron starts it; the mail is in $scratch/mail, the log's
# lines of this run in $scratch/run.log.
run_cron() {
  : >"$log"
  (umask 022 && cd / && PATH=$scratch/bin:/usr/bin:/bin KOLPAR_TEST_LOG=$log \
    "$@" /bin/sh -c "$command" >"$scratch/mail" 2>&1 </dev/null) || true
  cp "$log" "$scratch/run.log"
}
fail() {
  echo "$1"
  echo "-- mail:"; cat "$scratch/mail"
  echo "-- log:"; cat "$scratch/run.log"
  exit 1
}

# The first run answers the sample's requests. Whatever it writes on standard error is in the
# mail and in the log as a warning; its screen is in the log alone.
run_cron
grep -q '^kolpar user.info: SRV>:Kolpar ran at ([0-9:]*)  11 Queries processed$' "$scratch/run.log" ||
  fail "first run: no status line in the log"
grep -q 'Queries processed' "$scratch/mail" && fail "first run: the screen is in the mail"
while IFS= read -r line; do
  grep -qxF "kolpar user.warning: $line" "$scratch/run.log" || fail "first run: not logged: $line"
done <"$scratch/mail"
for file in WP/LAST.WPS WP/KOLPAR.LOG CONTINUE.OUT; do
  mode=$(stat -c %A "$bbs/$file")
  [ "$mode" = -rw-rw-r-- ] || fail "$file created $mode, not writable for the group"
done

# The second run has nothing to answer: a healthy run, which mails nothing.
run_cron
[ -s "$scratch/mail" ] && fail "second run: a mail"
grep -q '^kolpar user.info: SRV>:Kolpar ran at ([0-9:]*)  0 Queries processed$' "$scratch/run.log" ||
  fail "second run: no status line in the log"
grep -q 'user.warning' "$scratch/run.log" && fail "second run: a warning"

# Another run holds the BBS directory: the line that says so is mailed and logged as a warning.
# hold-lock takes a write lock on the lock file that the first run made, as a run holds it (a
# record lock conflicts with the run's own), keeps it open across the exec, and runs the rest.
[ -f "$bbs/KOLPAR.LCK" ] || fail "first run: no lock file KOLPAR.LCK"
cat >"$scratch/bin/hold-lock" <<'HOLD'
#!/usr/bin/perl
use Fcntl;
$^F = 255;
open(my $file, "+<", shift) or die "hold-lock: $!\n";
my $whole = pack("s s x4 q q i x4", F_WRLCK, SEEK_SET, 0, 0, 0);
fcntl($file, F_SETLK, $whole) or die "hold-lock: $!\n";
exec @ARGV or die "hold-lock: $!\n";
HOLD
chmod +x "$scratch/bin/hold-lock"
held="Kolpar: this directory ($bbs) is in use by Kolpar or kolpar-wp; try again later"
run_cron "$scratch/bin/hold-lock" "$bbs/KOLPAR.LCK"
[ "$(cat "$scratch/mail")" = "$held" ] || fail "held run: not the lock's line alone in the mail"
[ "$(cat "$scratch/run.log")" = "kolpar user.warning: $held" ] ||
  fail "held run: not the lock's line alone in the log"
exit 0
