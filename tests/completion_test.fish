#!/usr/bin/env fish
# Asks fish itself what it would offer (complete -C) for vt command lines, with the completion
# file loaded. The real vt answers, against the demo app, a stand-in app with an enum in its
# schema, an app that never answers and a socket nobody listens on.
# The cases are the rows of CASES (completion_cases.tsv), which the bash and zsh tests run too.
# Usage: completion_test.fish COMPLETION_FILE VT DEMO_APP STAND_IN_APP CASES

set -l completion_file $argv[1]
set -l vt (realpath $argv[2])
set -g demo $argv[3]
set -g stand_in $argv[4]
set -l cases $argv[5]
if not test -x $demo
    echo "no demo app: skipped"
    exit 77
end
set -g work (mktemp -d)
set -g app ''
set -g failures 0

mkdir -m 700 $work/bin $work/pictures $work/app
touch $work/pictures/screen.jpg $work/pictures/second.jpg $work/pictures/other.png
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
    $argv </dev/null 2>/dev/null &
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

# Puts APP (the first field of a case) on the socket, unless it is there already; first runs the
# checks that fall due when the rows of the app before it end.
set -g current_app ''
function use_app --argument-names kind
    test "$kind" = "$current_app"; and return
    if test "$current_app" = stale
        # vt lies in the build's app bundle, so a launch would start the demo app.
        sleep 0.5
        if test -e $VT_MCP_SOCK.lock; or perl -MIO::Socket::UNIX -e 'exit(IO::Socket::UNIX->new(Peer => $ARGV[0]) ? 0 : 1)' $VT_MCP_SOCK
            echo 'FAIL a Tab on a stale socket started the app'
            set failures (math $failures + 1)
        end
    end
    set -g current_app $kind
    set -l mode (string split -m 1 ' ' -- $kind)
    switch "$mode[1]"
        case ''
        case demo
            start_app $demo
        case stale
            start_app perl $stand_in $VT_MCP_SOCK stale
            wait $app
            set -g app ''
        case '*'
            start_app perl $stand_in $VT_MCP_SOCK $mode
    end
end

cd $work/pictures
set -l ran 0
for row in (string match -rv '^(#|$)' <$cases)
    set -l field (string split \t -- $row)
    set ran (math $ran + 1)
    use_app $field[1]
    # What fish offers is what vt offers, sorted like `got`.
    set -l expected ''
    if test "$field[4]" != '(none)'
        set expected (string split ' ' -- $field[4] | sort | string join ' ')
    end
    check $field[2] $field[3] "$expected"
    if set -q field[6]
        check_described $field[2] (printf '%s\t%s' $field[5] $field[6])
    end
    # A bound that only a Tab stuck on the app can reach: how quickly vt gives up is the
    # benchmarks' business, not this test's.
    if test $field[1] = hang; and test (math "round($took * 1000)") -ge 30000
        echo "FAIL $field[2]: a Tab on a hung app took $took s"
        set failures (math $failures + 1)
    end
end
use_app ''
if test $ran -eq 0
    echo "FAIL no case read from $cases"
    set failures (math $failures + 1)
end

cd /
rm -rf $work
if test $failures -gt 0
    echo "$failures failure(s)"
    exit 1
end
echo "fish completion: all $ran cases passed"
