# bash completion for vt, the command-line client of the Vantorel app.

# The tools whose main argument vt knows, and their keys (the main argument first).
_vt_known_keys() {
  case $1 in
    tap | find | type | wait) echo text ;;
    press) echo key ;;
    open_app | wait_for_app) echo name ;;
    swipe) echo direction steps ;;
    scroll) echo direction ;;
    use_phone) echo phone ;;
    guide) echo app ;;
    read_page) echo screens ;;
    hold) echo seconds ;;
    ask_user) echo question ;;
  esac
}

# The app's socket, found the way vt finds it.
_vt_socket() {
  if [[ -n ${VT_MCP_SOCK-} ]]; then
    printf '%s\n' "$VT_MCP_SOCK"
  elif [[ $OSTYPE == darwin* ]]; then
    printf '%s\n' "$HOME/Library/Application Support/Vantorel/mcp.sock"
  elif [[ ${XDG_DATA_HOME-} == /* ]]; then
    printf '%s\n' "$XDG_DATA_HOME/Vantorel/mcp.sock"
  else
    printf '%s\n' "$HOME/.local/share/Vantorel/mcp.sock"
  fi
}

# The app's own tool names from "vt tools" ("  NAME  DESCRIPTION" lines). Asked only when the
# socket is there, so a Tab never starts the app, and cut after one second: vt waits up to ten
# for an app that does not answer, and the shell must not.
_vt_app_tools() {
  local vt=$1 line name
  [[ -S $(_vt_socket) ]] || return 0
  command -v timeout >/dev/null 2>&1 || return 0
  while IFS= read -r line; do
    [[ $line == "  "* ]] || continue
    line=${line#"  "}
    name=${line%%"  "*}
    [[ -n $name && $name != *[[:space:]]* ]] && printf '%s\n' "$name"
  done < <(timeout 1 "$vt" tools </dev/null 2>/dev/null)
}

_vt() {
  # The words come from the line itself: bash would split key=value at the "=".
  local line=${COMP_LINE:0:COMP_POINT}
  local -a words
  read -ra words <<<"$line"
  [[ -z $line || $line == *[[:blank:]] ]] && words+=("")
  local cword=$((${#words[@]} - 1))
  local cur=${words[cword]} prev=${words[cword - 1]-} tool=${words[1]-} vt=${words[0]}
  COMPREPLY=()
  ((cword >= 1)) || return 0

  if ((cword == 1)); then
    local -a names=(tools help --help tap find type wait press open_app wait_for_app swipe scroll
      use_phone guide read_page hold ask_user)
    local name
    while IFS= read -r name; do names+=("$name"); done < <(_vt_app_tools "${vt/#\~/$HOME}")
    # A plain list rather than an associative array: macOS still ships bash 3.2.
    local seen=$'\n'
    for name in "${names[@]}"; do
      [[ $seen != *$'\n'"$name"$'\n'* && $name == "$cur"* ]] || continue
      seen+="$name"$'\n'
      COMPREPLY+=("$name")
    done
    return 0
  fi

  # Words after a listing word are never read.
  case $tool in tools | help | --help) return 0 ;; esac

  # The word after --save is the picture's path.
  if [[ $prev == --save ]]; then
    compopt -o filenames 2>/dev/null
    local file
    while IFS= read -r file; do
      # bash replaces only what follows the last "=" or ":" of the word.
      [[ $cur == *[=:]* ]] && file=${file#"${cur%"${cur##*[=:]}"}"}
      COMPREPLY+=("$file")
    done < <(compgen -f -- "$cur")
    return 0
  fi

  # A value after key= is the user's to type.
  [[ $cur == ?*=* ]] && return 0

  local key i given
  for key in $(_vt_known_keys "$tool"); do
    [[ "$key=" == "$cur"* ]] || continue
    # A key already given would only replace its earlier value.
    given=
    for ((i = 2; i < cword; i++)); do
      [[ ${words[i]} == "$key="* ]] && given=1
    done
    [[ -z $given ]] && COMPREPLY+=("$key=")
  done
  [[ --save == "$cur"* ]] && COMPREPLY+=(--save)
  # key= goes on with its value, not a blank.
  [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
  return 0
}

complete -F _vt vt
