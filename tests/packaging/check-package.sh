#!/usr/bin/env bash
# check-package.sh BUILD_DIR EXPECTED_FILES VERSION BUILD_TYPE QT_MAJOR
# Makes the package from the build tree, unpacks it with dpkg-deb -x into a scratch root and
# checks it: file list, stripped binary and debug package, --version and --help without a
# display, desktop entry and metainfo validated, lintian without errors, and the installed
# program's message when the card maker's module is missing.
set -uo pipefail
build=$1 expected=$2 version=$3 buildtype=${4:-} qt=${5:-6}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb="$scratch/out/nordkey-format_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$scratch/out"; echo "FAIL: no $deb"; exit 1; }
root="$scratch/root"
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }

# Exactly the tool's files: nothing of the card lab, the tests or the build.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort >"$scratch/files"
diff -u "$expected" "$scratch/files" || fail "file list differs from $(basename "$expected")"

# Fields of the package.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
if [ "$qt" = 5 ]; then
  qtwidgets=libqt5widgets5 qttranslations=qttranslations5-l10n otherqt=libqt6
else
  qtwidgets=libqt6widgets6 qttranslations=qt6-translations-l10n otherqt=libqt5
fi
field Depends | grep -q "$otherqt" && fail "Depends names the other Qt: $(field Depends)"
# libssl3 holds libcrypto: requests and certificates of keys on the card.
for lib in $qtwidgets libpugixml1v5 libssl3 libc6; do
  field Depends | grep -q "$lib" || fail "Depends lacks $lib: $(field Depends)"
done
field Depends | grep -qi "benchmark" && fail "Depends names a test-only library: $(field Depends)"

bin="$root/usr/bin/nordkey-format"
window="$root/usr/lib/nordkey-format/libnordkey-format-window.so"
if readelf -S "$bin" | grep -q '\.debug_info'; then fail "binary not stripped"; fi
if readelf -S "$window" | grep -q '\.debug_info'; then fail "window library not stripped"; fi
# The program itself needs QtCore only; the window's Qt comes with its library.
needed=$(readelf -d "$bin" | grep NEEDED)
grep -E 'libQt[56](Gui|Widgets)' <<<"$needed" && fail "the program links a window library of Qt"
needed=$(readelf -d "$window" | grep NEEDED)
grep -qE "libQt${qt}Widgets" <<<"$needed" || fail "the window library does not link Qt Widgets"
case "$buildtype" in
RelWithDebInfo | Debug)
  ddeb="$scratch/out/nordkey-format-dbgsym_${version}_amd64.ddeb"
  if [ -f "$ddeb" ]; then
    # The program's and the window library's (grep reads to the end: no broken pipe).
    debugfiles=$(dpkg-deb -c "$ddeb" | grep -c '/usr/lib/debug/.build-id/.*\.debug$')
    [ "$debugfiles" -eq 2 ] || fail "ddeb holds $debugfiles debug files, not 2"
  else
    fail "no debug package $(basename "$ddeb")"
  fi
  ;;
esac

# No display at all, and Qt left to choose its platform.
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
out=$(nodisplay "$bin" --version 2>&1) || fail "--version exited $?: $out"
[ "$out" = "nordkey-format $version" ] || fail "--version printed '$out'"
out=$(nodisplay "$bin" --help 2>&1) || fail "--help exited $?"
grep -q -- "--version" <<<"$out" || fail "--help does not name --version: $out"
nodisplay "$bin" --help-all >/dev/null 2>&1 || fail "--help-all exited $?"
nodisplay "$bin" --no-such-option >/dev/null 2>&1
[ $? -eq 2 ] || fail "an unknown option does not exit 2"

desktop="$root/usr/share/applications/nordkey-format.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -q '^Keywords=' "$desktop" || fail "desktop entry has no Keywords"
# Every language with a catalogue, translated from it.
for ts in "$(dirname "$0")"/../../translations/nordkey-format_*.ts; do
  lang=$(basename "$ts" .ts)
  lang=${lang#nordkey-format_}
  for key in Name GenericName Comment Keywords; do
    grep -q "^$key\[$lang\]=." "$desktop" || fail "desktop entry has no $key[$lang]"
  done
done
grep -qxF 'Comment[de]=Kryptografische Chipkarten personalisieren und verwalten' "$desktop" ||
  fail "Comment[de] is not the catalogue's: $(grep '^Comment' "$desktop")"

# Qt's own German buttons, and a profile to start from, kept as the administrator's.
field Recommends | grep -q "$qttranslations" || fail "Recommends lacks $qttranslations: $(field Recommends)"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$scratch/conffiles" 2>/dev/null
grep -qxF /etc/Velmora/ppf/KorDefault.ppf "$scratch/conffiles" || fail "KorDefault.ppf is not a conffile"
# The installed README is for users of the package: no ./run, no pictures it lacks.
readme="$root/usr/share/doc/nordkey-format/README.md"
grep -n '\./run\|\.png' "$readme" && fail "the installed README names ./run or pictures"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.velmora.NordkeyFormat.metainfo.xml" ||
  fail "appstreamcli validate"

lintian --fail-on error --no-tag-display-limit "$deb" >"$scratch/lintian.log" 2>&1 || true
cat "$scratch/lintian.log"
grep -q '^E: ' "$scratch/lintian.log" && fail "lintian reports errors"

# The installed program lists its profile, the default one, on the package's own root.
mkdir -p "$scratch/home"
out=$(NORDKEY_ROOT="$root" HOME="$scratch/home" nodisplay "$bin" profiles 2>&1) ||
  fail "profiles exited $?: $out"
[ "$out" = "* KorDefault.ppf" ] || fail "profiles printed '$out'"

# The installed completion, loaded as bash-completion loads it, offers the installed
# program's subcommands and its profile.
completion="$root/usr/share/bash-completion/completions/nordkey-format"
offered=$(NORDKEY_ROOT="$root" HOME="$scratch/home" nodisplay bash -c '
  source "$1" && complete -p nordkey-format >/dev/null || exit 1
  COMP_WORDS=("$2" st); COMP_CWORD=1; _nordkey_format; echo "${COMPREPLY[*]}"
  COMP_WORDS=("$2" format --profile ""); COMP_CWORD=3; COMPREPLY=(); _nordkey_format
  echo "${COMPREPLY[*]}"' _ "$completion" "$bin") || fail "the completion does not load"
[ "$offered" = "$(printf 'status station\nKorDefault.ppf')" ] ||
  fail "the completion offered '$offered'"

# The installed program on a root without the module: the window starts and says why.
mkdir -p "$scratch/emptyroot" "$scratch/home"
NORDKEY_ROOT="$scratch/emptyroot" HOME="$scratch/home" QT_QPA_PLATFORM=offscreen \
  "$bin" 2>"$scratch/stderr" >/dev/null &
pid=$!
line="Card maker's module not found: $scratch/emptyroot/usr/lib/x64-velmora/libKORP11.so"
for _ in $(seq 1 60); do
  grep -qxF "$line" "$scratch/stderr" && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.25
done
grep -qxF "$line" "$scratch/stderr" || fail "stderr lacks '$line': $(cat "$scratch/stderr")"
kill -0 $pid 2>/dev/null || fail "the window did not keep running"
kill $pid 2>/dev/null
wait $pid 2>/dev/null

[ $failures -eq 0 ] && echo "package checked: $(basename "$deb")"
exit $((failures > 0))
