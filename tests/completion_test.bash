#!/usr/bin/env bash
# Drives the bash completion of vt the way bash does on Tab: sets COMP_WORDS, COMP_CWORD,
# COMP_LINE and COMP_POINT, calls the completion function and checks COMPREPLY. The real vt
# answers, against the demo app, a stand-in app with an enum in its schema, an app that never
# answers and a socket nobody listens on.
# Usage: completion_test.bash COMPLETION_FILE VT DEMO_APP STAND_IN_APP
set -uo pipefail

completion_file=$1 vt=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") demo=$3 stand_in=$4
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
  "$@" 2>/dev/null &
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

static='--help ask_user find guide help hold open_app press read_page scroll swipe tap tools type use_phone wait wait_for_app'

# The demo app: its tool names (look is one vt has no row for) and each tool's schema keys.
start_app "$demo"
check 'first word' 'vt ' "${static/ hold / hold look }"
check 'first word prefix' 'vt t' 'tap tools type'
check 'listing word prefix' 'vt --' '--help'
check 'schema keys' 'vt wait_for_app ' '--save name= timeout='
check 'schema key prefix' 'vt tap ' '--save text= x= y='
check 'key prefix' 'vt tap te' 'text='
[[ $options == *"-o nospace"* ]] || { echo "FAIL key= must not end with a blank"; failures=$((failures + 1)); }
check 'key given' 'vt tap x=3 ' '--save text= y='
check 'main argument given bare' 'vt tap Settings ' '--save x= y='
check 'no keys' 'vt look ' '--save'
check 'value is the user'"'"'s' 'vt tap text=Se' ''
check 'after a listing word' 'vt tools ' ''
check 'after help' 'vt help t' ''

# An app whose schema has an enum: the values after key=, and bare for the main argument.
start_app perl "$stand_in" "$VT_MCP_SOCK" tools \
  '[{"name":"swipe","inputSchema":{"properties":{"direction":{"enum":["up","down"]},"fast":{"type":"boolean"}}}}]'
check 'enum values' 'vt swipe direction=' 'down up'
check 'enum value prefix' 'vt swipe direction=d' 'down'
check 'boolean values' 'vt swipe fast=' 'false true'
check 'bare enum values' 'vt swipe ' '--save direction= down fast= up'

# An app that accepts and never answers: the names vt knows, within about a second.
start_app perl "$stand_in" "$VT_MCP_SOCK" hang
check 'hung app' 'vt w' 'wait wait_for_app'
perl -e 'exit($ARGV[0] < 2 ? 0 : 1)' "$took" || { echo "FAIL a Tab on a hung app took $took s"; failures=$((failures + 1)); }
check 'hung app, keys vt knows' 'vt press ' '--save key='

# A socket file that nobody listens on, as a killed app leaves it: the names vt knows, and no
# app is started (vt lies in the build's app bundle, so a launch would start the demo app).
start_app perl "$stand_in" "$VT_MCP_SOCK" stale
wait "$app"
app=
check 'stale socket' 'vt ' "$static"
sleep 0.5
if [[ -e $VT_MCP_SOCK.lock ]] || perl -MIO::Socket::UNIX -e 'exit(IO::Socket::UNIX->new(Peer => $ARGV[0]) ? 0 : 1)' "$VT_MCP_SOCK"; then
  echo "FAIL a Tab on a stale socket started the app"
  failures=$((failures + 1))
fi

# After --save: file names, not a word from vt.
cd "$work/pictures" || exit 1
check 'save path' 'vt look --save ' 'other.png screen.jpg second.jpg'
check 'save path prefix' 'vt look --save s' 'screen.jpg second.jpg'
[[ $options == *"-o filenames"* ]] || { echo "FAIL --save must complete file names"; failures=$((failures + 1)); }
check 'save path in a folder' "vt tap x=1 --save $work/pictures/o" "$work/pictures/other.png"
check 'word after the save path' 'vt press --save a.jpg ' '--save key='

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "bash completion: all cases passed"
