#!/usr/bin/env bash
# `cmake --install` into a fresh prefix lays out vt, its manual page and the three shell
# completions where tools look for them, and the installed vt runs.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -uo pipefail
cmake=$1 build=$(cd "$2" && pwd) source=$(cd "$3" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# shellcheck source=tests/shell_support.sh
source "$source/tests/shell_support.sh"

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}

same() {  # INSTALLED SOURCE
  [[ -f $1 ]] || { fail "missing: ${1#"$prefix"/}"; return; }
  cmp -s "$1" "$2" || fail "${1#"$prefix"/} differs from ${2#"$source"/}"
}
[[ -x $prefix/bin/vt ]] || fail "bin/vt is missing or not executable"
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
extra=$(cd "$prefix" && find . -type f ! -path ./bin/vt ! -path ./share/man/man1/vt.1.gz \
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

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "install: layout and installed vt as expected"
