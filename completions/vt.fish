# fish completion for vt, the command-line client of the Vantorel app.
#
# vt completes itself: run with VT_COMPLETE set, it prints what may follow the words it is given
# (the last one being typed), one per line: the word, then a tab and a description. It asks the
# app for its tools and their input schemas when the app answers at once, and otherwise offers
# the names vt itself knows; it never starts the app and returns within about a second.

function __vt_candidates
    set -l words (commandline -opc)
    # The word being typed as vt will get it: quotes and backslashes taken out.
    set -l current (commandline -ct | string unescape); or set current (commandline -ct)
    VT_COMPLETE=fish $words[1] $words[2..-1] "$current" </dev/null 2>/dev/null
end

# The word after --save is the picture's path.
function __vt_after_save
    set -l words (commandline -opc)
    test (count $words) -ge 3; and test "$words[-1]" = --save
end

complete -c vt -f
complete -c vt -n 'not __vt_after_save' -a '(__vt_candidates)'
complete -c vt -n __vt_after_save -F
