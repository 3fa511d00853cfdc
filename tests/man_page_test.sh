#!/usr/bin/env bash
# The manual page must format without a single warning under both formatters.
# Usage: man_page_test.sh PAGE
set -uo pipefail
page=$1

if ! command -v mandoc >/dev/null || ! command -v man >/dev/null; then
  echo "mandoc or man is missing: skipped"
  exit 77
fi

status=0
lint=$(mandoc -T lint -W warning "$page" 2>&1) || status=1
if [[ -n $lint ]]; then
  echo "mandoc -T lint -W warning:"
  echo "$lint"
  status=1
fi
if man --version 2>/dev/null | grep -q '^man '; then
  # man-db (Debian's man) sends the formatters' warnings to standard error.
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || status=1
  if [[ -n $warnings ]]; then
    echo "man --warnings:"
    echo "$warnings"
    status=1
  fi
  text=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
else
  # Another man (macOS's) has neither --warnings nor -l: mandoc alone formats the page.
  text=$(mandoc -T utf8 -O width=200 "$page" | col -b)
fi
# Formatting hides nothing the page must say: the messages as vt writes them.
for message in \
  'Vantorel is not running and could not be opened.' \
  'No answer from Vantorel.' \
  'Don'"'"'t know what to do with “word”. Use key=value.' \
  'Could not start Vantorel: reason.' \
  'This vt cannot start Vantorel: reason. Start Vantorel, or set VT_MCP_SOCK to the socket of one that runs.' \
  'No app of yours answered at path in the ten seconds vt waited.' \
  'The time limit of n s (VT_TIMEOUT) ran out before Vantorel answered.' \
  'Waiting for Vantorel to answer; Ctrl-C cancels the call.' \
  'vt knows no tool “name”; did you mean “tool”?' \
  'The app has no tool “name”; did you mean “tool”?' \
  'Unknown option “word”. The options are --help (-h) and --version (-V)' \
  'No picture came back: nothing was saved to path.' \
  'Not enough memory.' \
  'Vantorel ended with status n before its socket answered.' \
  'The socket path path is n bytes long, more than the 103 bytes a socket address takes.' \
  'Could not save picture to path: reason.' \
  'Could not write to standard output: reason.' \
  'Could not trace to path: reason; relaying untraced.' \
  'Could not start the relay: reason' \
  'VT_TIMEOUT must be a positive number of seconds, such as 5 or 0.5, not “value”.' \
  'VT_OUTPUT must be json, or unset for text, not “value”.' \
  'VT_MCP_SOCK' 'VT_CLIENT' 'VT_PHONE' 'VT_TIMEOUT' 'VT_NO_LAUNCH' 'VT_OUTPUT' 'VT_RAW_STRINGS' \
  'VT_TRACE' 'VT_COMPLETE' 'vantorel-look.jpg'; do
  if [[ $text != *"$message"* ]]; then
    echo "the page does not show: $message"
    status=1
  fi
done
exit $status
