#!/usr/bin/env bash
# Makes the Debian package of the build with cpack -G DEB into a scratch folder and checks it as
# dpkg sees it: the files that `dpkg-deb -c` lists (and no others), the fields of `dpkg-deb -I`
# with the dependencies dpkg-shlibdeps computed, stripped programs that run, gzip -9n pages, the
# examples naming /usr/bin; then lintian, where installed, must find no error. Exits 77 (skipped)
# without dpkg-deb or dpkg-shlibdeps.
# Usage: package_test.sh CPACK BUILD-DIR DEBIAN-VERSION
set -euo pipefail
cpack=$1 build=$2 version=$3
for tool in dpkg-deb dpkg-shlibdeps dpkg; do
  command -v "$tool" >/dev/null || { echo "$tool not installed"; exit 77; }
done
[ -x "$cpack" ] || { echo "no cpack at $cpack"; exit 77; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolpar-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
deb=$scratch/out/kolpar_${version}_${arch}.deb
[ -f "$deb" ] || { echo "no $(basename "$deb") made:"; ls "$scratch/out"; exit 1; }

status=0
fail() { echo "$*"; status=1; }

# Every file and folder of the package, by its path: exactly these.
dpkg-deb -c "$deb" >"$scratch/contents"
cat "$scratch/contents"
awk '{ print $6 }' "$scratch/contents" | sed -e 's|^\./||' -e 's|/$||' | sed -e '/^$/d' |
  LC_ALL=C sort >"$scratch/paths"
files=(usr/bin/kolpar usr/bin/kolpar-index usr/bin/kolpar-wp
  usr/share/bash-completion/completions/kolpar usr/share/bash-completion/completions/kolpar-wp
  usr/share/doc/kolpar/changelog.Debian.gz usr/share/doc/kolpar/copyright
  usr/share/doc/kolpar/examples/crontab usr/share/doc/kolpar/examples/systemd/kolpar.service
  usr/share/doc/kolpar/examples/systemd/kolpar.timer
  usr/share/doc/kolpar/examples/systemd/kolpar.path
  usr/share/man/man1/kolpar.1.gz usr/share/man/man1/kolpar-index.1.gz
  usr/share/man/man1/kolpar-wp.1.gz)
for path in "${files[@]}"; do
  grep -qx "$path" "$scratch/paths" || fail "missing: /$path"
done
# Beyond those, only folders and further systemd units.
while read -r path; do
  case " ${files[*]} " in *" $path "*) continue ;; esac
  case $path in usr/share/doc/kolpar/examples/systemd/*) continue ;; esac
  grep -q "^d.* \./$path/\$" "$scratch/contents" || fail "unexpected file: /$path"
done <"$scratch/paths"
# Owned by root, files rw-r--r-- but the programs rwxr-xr-x, folders rwxr-xr-x.
while read -r mode owner _ _ _ path; do
  case $path in
    */) want=drwxr-xr-x ;;
    ./usr/bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || fail "$path: mode $mode, expected $want"
  [ "$owner" = root/root ] || fail "$path: owner $owner"
done <"$scratch/contents"

# The control fields.
dpkg-deb -I "$deb" | tee "$scratch/info"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kolpar ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
for library in libc6 libstdc++6 libgcc-s1; do
  [[ ", $depends," == *", $library ("* ]] || fail "Depends lacks $library (>= ...): $depends"
done

# What the files hold.
dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
# md5sums names every file, with its sum.
dpkg-deb -e "$deb" "$scratch/control"
(cd "$root" && md5sum --quiet -c "$scratch/control/md5sums") || fail "md5sums do not match"
[ "$(wc -l <"$scratch/control/md5sums")" -eq "$(grep -c '^-' "$scratch/contents")" ] ||
  fail "md5sums does not name every file"
for program in kolpar kolpar-wp; do
  cmp -s "$(dirname "$0")/../completion/$program" \
    "$root/usr/share/bash-completion/completions/$program" || fail "completion of $program differs"
done
[ "$("$root/usr/bin/kolpar" --version)" = "Kolpar V${version%-*}" ] ||
  fail "kolpar --version: $("$root/usr/bin/kolpar" --version)"
if command -v readelf >/dev/null; then
  for program in kolpar kolpar-index kolpar-wp; do
    if readelf -S "$root/usr/bin/$program" | grep -q '\.symtab'; then
      fail "/usr/bin/$program not stripped"
    fi
  done
fi
# gzip -9n: no name (flag byte 0) and no time (bytes 4 to 7 zero) in the header.
for gz in "$root"/usr/share/man/man1/*.gz "$root/usr/share/doc/kolpar/changelog.Debian.gz"; do
  [ -f "$gz" ] || continue
  header=$(od -An -tx1 -N8 "$gz" | tr -d ' \n')
  [ "$header" = 1f8b080000000000 ] || fail "${gz#"$root"}: header $header, not gzip -n"
  gzip -t "$gz" || fail "${gz#"$root"}: not whole"
done
zcat "$root/usr/share/man/man1/kolpar.1.gz" | grep -q "Kolpar V${version%-*}" ||
  fail "kolpar.1 lacks the version"
first=$(zcat "$root/usr/share/doc/kolpar/changelog.Debian.gz" | head -n 1 || true)
[ "$first" = "kolpar ($version) unstable; urgency=medium" ] || fail "changelog begins: $first"
head -n 1 "$root/usr/share/doc/kolpar/copyright" | grep -q '^Format: .*copyright-format/1.0/$' ||
  fail "copyright is not in the machine-readable format"
if grep -rn '/usr/local/bin/kolpar' "$root/usr/share/doc/kolpar/examples"; then
  fail "an example names /usr/local/bin/kolpar"
fi
grep -q '[ =]/usr/bin/kolpar' "$root/usr/share/doc/kolpar/examples/crontab" ||
  fail "the crontab does not run /usr/bin/kolpar"
grep -q '^ExecStart=/usr/bin/kolpar' "$root/usr/share/doc/kolpar/examples/systemd/kolpar.service" ||
  fail "kolpar.service does not run /usr/bin/kolpar"
# bash-completion finds the packaged completion where it looks for a program's: in
# share/bash-completion/completions of each folder of XDG_DATA_DIRS (/usr/share among them).
loader=/usr/share/bash-completion/bash_completion
if [ -f "$loader" ]; then
  registered=$(XDG_DATA_DIRS=$root/usr/share BASH_COMPLETION_USER_DIR=$scratch/none bash -c '
    source "$1"
    load=__load_completion
    type -t $load >/dev/null || load=_comp_load  # its name from bash-completion 2.12 on
    $load kolpar && $load kolpar-wp && complete -p kolpar kolpar-wp' bash "$loader" 2>&1 || true)
  [ "$registered" = "complete -F _kolpar kolpar
complete -F _kolpar_wp kolpar-wp" ] || fail "bash-completion does not load the completion: $registered"
else
  echo "bash-completion not installed: its loading not tried"
fi

if command -v lintian >/dev/null; then
  echo "== lintian"
  lintian --display-info --fail-on error "$deb" || fail "lintian reports an error"
else
  echo "lintian not installed: not run"
fi
exit $status
