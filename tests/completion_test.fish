#!/usr/bin/env fish
# Asks fish itself what it would offer (complete -C) for vt command lines, with the completion
# file loaded and a fake vt on PATH standing in for the real one.
# Usage: completion_test.fish COMPLETION_FILE

set -l completion_file $argv[1]
set -g work (mktemp -d)
set -g failures 0

mkdir $work/bin $work/pictures
touch $work/pictures/screen.jpg $work/pictures/other.png
set -gx VT_MCP_SOCK $work/mcp.sock
set -gx PATH $work/bin $PATH

function fake_vt
    printf '#!/bin/sh\necho "$*" >>%s/calls\n%s\n' $work $argv[1] >$work/bin/vt
    chmod +x $work/bin/vt
    true >$work/calls
end
set -l listing 'printf "Usage: vt <tool> [main-argument] [key=value ...] [--save picture.jpg]\\n\\n  tap  Taps\\n\\n  look  Takes a picture\\n\\n"'

source $completion_file

function check --argument-names name line expected
    # Candidates only, without their descriptions, sorted, on one line.
    set -l got (complete -C"$line" | string replace -r '\t.*' '' | sort | string join ' ')
    if test "$got" != "$expected"
        echo "FAIL $name: completing '$line'"
        echo "  expected: $expected"
        echo "  got:      $got"
        set failures (math $failures + 1)
    end
end

set -l static '--help ask_user find guide help hold open_app press read_page scroll swipe tap tools type use_phone wait wait_for_app'

fake_vt $listing
check 'first word, no app' 'vt ' $static
check 'first word prefix, no app' 'vt t' 'tap tools type'
if test -s $work/calls
    echo 'FAIL vt was run with no socket'
    set failures (math $failures + 1)
end

perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => $ARGV[0], Listen => 1) or die "$!\n"' $VT_MCP_SOCK
or exit 1
check 'first word with app' 'vt ' '--help ask_user find guide help hold look open_app press read_page scroll swipe tap tools type use_phone wait wait_for_app'
check 'first word prefix with app' 'vt t' 'tap tools type'

fake_vt 'sleep 300'
check 'first word, vt hangs' 'vt w' 'wait wait_for_app'
if test (cat $work/calls) != tools
    echo 'FAIL the hanging vt was not asked'
    set failures (math $failures + 1)
end
fake_vt $listing

check 'tap keys' 'vt tap ' '--save text='
check 'swipe keys' 'vt swipe ' '--save direction= steps='
check 'swipe key given' 'vt swipe direction=up ' '--save steps='
check 'app tool' 'vt look ' '--save'
check 'after a listing word' 'vt tools ' ''
cd $work/pictures
check 'save path' 'vt look --save ' 'other.png screen.jpg'
check 'save path prefix' 'vt look --save s' 'screen.jpg'

rm -rf $work
if test $failures -gt 0
    echo "$failures failure(s)"
    exit 1
end
echo 'fish completion: all cases passed'
