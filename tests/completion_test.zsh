#!/usr/bin/env zsh
# Drives the zsh completion of vt outside the line editor: sets words, CURRENT and PREFIX as
# the completion system does, stands in for compadd and _files, and checks what was offered and
# how it was described. The real vt answers, against the demo app, a stand-in app with an enum
# in its schema, an app that never answers and a socket nobody listens on.
# Usage: completion_test.zsh COMPLETION_FILE VT DEMO_APP STAND_IN_APP
emulate -L zsh
setopt no_unset pipe_fail

completion_file=$1 vt=${2:A} demo=$3 stand_in=$4
[[ -x $demo ]] || { print "no demo app: skipped"; exit 77 }
work=$(mktemp -d)
app=
trap '[[ -n $app ]] && kill $app 2>/dev/null; rm -rf $work' EXIT
integer failures=0

mkdir -m 700 $work/bin $work/app
ln -s $vt $work/bin/vt
export VT_MCP_SOCK=$work/app/mcp.sock
path=($work/bin $path)
zmodload zsh/datetime

start_app() {
  [[ -n $app ]] && { kill $app 2>/dev/null; wait $app 2>/dev/null }
  rm -f $VT_MCP_SOCK
  "$@" 2>/dev/null &
  app=$!
  integer i
  for (( i = 0; i < 100; i++ )); do [[ -S $VT_MCP_SOCK ]] && return; sleep 0.05; done
  print -r -- "FAIL the app did not come up: $*"
  exit 1
}

# compadd filters by PREFIX like the real one; records each word with its shown form (-d) and
# whether it takes no blank after it (-S '').
compadd() {
  local nospace= shown=
  while (( $# )) && [[ $1 != -- ]]; do
    case $1 in
      (-S) [[ $2 == '' ]] && nospace='(no blank)'; shift ;;
      (-d) shown=$2; shift ;;
    esac
    shift
  done
  shift
  integer i=0
  local word
  for word in "$@"; do
    i+=1
    [[ $word == ${PREFIX}* ]] || continue
    offered+=("$word$nospace")
    [[ -n $shown ]] && displayed+=("${${(P)shown}[i]}")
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
  displayed=()
  local start=$EPOCHREALTIME
  _vt || true
  took=$(( EPOCHREALTIME - start ))
  local got=${(j: :)${(o)offered}}
  if [[ $got != $3 ]]; then
    print -r -- "FAIL $1: completing '$line'"
    print -r -- "  expected: $3"
    print -r -- "  got:      $got"
    failures+=1
  fi
}

check_shown() {  # NAME EXPECTED-ENTRY
  (( ${displayed[(Ie)$2]} )) && return
  print -r -- "FAIL $1: '$2' not among the shown forms: ${(j:|:)displayed}"
  failures+=1
}

static='--help ask_user find guide help hold open_app press read_page scroll swipe tap tools type use_phone wait wait_for_app'

start_app $demo
check 'first word' 'vt ' ${static/ hold / hold look }
check_shown 'tool description' 'look  -- Take a picture of the phone'"'"'s screen (a JPEG image).'
check 'first word prefix' 'vt t' 'tap tools type'
check 'schema keys' 'vt wait_for_app ' '--save name=(no blank) timeout=(no blank)'
check_shown 'key description' 'timeout=  -- Seconds to wait at most (default 5)'
check 'key prefix' 'vt swipe d' 'direction=(no blank)'
check_shown 'key description' 'direction=  -- up, down, left or right'
check 'key given' 'vt tap x=3 ' '--save text=(no blank) y=(no blank)'
check 'value is the user'"'"'s' 'vt tap text=Se' ''
check 'after a listing word' 'vt tools ' ''

start_app perl $stand_in $VT_MCP_SOCK tools \
  '[{"name":"swipe","inputSchema":{"properties":{"direction":{"enum":["up","down"]}}}}]'
check 'enum values' 'vt swipe direction=' 'direction=down direction=up'
check 'bare enum values' 'vt swipe ' '--save direction=(no blank) down up'

start_app perl $stand_in $VT_MCP_SOCK hang
check 'hung app' 'vt w' 'wait wait_for_app'
(( took < 2 )) || { print -r -- "FAIL a Tab on a hung app took $took s"; failures+=1 }

start_app perl $stand_in $VT_MCP_SOCK stale
wait $app
app=
check 'stale socket' 'vt ' $static
sleep 0.5
if [[ -e $VT_MCP_SOCK.lock ]] || perl -MIO::Socket::UNIX -e 'exit(IO::Socket::UNIX->new(Peer => $ARGV[0]) ? 0 : 1)' $VT_MCP_SOCK; then
  print 'FAIL a Tab on a stale socket started the app'
  failures+=1
fi

check 'save path' 'vt look --save ' '(files)'
check 'word after the save path' 'vt press --save a.jpg ' '--save key=(no blank)'

if (( failures )); then
  print "$failures failure(s)"
  exit 1
fi
print "zsh completion: all cases passed"
