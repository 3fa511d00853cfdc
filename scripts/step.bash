# One line per step for scripts/deps, scripts/test and scripts/cross: a step's own output (apt's
# and dpkg's progress, a build's, a test run's) goes to a log file, and the line gives the step's
# wall time. The log is removed when the step succeeds; when it fails, its last lines are shown
# and the message names the file, which is kept. Sourced, never run.
#
#   step DESCRIPTION COMMAND [ARGUMENT...]       runs a step and reports it
#   stepStart NAME DESCRIPTION COMMAND [...]     starts a step in the background
#   stepWait NAME                                waits for it and reports it as step does
#   stepTimed DESCRIPTION COMMAND [...]          runs a command whose output is its own, then
#                                                gives its time
#   stepTotal                                    the time since the first step began
#   stepSkippedNote                              ", N tests skipped (listed above)", or nothing
# STEP_HIDE, when set, is a pattern of lines left out of a failed step's log when it is shown
# (a test run's passes), and the rest is shown whole rather than its last lines.

step_began=${step_began:-$(date +%s)}
step_background=()
step_skipped=0

# 75 as "1m 15s", 9 as "9s".
stepDuration() {
  local seconds=$1
  if ((seconds >= 60)); then
    printf '%dm %02ds' $((seconds / 60)) $((seconds % 60))
  else
    printf '%ds' "$seconds"
  fi
}

stepTotal() {
  stepDuration $(($(date +%s) - step_began))
}

# A test run that passed may still have skipped tests (a tool missing, a check this machine
# cannot make): their names from the list ctest ends LOG with, under the step's line, so that a
# passing run does not read as if everything ran.
stepSkips() {
  local log=$1 skipped count name
  skipped=$(sed -nE 's/^[[:space:]]+[0-9]+ - (.*) \(Skipped\)$/\1/p' "$log")
  [[ -n $skipped ]] || return 0
  count=$(wc -l <<<"$skipped")
  step_skipped=$((step_skipped + count))
  echo "  $count skipped (why: the build's Testing/Temporary/LastTest.log):"
  while IFS= read -r name; do
    echo "    $name"
  done <<<"$skipped"
}

stepSkippedNote() {
  ((step_skipped == 0)) || echo ", $step_skipped tests skipped (listed above)"
}

# stepRun LOG COMMAND [ARGUMENT...]: runs COMMAND with its output in LOG, then writes its status
# and wall time in seconds to LOG.result.
stepRun() {
  local log=$1 began status=0
  shift
  began=$(date +%s)
  "$@" >"$log" 2>&1 </dev/null || status=$?
  echo "$status $(($(date +%s) - began))" >"$log.result"
}

# stepReport DESCRIPTION LOG: the step's line from LOG.result; on failure, the log, and exit.
stepReport() {
  local what=$1 log=$2 status seconds
  read -r status seconds <"$log.result"
  rm -f "$log.result"
  if ((status == 0)); then
    echo "$what ... done in $(stepDuration "$seconds")"
    stepSkips "$log"
    rm -f "$log"
    return
  fi
  echo "$what ... failed (status $status) after $(stepDuration "$seconds")"
  if [[ -n ${STEP_HIDE:-} ]]; then
    grep -Ev "$STEP_HIDE" "$log" >&2 || true
  else
    tail -n 20 "$log" >&2
  fi
  echo "$what failed; the whole log is in $log" >&2
  exit 1
}

stepLog() {
  mktemp "${TMPDIR:-/tmp}/vt-step.XXXXXX"
}

step() {
  local what=$1 log
  shift
  log=$(stepLog)
  stepRun "$log" "$@"
  stepReport "$what" "$log"
}

# A background step runs in a process group of its own, so that stepStop can end it whole.
stepStart() {
  local name=$1 what=$2 log
  shift 2
  log=$(stepLog)
  set -m
  stepRun "$log" "$@" &
  set +m
  step_background+=("$!")
  printf -v "step_job_$name" '%s %s %s' "$!" "$log" "$what"
}

stepWait() {
  local job="step_job_$1" pid log what
  read -r pid log what <<<"${!job}"
  wait "$pid" || true
  local others=() other
  for other in ${step_background[@]+"${step_background[@]}"}; do
    [[ $other == "$pid" ]] || others+=("$other")
  done
  step_background=(${others[@]+"${others[@]}"})
  stepReport "$what" "$log"
}

# Ends the background steps still running (after one failed), each as a whole.
stepStop() {
  local pid
  for pid in ${step_background[@]+"${step_background[@]}"}; do
    kill -- "-$pid" 2>/dev/null || true
  done
}

stepTimed() {
  local what=$1 began status=0
  shift
  began=$(date +%s)
  "$@" || status=$?
  if ((status != 0)); then
    echo "$what ... failed (status $status) after $(stepDuration $(($(date +%s) - began)))" >&2
    exit 1
  fi
  echo "$what ... done in $(stepDuration $(($(date +%s) - began)))"
}
