#include "signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace vt {

namespace {

volatile sig_atomic_t caught = 0;
bool catching = false;
// The pipe's ends: the handler writes one byte, waits poll the other. Never read: once a stop
// has come, every wait that watches it ends at once.
int stopRead = -1;
volatile sig_atomic_t stopWrite = -1;

// The stop signals' disposition: `handler` for both.
void setStopHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // The other one waits while the handler runs.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  // No SA_RESTART: a call the signal cuts short returns, and retryInterrupted() decides.
  action.sa_flags = 0;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// Async-signal-safe: stores, sigaction(2) and a write(2) to a non-blocking pipe, errno kept for
// the code the signal cut into. Either signal after this one ends the process at once.
void noteStop(int signal) {
  const int saved = errno;
  caught = signal;
  setStopHandler(SIG_DFL);
  const char byte = 0;
  if (stopWrite >= 0) {
    [[maybe_unused]] ssize_t written = ::write(stopWrite, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void catchStopSignals() {
  if (catching) return;
  catching = true;
  int ends[2];
  // Without the pipe (no descriptor left) a signal still cuts a wait short, but one that came
  // just before the wait began would be seen only when the wait ends.
  if (::pipe(ends) == 0) {
    for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    stopRead = ends[0];
    stopWrite = ends[1];
  }
  setStopHandler(noteStop);
}

int stopSignal() { return caught; }

int stopDescriptor() { return stopRead; }

}  // namespace vt
