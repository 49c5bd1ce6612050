#!/usr/bin/env bash
# The install as a Debian user meets it: `cmake --install` into a DESTDIR puts every file in its
# usual place, the desktop entry and the AppStream metadata pass Debian's validators, the manual
# page and the shell completion work, and `cpack -G DEB` makes the two packages listora-cli and
# listora, which tests/package/check_packages.sh checks.
#
#   install_test.sh BUILD-DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.log"
root="$work/root/usr"
for f in bin/mlx2 bin/listora-cli share/man/man1/listora-cli.1.gz share/man/man1/mlx2.1.gz \
         share/bash-completion/completions/listora-cli \
         share/applications/example.corvane.Listora.desktop \
         share/metainfo/example.corvane.Listora.metainfo.xml \
         share/icons/hicolor/48x48/apps/example.corvane.Listora.png \
         share/icons/hicolor/256x256/apps/example.corvane.Listora.png \
         share/listora/listora.php lib/systemd/user/listora-due.service lib/systemd/user/listora-due.timer; do
  [ -s "$root/$f" ] || fail "the install lacks /usr/$f"
done
[ -x "$root/bin/listora-cli" ] || fail "listora-cli is not executable"

desktop-file-validate "$root/share/applications/example.corvane.Listora.desktop" || fail "desktop-file-validate"
# The timer's service runs the installed program's 'due'.
grep -qx 'ExecStart=listora-cli --quiet due' "$root/lib/systemd/user/listora-due.service" ||
  fail "listora-due.service does not run listora-cli --quiet due"
appstreamcli validate --no-net "$root/share/metainfo/example.corvane.Listora.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log" >&2; fail "appstreamcli validate"; }
# The icon is a real 256 x 256 PNG.
magic="$(head -c 24 "$root/share/icons/hicolor/256x256/apps/example.corvane.Listora.png" | od -An -tx1 | tr -d ' \n')"
[ "$magic" = 89504e470d0a1a0a0000000d494844520000010000000100 ] || fail "the icon is no 256 x 256 PNG: $magic"

# The manual page holds every command's help.
man="$work/listora-cli.1"
zcat "$root/share/man/man1/listora-cli.1.gz" >"$man"
grep -q '^\.TH LISTORA-CLI "1"' "$man" || fail "the manual page has no .TH line"
# (troff writes a hyphen as \-)
for word in preflight bounces "servers show" "profile show" 'password\-stdin' 'LISTORA_SMTP_PASSWORD' \
            '.SH "EXIT STATUS"' '.SH ENVIRONMENT' '.SH FILES'; do
  grep -qF -- "$word" "$man" || fail "the manual page does not mention $word"
done

# The completion offers the command words and the options of a command.
complete_words() {
  PATH="$root/bin:$PATH" LISTORA_DATA_DIR="$work/data" bash -c '
    source "$0"
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _listora_cli
    printf "%s\n" "${COMPREPLY[@]}"' "$root/share/bash-completion/completions/listora-cli" "$@"
}
mkdir -p "$work/data"
[ "$(complete_words listora-cli prof | sort | tr '\n' ' ')" = "profile profiles " ] || fail "completion of 'prof'"
[ "$(complete_words listora-cli profile s | tr '\n' ' ')" = "show " ] || fail "completion of 'profile s'"
complete_words listora-cli send Shop --li | grep -qx -- "--list-unsubscribe" || fail "completion of send's options"
# After a command's name the profile IDs of the data folder typed; after the ID nothing.
PATH="$root/bin:$PATH" listora-cli --data-dir "$work/data" profile add Shop --login l --password-stdin \
  --url https://example.org/s.php <<<"pw" >/dev/null 2>&1 || fail "profile add"
[ "$(complete_words listora-cli --data-dir "$work/data" send "")" = Shop ] || fail "completion of a profile ID"
[ -z "$(complete_words listora-cli --data-dir "$work/data" seal Shop "")" ] || fail "completion after the ID"

# The packages, made from this build: their fields, files and lintian's verdict.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
bash "$(dirname "$0")/../package/check_packages.sh" "$work"/listora-cli_*.deb "$work"/listora_*.deb ||
  fail "the packages"
echo "install, validators, manual page, completion and packages: fine"
