# fish completion for vt, the command-line client of the Vantorel app.

# The tools whose main argument vt knows, and their keys (the main argument first).
function __vt_known_keys
    switch $argv[1]
        case tap find type wait
            echo text
        case press
            echo key
        case open_app wait_for_app
            echo name
        case swipe
            echo direction
            echo steps
        case scroll
            echo direction
        case use_phone
            echo phone
        case guide
            echo app
        case read_page
            echo screens
        case hold
            echo seconds
        case ask_user
            echo question
    end
end

# The app's socket, found the way vt finds it.
function __vt_socket
    if test -n "$VT_MCP_SOCK"
        echo $VT_MCP_SOCK
    else if test (uname) = Darwin
        echo "$HOME/Library/Application Support/Vantorel/mcp.sock"
    else if string match -q '/*' -- "$XDG_DATA_HOME"
        echo "$XDG_DATA_HOME/Vantorel/mcp.sock"
    else
        echo "$HOME/.local/share/Vantorel/mcp.sock"
    end
end

# The app's own tool names from "vt tools" ("  NAME  DESCRIPTION" lines). Asked only when the
# socket is there, so a Tab never starts the app, and cut after one second: vt waits up to ten
# for an app that does not answer, and the shell must not.
function __vt_app_tools
    set -l vt (commandline -opc)[1]
    test -S (__vt_socket); or return 0
    command -q timeout; or return 0
    for name in (timeout 1 $vt tools </dev/null 2>/dev/null | string match -r -g '^  (\S+)  ')
        contains -- $name $__vt_tools; or echo $name
    end
end

function __vt_first_word
    set -l words (commandline -opc)
    test (count $words) -eq 1
end

function __vt_after_tool
    set -l words (commandline -opc)
    test (count $words) -ge 2; or return 1
    # Words after a listing word are never read; the word after --save is a path.
    not contains -- $words[2] tools help --help; and test "$words[-1]" != --save
end

function __vt_keys
    set -l words (commandline -opc)
    for key in (__vt_known_keys $words[2])
        # A key already given would only replace its earlier value.
        string match -q -- "$key=*" $words[3..-1]; or echo $key=
    end
end

function __vt_after_save
    set -l words (commandline -opc)
    test (count $words) -ge 3; and test "$words[-1]" = --save
    and not contains -- $words[2] tools help --help
end

set -g __vt_tools tap find type wait press open_app wait_for_app swipe scroll use_phone guide read_page hold ask_user

complete -c vt -f
complete -c vt -n __vt_first_word -a 'tools help --help' -d listing
complete -c vt -n __vt_first_word -a "$__vt_tools" -d tool
complete -c vt -n __vt_first_word -a '(__vt_app_tools)' -d 'app tool'
complete -c vt -n __vt_after_tool -a '(__vt_keys)' -d key
complete -c vt -n __vt_after_tool -a --save -d 'picture path follows'
complete -c vt -n __vt_after_save -F
