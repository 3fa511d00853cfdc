#!/usr/bin/env zsh
# Drives the zsh completion of vt outside the line editor: sets words, CURRENT and PREFIX as
# the completion system does, stands in for compadd and _files, and checks what was offered.
# A fake vt on PATH stands in for the real one.
# Usage: completion_test.zsh COMPLETION_FILE
emulate -L zsh
setopt err_return no_unset pipe_fail

completion_file=$1
work=$(mktemp -d)
trap 'rm -rf $work' EXIT
integer failures=0

mkdir $work/bin $work/pictures
export VT_MCP_SOCK=$work/mcp.sock
path=($work/bin $path)

fake_vt() {
  print -r -- "#!/bin/sh
echo \"\$*\" >>$work/calls
$1" >$work/bin/vt
  chmod +x $work/bin/vt
  : >$work/calls
  rehash
}
listing='printf "Usage: vt <tool> [main-argument] [key=value ...] [--save picture.jpg]\n\n  tap  Taps\n\n  look  Takes a picture\n\n"'

# compadd filters by PREFIX like the real one; -S '' is recorded as a missing blank.
compadd() {
  local nospace=
  while (( $# )) && [[ $1 != -- ]]; do
    [[ $1 == -S && $2 == '' ]] && nospace='(no blank)'
    shift
  done
  shift
  local word
  for word in "$@"; do
    [[ $word == ${PREFIX}* ]] && offered+=("$word$nospace")
  done
  return 0
}
_files() { offered+=('(files)') }

source $completion_file 2>/dev/null || true

check() {  # NAME LINE EXPECTED
  local line=$2
  words=(${(z)line})
  [[ $line == *' ' ]] && words+=('')
  CURRENT=$#words
  PREFIX=${words[CURRENT]}
  offered=()
  _vt || true
  local got=${(j: :)${(o)offered}}
  if [[ $got != $3 ]]; then
    print -r -- "FAIL $1: completing '$line'"
    print -r -- "  expected: $3"
    print -r -- "  got:      $got"
    failures+=1
  fi
}

static='--help ask_user find guide help hold open_app press read_page scroll swipe tap tools type use_phone wait wait_for_app'

fake_vt $listing
check 'first word, no app' 'vt ' $static
check 'first word prefix, no app' 'vt t' 'tap tools type'
[[ ! -s $work/calls ]] || { print 'FAIL vt was run with no socket'; failures+=1 }

perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => $ARGV[0], Listen => 1) or die "$!\n"' \
  $VT_MCP_SOCK
check 'first word with app' 'vt ' \
  '--help ask_user find guide help hold look open_app press read_page scroll swipe tap tools type use_phone wait wait_for_app'
check 'first word prefix with app' 'vt t' 'tap tools type'
check 'first word l with app' 'vt l' 'look'

fake_vt 'sleep 300'
check 'first word, vt hangs' 'vt w' 'wait wait_for_app'
[[ $(<$work/calls) == tools ]] || { print 'FAIL the hanging vt was not asked'; failures+=1 }
fake_vt $listing

check 'tap keys' 'vt tap ' '--save text=(no blank)'
check 'swipe keys' 'vt swipe ' '--save direction=(no blank) steps=(no blank)'
check 'swipe key given' 'vt swipe direction=up ' '--save steps=(no blank)'
check 'hold keys' 'vt hold 3 ' '--save seconds=(no blank)'
check 'app tool' 'vt look ' '--save'
check 'value' 'vt tap text=Se' ''
check 'after a listing word' 'vt tools ' ''
check 'save path' 'vt look --save ' '(files)'

if (( failures )); then
  print "$failures failure(s)"
  exit 1
fi
print 'zsh completion: all cases passed'
