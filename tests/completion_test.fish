#!/usr/bin/env fish
# Asks fish itself what it would offer (complete -C) for vt command lines, with the completion
# file loaded. The real vt answers, against the demo app, a stand-in app with an enum in its
# schema, an app that never answers and a socket nobody listens on.
# Usage: completion_test.fish COMPLETION_FILE VT DEMO_APP STAND_IN_APP

set -l completion_file $argv[1]
set -l vt (realpath $argv[2])
set -g demo $argv[3]
set -g stand_in $argv[4]
if not test -x $demo
    echo "no demo app: skipped"
    exit 77
end
set -g work (mktemp -d)
set -g app ''
set -g failures 0

mkdir -m 700 $work/bin $work/pictures $work/app
touch $work/pictures/screen.jpg $work/pictures/other.png
ln -s $vt $work/bin/vt
set -gx VT_MCP_SOCK $work/app/mcp.sock
set -gx PATH $work/bin $PATH

function stop_app
    if test -n "$app"
        kill $app 2>/dev/null
        wait $app 2>/dev/null
    end
    set -g app ''
end

function start_app
    stop_app
    rm -f $VT_MCP_SOCK
    $argv 2>/dev/null &
    set -g app $last_pid
    for i in (seq 100)
        test -S $VT_MCP_SOCK; and return
        sleep 0.05
    end
    echo "FAIL the app did not come up: $argv"
    exit 1
end

function now
    perl -MTime::HiRes=time -e 'printf "%.3f\n", time'
end

source $completion_file

function check --argument-names name line expected
    # Candidates only, without their descriptions, sorted, on one line.
    set -l start (now)
    set -g offered (complete -C"$line")
    set -g took (math (now) - $start)
    set -l got (printf '%s\n' $offered | string replace -r '\t.*' '' | sort | string join ' ')
    if test "$got" != "$expected"
        echo "FAIL $name: completing '$line'"
        echo "  expected: $expected"
        echo "  got:      $got"
        set failures (math $failures + 1)
    end
end

function check_described --argument-names name entry
    contains -- $entry $offered; and return
    echo "FAIL $name: '$entry' not offered: "(string join '|' $offered)
    set failures (math $failures + 1)
end

set -l static '--help ask_user find guide help hold open_app press read_page scroll swipe tap tools type use_phone wait wait_for_app'

start_app $demo
check 'first word' 'vt ' (string replace -- ' hold ' ' hold look ' $static)
check_described 'tool description' (printf 'look\tTake a picture of the phone\'s screen (a JPEG image).')
check 'first word prefix' 'vt t' 'tap tools type'
check 'schema keys' 'vt wait_for_app ' '--save name= timeout='
check_described 'key description' (printf 'timeout=\tSeconds to wait at most (default 5)')
check 'key prefix' 'vt swipe d' 'direction='
check 'key given' 'vt tap x=3 ' '--save text= y='
check 'value is the user\'s' 'vt tap text=Se' ''
check 'after a listing word' 'vt tools ' ''

start_app perl $stand_in $VT_MCP_SOCK tools '[{"name":"swipe","inputSchema":{"properties":{"direction":{"enum":["up","down"]}}}}]'
check 'enum values' 'vt swipe direction=' 'direction=down direction=up'
check 'bare enum values' 'vt swipe ' '--save direction= down up'

start_app perl $stand_in $VT_MCP_SOCK hang
check 'hung app' 'vt w' 'wait wait_for_app'
if test (math "round($took * 1000)") -ge 2000
    echo "FAIL a Tab on a hung app took $took s"
    set failures (math $failures + 1)
end

start_app perl $stand_in $VT_MCP_SOCK stale
wait $app
set -g app ''
check 'stale socket' 'vt ' $static
sleep 0.5
if test -e $VT_MCP_SOCK.lock; or perl -MIO::Socket::UNIX -e 'exit(IO::Socket::UNIX->new(Peer => $ARGV[0]) ? 0 : 1)' $VT_MCP_SOCK
    echo 'FAIL a Tab on a stale socket started the app'
    set failures (math $failures + 1)
end

cd $work/pictures
check 'save path' 'vt look --save ' 'other.png screen.jpg'
check 'save path prefix' 'vt look --save s' 'screen.jpg'
check 'word after the save path' 'vt press --save a.jpg ' '--save key='

cd /
rm -rf $work
if test $failures -gt 0
    echo "$failures failure(s)"
    exit 1
end
echo "fish completion: all cases passed"
