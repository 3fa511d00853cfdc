// The signals that stop a tool call (SIGINT, SIGTERM), and system calls that a signal cut short,
// made again: one place decides whether an interrupted call goes on or lets the stop in.
#pragma once

#include <cerrno>

namespace vt {

/// From here on SIGINT and SIGTERM no longer end the process at once: the first is noted, for
/// stopSignal() and the waits that watch stopDescriptor(), and the default comes back, so that a
/// second one ends the process by the signal itself. Once per run; later calls do nothing.
void catchStopSignals();

/// The stop signal caught since catchStopSignals() (SIGINT or SIGTERM); 0 when none came.
int stopSignal();

/// A descriptor that becomes readable when a stop signal comes (and stays so), for a wait to
/// poll beside what it waits for; -1 before catchStopSignals().
int stopDescriptor();

/// The status of a run ended by the stop signal `signal`: 128 and its number, as a shell
/// reports a process the signal ended.
constexpr int stoppedStatus(int signal) { return 128 + signal; }

/// Whether a stop signal ends a system call cut short by it (a wait for the app or for a reader)
/// or the call goes on (a write under way, finished whole).
enum class OnStop { ends, goesOn };

/// The result of `call` (a system call giving -1 and errno on failure), made again each time a
/// signal cuts it short (EINTR); with `onStop` ends, once a stop signal has come, its -1 and
/// EINTR are given back instead, so that no retry swallows the stop.
template <class Call>
auto retryInterrupted(Call call, OnStop onStop = OnStop::ends) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR || (onStop == OnStop::ends && stopSignal() != 0))
      return result;
  }
}

}  // namespace vt
