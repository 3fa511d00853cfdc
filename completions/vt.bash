# bash completion for vt, the command-line client of the Vantorel app.
#
# vt completes itself: run with VT_COMPLETE set, it prints what may follow the words it is given
# (the last one being typed), one per line: the word, then a tab and a description. It asks the
# app for its tools and their input schemas when the app answers at once, and otherwise offers
# the names vt itself knows; it never starts the app and returns within about a second.

_vt() {
  # The words come from the line itself: bash would split key=value at the "=".
  local line=${COMP_LINE:0:COMP_POINT}
  local -a words
  read -ra words <<<"$line"
  [[ -z $line || $line == *[[:blank:]] ]] && words+=("")
  local cword=$((${#words[@]} - 1))
  local cur=${words[cword]} prev=${words[cword - 1]-} vt=${words[0]}
  COMPREPLY=()
  ((cword >= 1)) || return 0

  # The word after --save is the picture's path.
  if ((cword >= 2)) && [[ $prev == --save ]]; then
    compopt -o filenames 2>/dev/null
    local file
    while IFS= read -r file; do
      # bash replaces only what follows the last "=" or ":" of the word.
      [[ $cur == *[=:]* ]] && file=${file#"${cur%"${cur##*[=:]}"}"}
      COMPREPLY+=("$file")
    done < <(compgen -f -- "$cur")
    return 0
  fi

  local candidate
  while IFS= read -r candidate; do
    candidate=${candidate%%$'\t'*}
    [[ $cur == *[=:]* ]] && candidate=${candidate#"${cur%"${cur##*[=:]}"}"}
    COMPREPLY+=("$candidate")
  done < <(VT_COMPLETE=bash "${vt/#\~/$HOME}" "${words[@]:1}" </dev/null 2>/dev/null)
  # key= goes on with its value, not a blank.
  [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
  return 0
}

complete -F _vt vt
