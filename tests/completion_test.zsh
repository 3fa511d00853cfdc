#!/usr/bin/env zsh
# Drives the zsh completion of vt outside the line editor: sets words, CURRENT and PREFIX as
# the completion system does, stands in for compadd and _files, and checks what was offered and
# how it was described. The real vt answers, against the demo app, a stand-in app with an enum
# in its schema, an app that never answers and a socket nobody listens on.
# The cases are the rows of CASES (completion_cases.tsv), which the bash and fish tests run too.
# Usage: completion_test.zsh COMPLETION_FILE VT DEMO_APP STAND_IN_APP CASES
emulate -L zsh
setopt no_unset pipe_fail

completion_file=$1 vt=${2:A} demo=$3 stand_in=$4 cases=$5
[[ -x $demo ]] || { print "no demo app: skipped"; exit 77 }
work=$(mktemp -d)
app=
trap '[[ -n $app ]] && kill $app 2>/dev/null; rm -rf $work' EXIT
integer failures=0

mkdir -m 700 $work/bin $work/pictures $work/app
touch $work/pictures/screen.jpg $work/pictures/second.jpg $work/pictures/other.png
ln -s $vt $work/bin/vt
export VT_MCP_SOCK=$work/app/mcp.sock
path=($work/bin $path)
zmodload zsh/datetime

start_app() {
  [[ -n $app ]] && { kill $app 2>/dev/null; wait $app 2>/dev/null }
  rm -f $VT_MCP_SOCK
  "$@" </dev/null 2>/dev/null &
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

# Puts APP (the first field of a case) on the socket, unless it is there already; first runs the
# checks that fall due when the rows of the app before it end.
current_app=
use_app() {
  [[ $1 == $current_app ]] && return
  if [[ $current_app == stale ]]; then
    # vt lies in the build's app bundle, so a launch would start the demo app.
    sleep 0.5
    if [[ -e $VT_MCP_SOCK.lock ]] || perl -MIO::Socket::UNIX -e 'exit(IO::Socket::UNIX->new(Peer => $ARGV[0]) ? 0 : 1)' $VT_MCP_SOCK; then
      print 'FAIL a Tab on a stale socket started the app'
      failures+=1
    fi
  fi
  current_app=$1
  local mode=${1%% *} tools=
  [[ $1 == *' '* ]] && tools=${1#* }
  case $mode in
    ('') ;;
    (demo) start_app $demo ;;
    (stale)
      start_app perl $stand_in $VT_MCP_SOCK stale
      wait $app
      app=
      ;;
    (*) start_app perl $stand_in $VT_MCP_SOCK $mode ${tools:+"$tools"} ;;
  esac
}

# What zsh offers of OFFERED (a case's field) when completing LINE, sorted like `got`: its own
# file completion for the path after --save, and each key= marked as taking no blank.
zsh_form() {
  local line=$1 w
  local -a words shown
  REPLY=
  [[ $2 == '(none)' ]] && return
  words=(${(z)line})
  [[ $line == *' ' ]] && words+=('')
  if (( $#words >= 3 )) && [[ ${words[-2]} == --save ]]; then
    REPLY='(files)'
    return
  fi
  for w in ${=2}; do
    [[ $w == *= ]] && w+='(no blank)'
    shown+=($w)
  done
  REPLY=${(j: :)${(o)shown}}
}

cd $work/pictures
integer ran=0
while IFS=$'\t' read -r -u 3 app_kind name line offered word description; do
  [[ -z $app_kind || $app_kind == '#'* ]] && continue
  ran+=1
  use_app "$app_kind"
  zsh_form "$line" "$offered"
  check "$name" "$line" "$REPLY"
  [[ -n $word ]] && check_shown "$name" "$word  -- $description"
  # A bound that only a Tab stuck on the app can reach: how quickly vt gives up is the
  # benchmarks' business, not this test's.
  if [[ $app_kind == hang ]] && (( took >= 30 )); then
    print -r -- "FAIL $name: a Tab on a hung app took $took s"
    failures+=1
  fi
done 3<$cases
use_app ''
(( ran > 0 )) || { print -r -- "FAIL no case read from $cases"; failures+=1 }

if (( failures )); then
  print "$failures failure(s)"
  exit 1
fi
print "zsh completion: all $ran cases passed"
