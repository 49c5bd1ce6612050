#!/usr/bin/env bash
# The two Debian packages as dpkg and lintian see them: their names, versions and dependencies (no
# Qt for listora-cli, listora-cli of the same version for listora), their files (compressed manual
# pages, stripped programs, the copyright file and changelog of each), no error from lintian, and
# both installed together into a scratch root, where the programs start.
#
#   check_packages.sh LISTORA-CLI.deb LISTORA.deb
set -euo pipefail
if [ "$#" -ne 2 ]; then
  echo "usage: check_packages.sh LISTORA-CLI.deb LISTORA.deb" >&2
  exit 2
fi
cli_deb="$1"
gui_deb="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in dpkg-deb lintian file readelf; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done

for deb in "$cli_deb" "$gui_deb"; do
  [ -s "$deb" ] || fail "no package at $deb"
  dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb cannot read $deb"
done

# The control fields.
field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$cli_deb" Package)" = listora-cli ] || fail "$cli_deb is not the package listora-cli"
[ "$(field "$gui_deb" Package)" = listora ] || fail "$gui_deb is not the package listora"
version="$(field "$cli_deb" Version)"
[ "$(field "$gui_deb" Version)" = "$version" ] || fail "the packages' versions differ"
for deb in "$cli_deb" "$gui_deb"; do
  for name in Section Priority Maintainer Homepage Architecture; do
    [ -n "$(field "$deb" "$name")" ] || fail "$(basename "$deb") has no $name"
  done
  # A synopsis and a long description after it.
  [ "$(field "$deb" Description | wc -l)" -ge 3 ] ||
    fail "$(basename "$deb") has no long description"
done

cli_depends="$(field "$cli_deb" Depends)"
gui_depends="$(field "$gui_deb" Depends)"
case "$cli_depends" in *libqt6*|*qt6-*) fail "listora-cli depends on Qt: $cli_depends" ;; esac
# What dpkg-shlibdeps finds for each program, and what the program needs beside its libraries.
for dep in libc6 libcurl4 libgmime-3.0-0 libsodium23 ca-certificates; do
  grep -q "\b$dep\b" <<<"$cli_depends" || fail "listora-cli does not depend on $dep: $cli_depends"
done
grep -qF "listora-cli (= $version)" <<<"$gui_depends" ||
  fail "listora does not depend on listora-cli (= $version): $gui_depends"
grep -q '\blibqt6widgets6\b' <<<"$gui_depends" ||
  fail "listora does not depend on libqt6widgets6: $gui_depends"
grep -q '\bspamassassin\b' <<<"$(field "$cli_deb" Recommends)" ||
  fail "listora-cli does not recommend spamassassin"

# The files of each package, and none in both.
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
files "$cli_deb" >"$work/cli.files"
files "$gui_deb" >"$work/gui.files"
for f in ./usr/bin/listora-cli ./usr/share/man/man1/listora-cli.1.gz \
         ./usr/share/bash-completion/completions/listora-cli ./usr/share/listora/listora.php \
         ./usr/lib/systemd/user/listora-due.service ./usr/lib/systemd/user/listora-due.timer \
         ./usr/share/doc/listora-cli/copyright ./usr/share/doc/listora-cli/changelog.Debian.gz; do
  grep -qx -- "$f" "$work/cli.files" || fail "listora-cli lacks ${f#.}"
done
for f in ./usr/bin/mlx2 ./usr/share/man/man1/mlx2.1.gz \
         ./usr/share/applications/example.corvane.Listora.desktop \
         ./usr/share/metainfo/example.corvane.Listora.metainfo.xml \
         ./usr/share/icons/hicolor/256x256/apps/example.corvane.Listora.png \
         ./usr/share/doc/listora/copyright ./usr/share/doc/listora/changelog.Debian.gz; do
  grep -qx -- "$f" "$work/gui.files" || fail "listora lacks ${f#.}"
