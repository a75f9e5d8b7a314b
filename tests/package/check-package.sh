#!/usr/bin/env bash
# Builds the Debian package (make package) and checks what it holds:
#   - the desktop entry, the AppStream metadata and the manual page pass their own validators,
#     and the entry's program and icon are in the package;
#   - the packed program runs and names the project's version;
#   - the package holds exactly the files `cmake --install` puts in place, and no other program
#     (no test binary, no benchmark), stripped;
#   - its control fields name the package, version and architecture, and its dependencies hold
#     both the libraries found by dpkg-shlibdeps and the programs Corvel runs.
# Every check runs; the script ends non-zero when any of them failed.
#
#   tests/package/check-package.sh          BUILD=<build folder> (default: build)
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build_arg=${BUILD:-build}
case "$build_arg" in
  /*) build=$build_arg ;;
  *) build=$repo/$build_arg ;;
esac

failures=0
fail() {
  echo "check-package: FAIL: $*" >&2
  failures=$((failures + 1))
}
die() {
  echo "check-package: $*" >&2
  exit 1
}
pass() { echo "check-package: ok: $*"; }

for tool in cmake cpack dpkg dpkg-deb desktop-file-validate appstreamcli man gzip file timeout; do
  command -v "$tool" >/dev/null || die "$tool is missing; \`make test-deps\` installs what the tests need"
done

# The version the package and the program must carry is the project's own.
version=$(sed -n 's/^project(corvel VERSION \([0-9][0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ -n "$version" ] || die "cannot read the project's version from CMakeLists.txt"
arch=$(dpkg --print-architecture)
deb=$build/corvel_${version}_${arch}.deb

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A package left by an earlier run must not pass for this one.
rm -f "$deb"
make -C "$repo" package BUILD="$build" || die "make package failed"
[ -f "$deb" ] || die "make package did not write $deb"

root=$work/package
dpkg -x "$deb" "$root" || die "dpkg -x cannot unpack $deb"

# ---- Control fields -------------------------------------------------------------------------

for field in Package:corvel "Version:$version" "Architecture:$arch"; do
  name=${field%%:*}
  want=${field#*:}
  got=$(dpkg-deb -f "$deb" "$name")
  if [ "$got" = "$want" ]; then
    pass "$name is $want"
  else
    fail "$name is '$got', not '$want'"
  fi
done

# The names of the Depends field, without versions, architecture qualifiers or alternatives' bars.
depends=$(dpkg-deb -f "$deb" Depends)
depends_names=$(printf '%s\n' "$depends" | tr ',|' '\n' | sed 's/(.*)//; s/:.*//; s/[[:space:]]//g' | sed '/^$/d')
for needed in lsof libwebkit2gtk-4.1-0; do
  if printf '%s\n' "$depends_names" | grep -qxF "$needed"; then
    pass "Depends holds $needed"
  else
    fail "Depends lacks $needed: $depends"
  fi
done

# ---- What the package holds -----------------------------------------------------------------

# Every file dpkg -c lists (directories left out), relative to the root.
dpkg -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort >"$work/packaged.txt"

stage=$work/stage
if DESTDIR=$stage cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  # The manifest names the installed files with the staging folder in front.
  awk -v stage="$stage" 'index($0, stage) == 1 { $0 = substr($0, length(stage) + 1) } { sub(/^\//, ""); print }' \
    "$build/install_manifest.txt" | sed '/^$/d' | sort >"$work/installed.txt"
  if diff -u "$work/installed.txt" "$work/packaged.txt" >"$work/files.diff"; then
    pass "the package holds the $(wc -l <"$work/installed.txt") files cmake --install puts in place"
  else
    fail "the package's files differ from cmake --install's (- installed only, + packaged only):"
    cat "$work/files.diff" >&2
  fi
else
  fail "cmake --install into a staging folder failed:"
  cat "$work/install.log" >&2
fi

# The programs are the command (usr/bin/corvel), the window it hands over to and the watcher that
# outlives it; all stripped.
programs=(usr/bin/corvel usr/libexec/corvel/corvel-window usr/libexec/corvel/corvel-watch)
others=0
while read -r path; do
  kind=$(file -b "$root/$path")
  case "$kind" in
    ELF*)
      if [[ " ${programs[*]} " != *" $path "* ]]; then
        fail "$path is a program of its own; only ${programs[*]} belong in the package"
        others=$((others + 1))
      elif [[ "$kind" == *"not stripped"* ]]; then
        fail "$path is not stripped"
      else
        pass "$path is stripped"
      fi
      ;;
  esac
done <"$work/packaged.txt"
for program in "${programs[@]}"; do
  grep -qxF "$program" "$work/packaged.txt" || fail "the package holds no $program"
