#!/usr/bin/env bash
# Drives the bash completion of vt the way bash does on Tab: sets COMP_WORDS, COMP_CWORD,
# COMP_LINE and COMP_POINT, calls the completion function and checks COMPREPLY. A fake vt on
# PATH stands in for the real one, so no app is needed.
# Usage: completion_test.bash COMPLETION_FILE
set -uo pipefail

completion_file=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

mkdir "$work/bin" "$work/pictures"
touch "$work/pictures/screen.jpg" "$work/pictures/second.jpg" "$work/pictures/other.png"
export VT_MCP_SOCK=$work/mcp.sock
export PATH=$work/bin:$PATH

# The fake vt records each call and prints what the app would list, or hangs like a vt that
# waits for an app that never answers.
fake_vt() {
  cat >"$work/bin/vt" <<EOF
#!/bin/sh
echo "\$*" >>"$work/calls"
$1
EOF
  chmod +x "$work/bin/vt"
  : >"$work/calls"
}
listing='printf "Usage: vt <tool> [main-argument] [key=value ...] [--save picture.jpg]\n\n  tap  Taps a control\n\n  look  Takes a picture\n\n  take_picture  Keeps  two blanks\n\n  two words  Not a name\n\n"'

# A socket file with nobody behind it: enough for the completion to ask vt.
make_socket() {
  perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => $ARGV[0], Listen => 1) or die "$!\n"' \
    "$VT_MCP_SOCK" || exit 1
}

# shellcheck source=/dev/null
source "$completion_file"

# compopt only works inside a real completion; record what the function asks of it instead.
compopt() { options+=" $*"; }

# Completes LINE (the cursor at its end); sets `got` to the candidates, sorted, on one line,
# and `options` to what the function asked of compopt. No subshell, so both stay visible.
complete_line() {
  COMP_LINE=$1
  COMP_POINT=${#1}
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  options=
  _vt vt "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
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

check_calls() {  # NAME EXPECTED-CALLS
  local got
  got=$(tr '\n' '|' <"$work/calls")
  if [[ $got != "$2" ]]; then
    echo "FAIL $1: vt was called as '$got', expected '$2'"
    failures=$((failures + 1))
  fi
}

options=
static='--help ask_user find guide help hold open_app press read_page scroll swipe tap tools type use_phone wait wait_for_app'

# No socket: the static names only, and vt is never run (it would start the app).
fake_vt "$listing"
check 'first word, no app' 'vt ' "$static"
check 'first word prefix, no app' 'vt t' 'tap tools type'
check 'listing word prefix' 'vt --' '--help'
check_calls 'no app' ''

# The app answers: its names join the static ones, each once; a name with a blank is left out.
make_socket
check 'first word with app' 'vt ' \
  '--help ask_user find guide help hold look open_app press read_page scroll swipe take_picture tap tools type use_phone wait wait_for_app'
check 'first word prefix with app' 'vt t' 'take_picture tap tools type'
check_calls 'app asked' 'tools|tools|'

# vt hangs (the app's socket is there but nobody answers): the timeout cuts it and the static
# names still come. CTest's time limit catches a completion that waits for the fake.
fake_vt 'sleep 300'
check 'first word, vt hangs' 'vt w' 'wait wait_for_app'
check_calls 'vt hangs' 'tools|'
fake_vt "$listing"

# After a tool name: its keys as key= without a blank after, and --save.
check 'tap keys' 'vt tap ' '--save text='
check 'tap key prefix' 'vt tap te' 'text='
[[ $options == *"-o nospace"* ]] || { echo "FAIL key= must not end with a blank"; failures=$((failures + 1)); }
check 'press keys' 'vt press ' '--save key='
check 'swipe keys' 'vt swipe ' '--save direction= steps='
check 'swipe key given' 'vt swipe direction=up ' '--save steps='
check 'hold keys' 'vt hold 3 ' '--save seconds='
check 'option prefix' 'vt hold -' '--save'
check 'app tool without known keys' 'vt look ' '--save'
check 'value is the user'"'"'s' 'vt tap text=Se' ''
check 'after a listing word' 'vt tools ' ''
check 'after help' 'vt help t' ''

# After --save: file names.
cd "$work/pictures" || exit 1
check 'save path' 'vt look --save ' 'other.png screen.jpg second.jpg'
check 'save path prefix' 'vt look --save s' 'screen.jpg second.jpg'
[[ $options == *"-o filenames"* ]] || { echo "FAIL --save must complete file names"; failures=$((failures + 1)); }
check 'save path in a folder' "vt tap x=1 --save $work/pictures/o" "$work/pictures/other.png"
check 'word after the save path' 'vt tap --save a.jpg ' '--save text='

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "bash completion: all cases passed"
