#!/usr/bin/env bash
# CPack makes a .deb and a .tar.gz from the install rules: the .deb names vt, its maintainer
# and its libraries, both hold exactly vt's files, and the packaged vt runs.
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
deb=$(echo "$work"/out/vt_*.deb)
tgz=$(echo "$work"/out/vt-*.tar.gz)
[[ -f $deb ]] || { cat "$work/cpack.log"; echo "FAIL no .deb made"; exit 1; }
[[ -f $tgz ]] || { cat "$work/cpack.log"; echo "FAIL no .tar.gz made"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == vt ]] || fail "Package is '$(field Package)'"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Version) ]] || fail "no Version"
[[ $(field Description) == *Vantorel* ]] || fail "Description: '$(field Description)'"
depends=$(field Depends)
[[ $depends == *libc6* ]] || fail "Depends lacks libc6: '$depends'"
# vt links the C++ runtime in, so the C library is its only shared dependency.
[[ $depends != *libstdc++6* ]] || fail "Depends names libstdc++6, which vt links in: '$depends'"

expected='./usr/bin/vt
./usr/share/bash-completion/completions/vt
./usr/share/fish/vendor_completions.d/vt.fish
./usr/share/man/man1/vt.1
./usr/share/zsh/vendor-completions/_vt'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[[ $files == "$expected" ]] || fail "the .deb holds:
$files"

root=$work/root
dpkg-deb -x "$deb" "$root"
cmp -s "$root/usr/share/man/man1/vt.1" "$source/doc/vt.1" || fail "the .deb's manual page differs"
out=$(relay_through_fake_app "$root/usr/bin/vt" "$work")
status=$?
[[ $status -eq 0 ]] || fail "the packaged vt ended with status $status"
[[ $out == *'"method":"vantorel/client"'*'"name":"shell-test"'* ]] ||
  fail "the packaged vt did not relay the app's line: '$out'"

top=$(basename "$tgz" .tar.gz)
files=$(tar -tzf "$tgz" | grep -v '/$' | sort)
expected="$top/bin/vt
$top/share/bash-completion/completions/vt
$top/share/fish/vendor_completions.d/vt.fish
$top/share/man/man1/vt.1
$top/share/zsh/site-functions/_vt"
[[ $files == "$expected" ]] || fail "the .tar.gz holds:
$files"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "packages: $(basename "$deb") and $(basename "$tgz") as expected"
