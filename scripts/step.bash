# One line per step for scripts/deps and scripts/test: a step's own output (apt's and dpkg's
# progress, npm's) goes to a log file. The log is removed when the step succeeds; when it fails,
# its last lines are shown and the message names the file, which is kept. Sourced, never run.

# step DESCRIPTION COMMAND [ARGUMENT...]
step() {
  local what=$1 log status
  shift
  log=$(mktemp "${TMPDIR:-/tmp}/vt-step.XXXXXX")
  printf '%s ... ' "$what"
  if "$@" >"$log" 2>&1 </dev/null; then
    echo "done"
    rm -f "$log"
  else
    status=$?
    echo "failed (status $status)"
    tail -n 20 "$log" >&2
    echo "$what failed; the whole log is in $log" >&2
    exit 1
  fi
}
