// Helpers of the demo app's tests: its executable, JSON in and out, and the program started on
// a temporary socket.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/peer.h"

namespace vt::test {

std::string demoExecutable();

/// `text` parsed as a JSON object; an empty one (and a failed check) when it is not one.
boost::json::object jsonObject(std::string_view text);

/// The demo executable (or vt when `executable` is empty) run to its end with `args` and `env`.
RunResult run(std::vector<std::string> args, std::vector<std::string> env,
              std::string executable = {}, std::string cwd = {});

/// The text `value` holds, or "(not a text)".
std::string textOf(const boost::json::value& value);

/// True when something accepts a connection on the socket at `path`.
bool answers(const std::string& path);

/// The permission bits of `path` itself (not followed), or -1 when it is not there.
int modeOf(const std::string& path);

// The demo app started by a test, with standard streams on /dev/null; stopped at the end of the
// scope if the test did not stop it.
struct DemoApp {
  /// Standard error goes to `errFd` when it is given.
  DemoApp(std::vector<std::string> env, std::string socket, int errFd = -1)
      : socketPath(std::move(socket)) {
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    std::string executable = demoExecutable();
    char* argv[] = {executable.data(), nullptr};
    if (posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~DemoApp() { stop(SIGTERM); }
  DemoApp(const DemoApp&) = delete;
  DemoApp& operator=(const DemoApp&) = delete;

  bool ready() {
    return pid > 0 && waitUntil([&] { return answers(socketPath); });
  }

  /// Sends `signal` and waits for the end; the exit status, or -1 for an end by a signal.
  int stop(int signal) {
    if (pid <= 0) return -1;
    ::kill(pid, signal);
    int status = 0;
    if (!waitUntil([&] { return ::wait4(pid, &status, WNOHANG, &usage) == pid; })) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  /// Peak resident memory in bytes, once stopped.
  double peakBytes() const {
#ifdef __APPLE__
    return static_cast<double>(usage.ru_maxrss);
#else
    return static_cast<double>(usage.ru_maxrss) * 1024;
#endif
  }

  pid_t pid = -1;
  std::string socketPath;
  rusage usage{};
};

}  // namespace vt::test
