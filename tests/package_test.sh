#!/usr/bin/env bash
# CPack makes a .deb and a .tar.gz from the install rules: the .deb is vantorel-vt, names its
# maintainer, its libraries and its conflict with Debian's own vt, both hold exactly vt's files,
# the packaged vt runs, and dpkg installs and removes the .deb cleanly. dpkg works on a private
# package database and root folder, so the test never touches the machine's own /usr.
# Usage: package_test.sh CPACK BUILD_DIR SOURCE_DIR
set -uo pipefail
cpack=$1 build=$(cd "$2" && pwd) source=$(cd "$3" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# shellcheck source=tests/shell_support.sh
source "$source/tests/shell_support.sh"

command -v dpkg-deb >/dev/null || {
  echo "dpkg-deb is missing: skipped"
  exit 77
}

(cd "$work" && "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  exit 1
}
deb=$(echo "$work"/out/vantorel-vt_*.deb)
tgz=$(echo "$work"/out/vantorel-vt-*.tar.gz)
[[ -f $deb ]] || { cat "$work/cpack.log"; echo "FAIL no .deb made"; exit 1; }
[[ -f $tgz ]] || { cat "$work/cpack.log"; echo "FAIL no .tar.gz made"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == vantorel-vt ]] || fail "Package is '$(field Package)'"
[[ $(field Conflicts) == vt ]] || fail "Conflicts is '$(field Conflicts)'"
# Replaces would let dpkg remove the user's other vt without asking.
[[ -z $(field Replaces) ]] || fail "Replaces is '$(field Replaces)'"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Version) ]] || fail "no Version"
[[ $(field Description) == *Vantorel* ]] || fail "Description: '$(field Description)'"
depends=$(field Depends)
[[ $depends == *libc6* ]] || fail "Depends lacks libc6: '$depends'"
# vt links the C++ runtime in, so the C library is its only shared dependency.
[[ $depends != *libstdc++6* ]] || fail "Depends names libstdc++6, which vt links in: '$depends'"

expected='./usr/bin/vt
./usr/share/bash-completion/completions/vt
./usr/share/doc/vantorel-vt/agents.md
./usr/share/doc/vantorel-vt/changelog.gz
./usr/share/doc/vantorel-vt/copyright
./usr/share/fish/vendor_completions.d/vt.fish
./usr/share/man/man1/vt.1.gz
./usr/share/zsh/vendor-completions/_vt'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[[ $files == "$expected" ]] || fail "the .deb holds:
$files"

root=$work/root
dpkg-deb -x "$deb" "$root"
gzip -dc "$root/usr/share/man/man1/vt.1.gz" | cmp -s - "$source/doc/vt.1" ||
  fail "the .deb's manual page differs"
cmp -s "$root/usr/share/doc/vantorel-vt/agents.md" "$source/docs/agents.md" ||
  fail "the .deb's agents.md differs from docs/agents.md"
# The agent kit's host snippets, read by real parsers and run with the packaged vt as a host
# runs a server: a cleared environment plus the snippet's env alone.
if command -v python3 >/dev/null && python3 -c 'import tomllib' 2>/dev/null; then
  python3 "$source/tests/agents_snippets_test.py" "$root/usr/share/doc/vantorel-vt/agents.md" \
    "$root/usr/bin/vt" >"$work/snippets.log" 2>&1 || fail "host snippets: $(cat "$work/snippets.log")"
else
  fail "python3 with tomllib (3.11) is missing, which reads the host snippets"
fi

# Debian's own checker finds nothing to say at its error and warning levels.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
    fail "lintian: $(grep -v 'running with root' "$work/lintian.log")"
else
  fail "lintian is missing (scripts/deps installs it)"
fi
out=$(relay_through_fake_app "$root/usr/bin/vt" "$work")
status=$?
[[ $status -eq 0 ]] || fail "the packaged vt ended with status $status"
[[ $out == *'"method":"vantorel/client"'*'"name":"shell-test"'* ]] ||
  fail "the packaged vt did not relay the app's line: '$out'"

# dpkg -i and dpkg -r on a private database that starts as a copy of the machine's, less any
# vt package, so that Depends is checked against what this machine really has.
admin=$work/dpkg inst=$work/inst
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$inst"
awk -v RS= -v ORS='\n\n' '!/^Package: vt\n/' "${DPKG_ADMINDIR:-/var/lib/dpkg}/status" \
  >"$admin/status"
