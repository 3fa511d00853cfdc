#!/usr/bin/env bash
# Drives the bash completion of vt the way bash does on Tab: sets COMP_WORDS, COMP_CWORD,
# COMP_LINE and COMP_POINT, calls the completion function and checks COMPREPLY. The real vt
# answers, against the demo app, a stand-in app with an enum in its schema, an app that never
# answers and a socket nobody listens on.
# The cases are the rows of CASES (completion_cases.tsv), which the zsh and fish tests run too.
# Usage: completion_test.bash COMPLETION_FILE VT DEMO_APP STAND_IN_APP CASES
set -uo pipefail

completion_file=$1 vt=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") demo=$3 stand_in=$4 cases=$5
[[ -x $demo ]] || { echo "no demo app: skipped"; exit 77; }
work=$(mktemp -d)
app=
trap '[[ -n $app ]] && kill "$app" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

mkdir -m 700 "$work/bin" "$work/pictures" "$work/app"
touch "$work/pictures/screen.jpg" "$work/pictures/second.jpg" "$work/pictures/other.png"
ln -s "$vt" "$work/bin/vt"
export VT_MCP_SOCK=$work/app/mcp.sock
export PATH=$work/bin:$PATH

now() { perl -MTime::HiRes=time -e 'printf "%.3f\n", time'; }

# Starts an app (the demo app, or the stand-in with its arguments) and waits for its socket.
start_app() {
  [[ -n $app ]] && { kill "$app" 2>/dev/null; wait "$app" 2>/dev/null; }
  rm -f "$VT_MCP_SOCK"
  "$@" </dev/null 2>/dev/null &
  app=$!
  local i
  for ((i = 0; i < 100; i++)); do [[ -S $VT_MCP_SOCK ]] && return; sleep 0.05; done
  echo "FAIL the app did not come up: $*"
  exit 1
}

# shellcheck source=/dev/null
source "$completion_file"

# compopt only works inside a real completion; record what the function asks of it instead.
compopt() { options+=" $*"; }

# Completes LINE (the cursor at its end); sets `got` to the candidates, sorted, on one line,
# `options` to what the function asked of compopt, and `took` to the seconds it took.
complete_line() {
  COMP_LINE=$1
  COMP_POINT=${#1}
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  options=
  local start
  start=$(now)
  # Like readline, bash hands over the end of the word after its last "=" or ":".
  local word=${COMP_WORDS[COMP_CWORD]}
  _vt vt "${word##*[=:]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  took=$(perl -e 'printf "%.2f", $ARGV[1] - $ARGV[0]' "$start" "$(now)")
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
}

check() {  # NAME LINE EXPECTED
  complete_line "$2"
  if [[ $got != "$3" ]]; then
    echo "FAIL $1: completing '$2'"
    echo "  expected: $3"
    echo "  got:      $got"
    failures=$((failures + 1))
  fi
}

# Puts APP (the first field of a case) on the socket, unless it is there already; first runs the
# checks that fall due when the rows of the app before it end.
current_app=
use_app() {
  [[ $1 == "$current_app" ]] && return
  if [[ $current_app == stale ]]; then
    # vt lies in the build's app bundle, so a launch would start the demo app.
    sleep 0.5
    if [[ -e $VT_MCP_SOCK.lock ]] || perl -MIO::Socket::UNIX -e 'exit(IO::Socket::UNIX->new(Peer => $ARGV[0]) ? 0 : 1)' "$VT_MCP_SOCK"; then
      echo "FAIL a Tab on a stale socket started the app"
      failures=$((failures + 1))
    fi
  fi
  current_app=$1
  local mode tools
  read -r mode tools <<<"$1"
  case $mode in
    '') ;;
    demo) start_app "$demo" ;;
    stale)
      start_app perl "$stand_in" "$VT_MCP_SOCK" stale
      wait "$app"
      app=
      ;;
    *) start_app perl "$stand_in" "$VT_MCP_SOCK" "$mode" ${tools:+"$tools"} ;;
  esac
}

# True when the word being completed in LINE is the path after --save.
after_save() {
  local -a words
  read -ra words <<<"$1"
  [[ $1 == *' ' ]] && words+=("")
  ((${#words[@]} >= 3)) && [[ ${words[-2]} == --save ]]
}

# What bash shows of OFFERED (a case's field) when completing LINE: only what follows the last
# "=" of the word being completed, as readline replaces no more; sorted like `got`.
bash_form() {
  local word=${1##* } w
  local -a words shown=()
  [[ $2 == '(none)' ]] && return
  read -ra words <<<"$2"
  for w in "${words[@]}"; do
    [[ $word == *=* ]] && w=${w##*=}
    shown+=("$w")
  done
  printf '%s\n' "${shown[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

cd "$work/pictures" || exit 1
ran=0
while IFS=$'\t' read -r -u 3 app_kind name line offered _; do
  [[ -z $app_kind || $app_kind == '#'* ]] && continue
  ran=$((ran + 1))
  use_app "$app_kind"
  check "$name" "$line" "$(bash_form "$line" "$offered")"
  # A bound that only a Tab stuck on the app can reach: how quickly vt gives up is the
  # benchmarks' business, not this test's.
  if [[ $app_kind == hang ]] && ! perl -e 'exit($ARGV[0] < 30 ? 0 : 1)' "$took"; then
    echo "FAIL $name: a Tab on a hung app took $took s"
    failures=$((failures + 1))
  fi
  # The path after --save is a file name, which bash quotes itself; key= alone goes on with its
  # value, not a blank.
  if after_save "$line"; then
    [[ $options == *"-o filenames"* ]] || { echo "FAIL $name: --save must complete file names"; failures=$((failures + 1)); }
  elif [[ $offered == *= && $offered != *' '* ]]; then
    [[ $options == *"-o nospace"* ]] || { echo "FAIL $name: key= must not end with a blank"; failures=$((failures + 1)); }
  fi
done 3<"$cases"
use_app ''
((ran > 0)) || { echo "FAIL no case read from $cases"; failures=$((failures + 1)); }

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "bash completion: all $ran cases passed"