done
both="$(comm -12 "$work/cli.files" "$work/gui.files")"
[ -z "$both" ] || fail "files in both packages: $both"
outside="$(cat "$work/cli.files" "$work/gui.files" | grep -v '^\./usr/' || true)"
[ -z "$outside" ] || fail "files outside /usr: $outside"
plain_man="$(cat "$work/cli.files" "$work/gui.files" | grep '/man/' | grep -v '\.gz$' || true)"
[ -z "$plain_man" ] || fail "manual pages not compressed: $plain_man"

# Unpacked: the copyright files in Debian's machine-readable format, the changelogs and manual pages
# valid gzip, the programs stripped and listora-cli linked without Qt.
dpkg-deb -x "$cli_deb" "$work/cli"
dpkg-deb -x "$gui_deb" "$work/gui"
for pkg in cli:listora-cli gui:listora; do
  dir="$work/${pkg%%:*}"
  name="${pkg#*:}"
  copyright="$dir/usr/share/doc/$name/copyright"
  head -n 1 "$copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$name's copyright file is not in the machine-readable format"
  grep -q '^Files: \*$' "$copyright" || fail "$name's copyright file has no Files: * paragraph"
  grep -q '^License: ' "$copyright" || fail "$name's copyright file names no license"
  changelog="$(zcat "$dir/usr/share/doc/$name/changelog.Debian.gz")" ||
    fail "$name's changelog is no gzip file"
  grep -qF "($version)" <<<"${changelog%%$'\n'*}" ||
    fail "$name's changelog does not begin with $version"
done
for page in cli/usr/share/man/man1/listora-cli.1.gz gui/usr/share/man/man1/mlx2.1.gz; do
  text="$(zcat "$work/$page")" || fail "${page##*/} is no gzip file"
  grep -q '^\.TH ' <<<"$text" || fail "${page##*/} has no .TH line"
done
for program in "$work/cli/usr/bin/listora-cli" "$work/gui/usr/bin/mlx2"; do
  file -b "$program" | grep -q 'ELF.*, stripped' || fail "$(basename "$program") is not stripped"
  sections="$(readelf -SW "$program")"
  ! grep -qE '\.symtab|\.debug_' <<<"$sections" ||
    fail "$(basename "$program") keeps symbols or debug data"
done
needed="$(readelf -dW "$work/cli/usr/bin/listora-cli")"
! grep -qi 'NEEDED.*qt' <<<"$needed" || fail "listora-cli is linked against Qt"

# Debian's own checks: warnings are shown, an error fails.
for deb in "$cli_deb" "$gui_deb"; do
  lintian --no-cfg "$deb" >"$work/lintian.out" 2>&1 || true
  grep -v 'running with root privileges' "$work/lintian.out" >"$work/lintian.log" || true
  if [ -s "$work/lintian.log" ]; then
    echo "lintian $(basename "$deb"):"
    sed 's/^/  /' "$work/lintian.log"
  fi
  ! grep -q '^E: ' "$work/lintian.log" || fail "lintian reports errors on $(basename "$deb")"
done

# Both installed together into a scratch root (their files side by side, and listora's dependency
# on listora-cli met); the libraries come from this machine. Then the programs start.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless \
  -i "$cli_deb" "$gui_deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg -i into a scratch root"; }
for name in listora-cli listora; do
  status="$(dpkg --root="$root" -s "$name")" || fail "dpkg does not know $name"
  grep -qx 'Status: install ok installed' <<<"$status" || fail "$name is not installed"
done
said="$("$root/usr/bin/listora-cli" --version)" || fail "the installed listora-cli does not start"
grep -qF "${version%-*}" <<<"$said" ||
  fail "the installed listora-cli says $said, not ${version%-*}"
said="$("$root/usr/bin/mlx2" --help)" || fail "the installed mlx2 does not start"
grep -q '^Usage: mlx2' <<<"$said" || fail "the installed mlx2 gives no usage"
echo "packages $(basename "$cli_deb") and $(basename "$gui_deb"): fine"