touch "$admin/available"
run_dpkg() {
  local force=()
  [[ $(id -u) -eq 0 ]] || force=(--force-not-root)
  # dpkg looks for ldconfig and friends in sbin; its action log stays private too. Slimmed
  # systems (container images) tell dpkg to leave out manual pages: take every file here.
  PATH=$PATH:/usr/sbin:/sbin dpkg --admindir="$admin" --instdir="$inst" \
    --log="$work/dpkg-actions.log" --path-include='*' "${force[@]}" "$@" >"$work/dpkg.log" 2>&1
}
# The private database lists the machine's packages without their file lists, which dpkg warns
# about once per package: leave those lines out of what a failure shows.
dpkg_log() { grep -v "^dpkg: warning: files list file for package" "$work/dpkg.log"; }
installed() { dpkg-query --admindir="$admin" -W -f='${Status}' "$1" 2>/dev/null; }
left_in_inst() { (cd "$inst" && find . ! -type d | sort); }

# A stand-in for Debian's vt, which ships its own /usr/bin/vt: ours must refuse to go on top.
other=$work/other-vt
mkdir -p "$other/DEBIAN" "$other/usr/bin"
printf '#!/bin/sh\necho other vt\n' >"$other/usr/bin/vt"
chmod 755 "$other/usr/bin/vt"
cat >"$other/DEBIAN/control" <<'EOF'
Package: vt
Version: 99.0-1
Architecture: all
Maintainer: test <test@example.invalid>
Description: another program called vt
EOF
dpkg-deb --root-owner-group --build "$other" "$work/other-vt.deb" >/dev/null 2>&1 ||
  fail "could not build the stand-in vt package"
run_dpkg -i "$work/other-vt.deb" || fail "the stand-in vt did not install: $(dpkg_log)"
if run_dpkg -i "$deb"; then
  fail "dpkg installed the package on top of another vt"
else
  grep -q 'conflict' "$work/dpkg.log" ||
    fail "dpkg refused for another reason: $(dpkg_log)"
fi
grep -qs 'other vt' "$inst/usr/bin/vt" || fail "the other vt's file was changed"
[[ $(installed vt) == "install ok installed" ]] || fail "the other vt is no longer installed"
run_dpkg -r vt || fail "the stand-in vt did not remove: $(dpkg_log)"

# Without it: installs, runs, and leaves nothing behind when removed.
if run_dpkg -i "$deb"; then
  [[ $(installed vantorel-vt) == "install ok installed" ]] ||
    fail "after dpkg -i, vantorel-vt is '$(installed vantorel-vt)'"
  placed=$(left_in_inst)
  listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
  [[ $placed == "$listed" ]] || fail "dpkg -i placed:
$placed"
  out=$(relay_through_fake_app "$inst/usr/bin/vt" "$work")
  status=$?
  [[ $status -eq 0 && $out == *'"name":"shell-test"'* ]] ||
    fail "the vt that dpkg installed ended with status $status: '$out'"
  if run_dpkg -r vantorel-vt; then
    [[ $(installed vantorel-vt) != install* ]] ||
      fail "after dpkg -r, vantorel-vt is '$(installed vantorel-vt)'"
    left=$(left_in_inst)
    [[ -z $left ]] || fail "dpkg -r left files behind:
$left"
  else
    fail "dpkg -r failed: $(dpkg_log)"
  fi
else
  fail "dpkg -i failed: $(dpkg_log)"
fi

top=$(basename "$tgz" .tar.gz)
[[ $top == vantorel-vt-* ]] || fail "the .tar.gz is named $top"
files=$(tar -tzf "$tgz" | grep -v '/$' | sort)
expected="$top/bin/vt
$top/share/bash-completion/completions/vt
$top/share/doc/vantorel-vt/agents.md
$top/share/doc/vantorel-vt/changelog.gz
$top/share/doc/vantorel-vt/copyright
$top/share/fish/vendor_completions.d/vt.fish
$top/share/man/man1/vt.1.gz
$top/share/zsh/site-functions/_vt"
[[ $files == "$expected" ]] || fail "the .tar.gz holds:
$files"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "packages: $(basename "$deb") and $(basename "$tgz") as expected"
