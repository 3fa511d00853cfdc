#!/usr/bin/env bash
# `cmake --install` into a fresh prefix lays out vt in its app bundle with a link in bin/, its
# manual page and the three shell completions where tools look for them, and the installed vt
# runs; `--component demo` adds the demo app to the bundle, and the installed vt starts it.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -uo pipefail
cmake=$1 build=$(cd "$2" && pwd) source=$(cd "$3" && pwd)
work=$(mktemp -d)
prefix=$work/prefix
bundle=$prefix/libexec/vantorel/Vantorel.app
# The demo app that the installed vt may have started is ended by its id, whatever failed.
cleanup() {
  local pid
  for pid in $(pgrep -u "$(id -u)" -xf "$bundle/Contents/MacOS/Vantorel"); do
    kill -KILL "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
# shellcheck source=tests/shell_support.sh
source "$source/tests/shell_support.sh"

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}

same() {  # INSTALLED SOURCE
  [[ -f $1 ]] || { fail "missing: ${1#"$prefix"/}"; return; }
  cmp -s "$1" "$2" || fail "${1#"$prefix"/} differs from ${2#"$source"/}"
}
# A build configured without the bundle installs a plain bin/vt; this test is for the default.
if [[ $(sed -n 's/^VT_INSTALL_BUNDLE:BOOL=//p' "$build/CMakeCache.txt") =~ ^(OFF|FALSE|NO|0)$ ]]; then
  echo "this build has VT_INSTALL_BUNDLE off: skipped"
  exit 77
fi
[[ -x $bundle/Contents/MacOS/vt && -f $bundle/Contents/MacOS/vt ]] ||
  fail "libexec/vantorel/Vantorel.app/Contents/MacOS/vt is missing or not executable"
# Relative, so that the installed tree may move.
[[ $(readlink "$prefix/bin/vt") == ../libexec/vantorel/Vantorel.app/Contents/MacOS/vt ]] ||
  fail "bin/vt links to '$(readlink "$prefix/bin/vt")'"
# The manual page is installed compressed; it must still be the page in the tree.
if [[ -f $prefix/share/man/man1/vt.1.gz ]]; then
  gzip -dc "$prefix/share/man/man1/vt.1.gz" | cmp -s - "$source/doc/vt.1" ||
    fail "share/man/man1/vt.1.gz is not doc/vt.1"
else
  fail "missing: share/man/man1/vt.1.gz"
fi
same "$prefix/share/doc/vantorel-vt/copyright" "$source/packaging/copyright"
same "$prefix/share/doc/vantorel-vt/agents.md" "$source/docs/agents.md"
[[ -f $prefix/share/doc/vantorel-vt/changelog.gz ]] || fail "missing: share/doc/vantorel-vt/changelog.gz"
same "$prefix/share/bash-completion/completions/vt" "$source/completions/vt.bash"
same "$prefix/share/zsh/site-functions/_vt" "$source/completions/_vt"
same "$prefix/share/fish/vendor_completions.d/vt.fish" "$source/completions/vt.fish"

# Nothing else: no test programs, no stray files.
extra=$(cd "$prefix" && find . ! -type d ! -path ./bin/vt \
  ! -path ./libexec/vantorel/Vantorel.app/Contents/MacOS/vt ! -path ./share/man/man1/vt.1.gz \
  ! -path ./share/doc/vantorel-vt/copyright ! -path ./share/doc/vantorel-vt/changelog.gz \
  ! -path ./share/doc/vantorel-vt/agents.md \
  ! -path ./share/bash-completion/completions/vt ! -path ./share/zsh/site-functions/_vt \
  ! -path ./share/fish/vendor_completions.d/vt.fish)
[[ -z $extra ]] || fail "unexpected files installed: $extra"

# man finds the page through the prefix, as it would under /usr/local.
if command -v man >/dev/null; then
  MANPATH=$prefix/share/man MANWIDTH=80 man vt 2>/dev/null | grep -q 'command-line client of the Vantorel app' ||
    fail "man does not show the installed page"
fi

# bash-completion loads the installed file by the command's name.
bash -c 'source "$1" && complete -p vt' _ "$prefix/share/bash-completion/completions/vt" \
  | grep -q -- '-F _vt vt' || fail "the installed bash completion does not register for vt"

out=$(relay_through_fake_app "$prefix/bin/vt" "$work")
status=$?
[[ $status -eq 0 ]] || fail "installed vt ended with status $status"
[[ $out == *'"method":"vantorel/client"'*'"name":"shell-test"'* ]] ||
  fail "installed vt did not relay the app's line: '$out'"

# The demo app, asked for by name, goes where the bundle's app belongs, and vt starts it there
# on a socket of the test's own, then stops it as README says (a build without the demo app
# has none to install).
if [[ ! $(sed -n 's/^VT_DEMO:BOOL=//p' "$build/CMakeCache.txt") =~ ^(OFF|FALSE|NO|0)$ ]]; then
  listed() { (cd "$prefix" && find . ! -type d | sort); }
  before=$(listed)
  "$cmake" --install "$build" --prefix "$prefix" --component demo >"$work/demo.log" 2>&1 ||
    fail "cmake --install --component demo: $(cat "$work/demo.log")"
  added=$(comm -13 <(echo "$before") <(listed))
  expected=$(printf '%s\n' ./libexec/vantorel/Vantorel.app/Contents/MacOS/Vantorel \
    ./share/doc/vantorel-demo/changelog.gz ./share/doc/vantorel-demo/copyright)
  [[ $added == "$expected" ]] || fail "--component demo installed: $added"
  sock=$work/app.sock
  out=$(cd "$work" && env -i HOME="$work" PATH=/usr/bin:/bin VT_MCP_SOCK="$sock" "$prefix/bin/vt" \
    open_app Settings 2>&1)
  status=$?
  [[ $status -eq 0 && $out == "Opened Settings." ]] ||
    fail "the installed vt with the demo app: status $status, '$out'"
  pkill -u "$(id -u)" -xf "$bundle/Contents/MacOS/Vantorel" || fail "no demo app to stop"
  for ((i = 0; i < 300; i++)); do [[ -e $sock ]] || break; sleep 0.1; done
  [[ ! -e $sock ]] || fail "the demo app did not remove its socket when stopped"
fi

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "install: layout and installed vt as expected"
