# bash completion for vt, the command-line client of the Vantorel app.
#
# vt completes itself: run with VT_COMPLETE set, it prints what may follow the words it is given
# (the last one being typed), one per line: the word, then a tab and a description. It asks the
# app for its tools and their input schemas when the app answers at once, and otherwise offers
# the names vt itself knows; it never starts the app and returns within about a second.
#
# The words come from the app, so bash must never read one as code: each is inserted quoted
# (bash inserts a reply as it is, and "$(...)", a backtick or ";" would run on Enter).

# Reads LINE as the shell would split it into words, with blanks, backslashes and quotes, but
# without expanding anything: sets `_vt_words`, `_vt_open` (the quote still open at the end, or
# empty), `_vt_typed` (the last word as typed) and `_vt_kept` (for each count of characters
# typed of the last word, how many characters of the word they make).
_vt_split() {
  local line=$1 word= c next i inword=
  _vt_words=() _vt_open= _vt_typed= _vt_kept=(0)
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ -z $_vt_open && $c == [[:blank:]] ]]; then
      [[ -n $inword ]] && _vt_words+=("$word")
      word= inword= _vt_typed= _vt_kept=(0)
      continue
    fi
    inword=1
    _vt_typed+=$c
    if [[ $_vt_open == "'" ]]; then
      if [[ $c == "'" ]]; then _vt_open=; else word+=$c; fi
    elif [[ $c == '\' ]]; then
      next=${line:i+1:1}
      if [[ -z $next ]]; then
        :
      elif [[ -z $_vt_open || $next == [\$\`\"\\] ]]; then
        _vt_kept+=("${#word}")
        word+=$next
        _vt_typed+=$next
        i=$((i + 1))
      else
        word+=$c
      fi
    elif [[ $c == '"' && $_vt_open == '"' ]]; then
      _vt_open=
    elif [[ -z $_vt_open && ($c == "'" || $c == '"') ]]; then
      _vt_open=$c
    else
      word+=$c
    fi
    _vt_kept+=("${#word}")
  done
  [[ -n $inword ]] && _vt_words+=("$word")
  [[ -n $inword ]] || _vt_words+=("")
}

# Quotes WORD for the shell, inside the quote that is open where it goes (`_vt_open`).
_vt_quoted() {
  local word=$1
  if [[ -z $word ]]; then
    _vt_reply=
  elif [[ $_vt_open == "'" ]]; then
    _vt_reply=${word//\'/\'\\\'\'}
  elif [[ $_vt_open == '"' ]]; then
    word=${word//\\/\\\\}
    word=${word//\$/\\\$}
    word=${word//\`/\\\`}
    word=${word//\"/\\\"}
    # No escape keeps "!" from history expansion inside double quotes: step out for it.
    _vt_reply=${word//!/\"\\!\"}
  else
    printf -v _vt_reply %q "$word"
  fi
  # Readline closes the open quote after a whole word unless the word already ends in that
  # quote's character, which here opens a quote again ("\!" leaves it as "...\"\!\"") or is
  # escaped: so a reply ending in it closes the quote itself.
  if [[ -n $_vt_open && $_vt_reply == *"$_vt_open" ]]; then
    _vt_reply+=$_vt_open
  fi
}

_vt() {
  local _vt_words _vt_open _vt_typed _vt_kept _vt_reply
  _vt_split "${COMP_LINE:0:COMP_POINT}"
  local -a words=("${_vt_words[@]}")
  local cword=$((${#words[@]} - 1))
  local cur=${words[cword]} prev=${words[cword - 1]-} vt=${words[0]}
  COMPREPLY=()
  ((cword >= 1)) || return 0

  # bash replaces only the end of the word that follows its last "=" or ":" (or an open quote),
  # which it hands over as $2; the reply is what becomes of that end.
  local replaced=${2-$_vt_typed} keep=0
  ((${#replaced} <= ${#_vt_typed})) && keep=${_vt_kept[${#_vt_typed} - ${#replaced}]:-0}

  # The word after --save is the picture's path; bash quotes file names itself.
  if ((cword >= 2)) && [[ $prev == --save ]]; then
    compopt -o filenames 2>/dev/null
    local file
    while IFS= read -r file; do
      COMPREPLY+=("${file:keep}")
    done < <(compgen -f -- "$cur")
    return 0
  fi

  local candidate last=
  while IFS= read -r candidate; do
    candidate=${candidate%%$'\t'*}
    [[ ${candidate:0:keep} == "${cur:0:keep}" ]] || continue
    _vt_quoted "${candidate:keep}"
    COMPREPLY+=("$_vt_reply")
    last=$candidate
  done < <(VT_COMPLETE=bash "${vt/#\~/$HOME}" "${words[@]:1}" </dev/null 2>/dev/null)
  # key= goes on with its value, not a blank.
  [[ ${#COMPREPLY[@]} -eq 1 && $last == *= ]] && compopt -o nospace 2>/dev/null
  return 0
}

complete -F _vt vt
