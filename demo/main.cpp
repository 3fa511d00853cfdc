// The demo app: a simulated phone served over MCP on the app's socket, so that vt has
// something to drive on machines without the real app. It finds its socket the way vt does,
// serves until SIGINT or SIGTERM and then removes the socket. On a terminal, it logs each tool
// call on standard error.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>

#include "app_socket.h"
#include "connection.h"
#include "descriptors.h"
#include "environment.h"
#include "output.h"
#include "server.h"

int main() {
  const std::string path =
      vt::socketPath(vt::environmentValue(vt::Variable::mcpSock), vt::appDirectory());

  // The signals that end us are taken by sigwait below; every thread inherits the mask, so
  // none of them is interrupted by one.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&endSignals, signal);
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  vt::AppSocket socket = vt::openAppSocket(path);
  if (socket.listener < 0) vt::exitWithMessage("Vantorel demo app: " + socket.error + "\n", 1);
  vt::writeAll(STDERR_FILENO, "Vantorel demo app: a simulated phone on " + path + "\n");

  // Clients that wait for a slot wait in the app, each with a descriptor: allow what the
  // system allows, up to what the waiting room needs.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    rlim_t wanted = 4 * (vt::maxConnections + vt::maxWaiting);
    if (files.rlim_cur < wanted && files.rlim_cur != RLIM_INFINITY) {
      files.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
  }

  static vt::PhoneHost host;
  // Someone watching in a terminal sees each tool call as it happens.
  if (::isatty(STDERR_FILENO) == 1) host.logFd = STDERR_FILENO;
  std::thread([listener = socket.listener] { vt::acceptClients(listener, host); }).detach();

  int signal = 0;
  while (sigwait(&endSignals, &signal) != 0) {
  }
  vt::closeAppSocket(path);
  // Connections may be mid-call on other threads; nothing of theirs needs finishing.
  _exit(0);
}