done
[ "$others" -eq 0 ] && pass "${programs[*]} are the package's only programs"
# The command line and --serve must not load the window's libraries.
if readelf -d "$root/usr/bin/corvel" 2>/dev/null | grep -q 'NEEDED.*\(webkit\|gtk\)'; then
  fail "usr/bin/corvel links the window's libraries"
else
  pass "usr/bin/corvel links neither GTK nor WebKit"
fi
if grep -qxF usr/share/bash-completion/completions/corvel "$work/packaged.txt"; then
  pass "the bash completion is in usr/share/bash-completion/completions/corvel"
else
  fail "the package holds no usr/share/bash-completion/completions/corvel"
fi

# ---- The program ----------------------------------------------------------------------------

# Away from any display and from the user's store: --version must answer without opening either.
said=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  timeout 20 "$root/usr/bin/corvel" --version 2>"$work/version.err")
status=$?
if [ "$status" -eq 0 ] && [ "$said" = "corvel $version" ]; then
  pass "corvel --version says '$said'"
else
  fail "corvel --version exited $status saying '$said' (wanted 'corvel $version'): $(cat "$work/version.err")"
fi

# A window start goes from the installed command to the installed window: with a display that
# cannot be opened, it is the window that says so.
mkdir -m 700 -p "$work/runtime"
said=$(env -u WAYLAND_DISPLAY DISPLAY=:98765 HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  XDG_RUNTIME_DIR="$work/runtime" timeout 20 "$root/usr/bin/corvel" 2>&1)
if [[ "$said" == *":98765"* && "$said" != *"cannot start the window"* ]]; then
  pass "corvel hands a window start to the packaged window"
else
  fail "a window start did not reach the packaged window: $said"
fi

# ---- The desktop entry ----------------------------------------------------------------------

entry=$root/usr/share/applications/dev.corvel.corvel.desktop
if [ -f "$entry" ]; then
  if out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ]; then
    pass "desktop-file-validate finds nothing in the desktop entry"
  else
    fail "desktop-file-validate on the desktop entry: $out"
  fi
  # The program and icon it names must come with the package.
  exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  if [ -n "$exec_program" ] && [ -x "$root/usr/bin/$exec_program" ]; then
    pass "Exec=$exec_program is in usr/bin"
  else
    fail "Exec='$exec_program' is not a program in usr/bin"
  fi
  icon=$(sed -n 's/^Icon=//p' "$entry")
  if [ -n "$icon" ] && compgen -G "$root/usr/share/icons/hicolor/*/apps/$icon.png" >/dev/null &&
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ]; then
    pass "Icon=$icon is in the hicolor theme, drawn and scalable"
  else
    fail "Icon='$icon' lacks its PNG or SVG files under usr/share/icons/hicolor"
  fi
else
  fail "the package holds no usr/share/applications/dev.corvel.corvel.desktop"
fi

# Each fixed-size icon is as large as the folder it sits in says.
for png in "$root"/usr/share/icons/hicolor/*x*/apps/*.png; do
  [ -e "$png" ] || { fail "the package holds no hicolor PNG icons"; break; }
  folder=$(basename "$(dirname "$(dirname "$png")")")
  size=$(file -b "$png" | sed -n 's/^PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1x\2/p')
  [ "$size" = "$folder" ] || fail "${png#"$root"/} is ${size:-not a PNG}, not $folder"
done

# ---- The AppStream metadata -----------------------------------------------------------------

metainfo=$root/usr/share/metainfo/dev.corvel.corvel.metainfo.xml
if [ -f "$metainfo" ]; then
  if out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1); then
    pass "appstreamcli validate passes the metadata"
  else
    fail "appstreamcli validate on the metadata: $out"
  fi
  # Across the installed tree: the launchable names a desktop entry that is there.
  if out=$(appstreamcli validate-tree --no-net --no-color "$root/usr" 2>&1); then
    pass "appstreamcli validate-tree passes the installed tree"
  else
    fail "appstreamcli validate-tree on the installed tree: $out"
  fi
else
  fail "the package holds no usr/share/metainfo/dev.corvel.corvel.metainfo.xml"
fi

# ---- The manual page ------------------------------------------------------------------------

page=$root/usr/share/man/man1/corvel.1.gz
if [ -f "$page" ] && gzip -t "$page" 2>/dev/null; then
  # groff's and man's warnings go to standard error; any of them fails the page.
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -eq 0 ] && [ -z "$warnings" ]; then
    pass "the manual page renders without warnings"
  else
    fail "the manual page renders with status $status and warnings: $warnings"
  fi
else
  fail "the package holds no gzip-compressed usr/share/man/man1/corvel.1.gz"
fi

if [ "$failures" -gt 0 ]; then
  echo "check-package: $failures check(s) failed for $deb" >&2
  exit 1
fi
echo "check-package: $deb passed every check"
