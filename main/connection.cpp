#include "connection.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <variant>

#include "descriptors.h"
#include "environment.h"
#include "paths.h"
#include "platform.h"
#include "signals.h"
#include "terminal_text.h"

namespace vt {

std::string appDirectory() { return joinPath(userDataFolder(), "Vantorel"); }

std::string socketPath(const char* override, const std::string& directory) {
  if (isSet(override)) return override;
  return joinPath(directory, "mcp.sock");
}

Result<int> connectionTo(const std::string& path, std::optional<std::chrono::microseconds> limit) {
  if (path.size() > maxPathBytes) return Failure{"the socket path is too long", ENAMETOOLONG};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return systemFailure(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  static_assert(sizeof(address.sun_path) > maxPathBytes);
  std::memcpy(address.sun_path, path.data(), path.size());
  // A blocking connect() to a Unix socket whose listener is full waits as a send would.
  if (limit) setSendLimit(fd, *limit);
  Result<int> connected = fd;
  if (retryInterrupted([&] {
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
      }) != 0) {
    // The limit ran out: a listener is there, but its queue stays full (Linux; macOS refuses
    // at once).
    const bool full = limit && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT);
    connected =
        full ? Failure{"a listener there took no connection", ETIMEDOUT} : systemFailure(errno);
  } else if (auto user = peerUser(fd); !user || (*user != ::getuid() && *user != 0)) {
    // A listener of another user could read what we send (a typed PIN) and answer in the app's
    // name: it counts as no app. Root runs the system and may serve anyone.
    connected = Failure{"the listener belongs to another user", EPERM};
  }
  if (failureOf(connected)) {
    ::close(fd);
  } else if (limit) {
    clearSendLimit(fd);  // the limit was the connection's; writes get the run's own
  }
  return connected;
}

std::optional<int> connectToApp(const std::string& path,
                                std::optional<std::chrono::microseconds> limit) {
  auto connected = connectionTo(path, limit);
  if (failureOf(connected)) return std::nullopt;
  return std::get<int>(connected);
}

namespace {

std::string resolvedArgv0(const char* argv0) {
  std::string path = argv0;
  if (path.empty() || path.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) path = joinPath(cwd, path);
  }
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  return path;
}

void sleepFor(std::chrono::nanoseconds span) {
  if (span.count() <= 0) return;
  timespec remaining{static_cast<time_t>(span.count() / 1'000'000'000),
                     static_cast<long>(span.count() % 1'000'000'000)};
  retryInterrupted([&] { return ::nanosleep(&remaining, &remaining); });
}

// True when `executable` is this very vt: a bundle named vt.app would otherwise start vt, which
// starts vt again, without end. Unknown counts as not.
bool isOwnExecutable(const std::string& executable) {
  const auto own = ownExecutablePath();
  struct stat ours {
  }, checked{};
  if (!own || ::stat(own->c_str(), &ours) != 0 || ::stat(executable.c_str(), &checked) != 0)
    return false;
  return ours.st_dev == checked.st_dev && ours.st_ino == checked.st_ino;
}

// What to do when this vt can never start the app, wherever it is run from.
constexpr std::string_view startItYourself =
    ". Start Vantorel, or set VT_MCP_SOCK to the socket of one that runs";

// Starts the app of `bundle`, handing it the socket at `path`: the process to watch. Refused
// with the whole message line but its full stop.
Result<pid_t> startAppOf(const std::optional<std::string>& bundle, const std::string& path) {
  const std::string cannot = "This vt cannot start Vantorel: ";
  if (!bundle)
    return Failure{cannot + "it cannot tell where its own executable is" +
                   std::string(startItYourself)};
  const auto executable = bundleExecutable(*bundle);
  // Only a real bundle is started: vt unpacked or installed elsewhere would otherwise run
  // whatever lies three folders up, where another user may have put it.
  if (!executable)
    return Failure{cannot + "it lies outside an app bundle (" + echoedWord(*bundle) +
                   " is not named like Name.app)" + std::string(startItYourself)};
  if (isOwnExecutable(*executable))
    return Failure{cannot + "its bundle's app, " + echoedWord(*executable) + ", is vt itself" +
                   std::string(startItYourself)};
  // The app runs in "/", where a relative socket path names another socket: hand it ours,
  // made absolute.
  std::optional<std::string> socket;
  if (!path.empty() && path.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) socket = joinPath(cwd, path);
  }
  auto started = startApp(*bundle, *executable, environmentWith(Variable::mcpSock, socket));
  if (const auto* failure = failureOf(started))
    return Failure{"Could not start Vantorel: " + failure->reason, failure->error};
  return started;
}

// Starts the app; tells at once why not, and gives the process to watch.
std::optional<pid_t> launch(const std::string& path, const std::optional<std::string>& bundle,
                            const std::function<void(const std::string&)>& tell) {
  auto started = startAppOf(bundle, path);
  if (const auto* failure = failureOf(started)) {
    tell(failure->reason + ".\n");
    return std::nullopt;
  }
  return std::get<pid_t>(started);
}

}  // namespace

Result<> socketPathFits(const std::string& path) {
  if (path.size() <= maxPathBytes) return {};
  return Failure{"The socket path " + echoedWord(path) + " is " + std::to_string(path.size()) +
                 " bytes long, more than the " + std::to_string(maxPathBytes) +
                 " bytes a socket address takes.\n"};
}

std::optional<std::chrono::microseconds> limitUntil(Deadline deadline) {
  if (!deadline) return std::nullopt;
  auto left =
      std::chrono::ceil<std::chrono::microseconds>(*deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::microseconds(1));
}

std::optional<std::string> bundlePath(const std::optional<std::string>& exe, const char* argv0) {
  std::string path;
  if (exe) {
    path = *exe;
  } else if (argv0 != nullptr) {
    path = resolvedArgv0(argv0);
  } else {
    return std::nullopt;
  }
  for (int i = 0; i < 3; ++i) path = parentPath(path);
  return path;
}

namespace {

// How `launched`, a process startApp() gave, ended when it has ended with a failure: one sentence
// without its full stop; none while it runs, or when it ended well.
std::optional<std::string> launchFailure(pid_t launched) {
  int status = 0;
  const pid_t ended = retryInterrupted([&] { return ::waitpid(launched, &status, WNOHANG); });
  if (ended != launched) return std::nullopt;
  const std::string program(launchedProgram());
  const std::string socket = program == "Vantorel" ? "its socket" : "Vantorel's socket";
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return program + " ended with status " + std::to_string(WEXITSTATUS(status)) + " before " +
           socket + " answered";
  if (WIFSIGNALED(status))
    return program + " was ended by signal " + std::to_string(WTERMSIG(status)) + " before " +
           socket + " answered";
  return std::nullopt;
}

}  // namespace

Result<int> launchAndWait(const std::string& path, const std::optional<std::string>& bundle,
                          Deadline deadline, const std::function<void(const std::string&)>& tell) {
  std::optional<pid_t> launched = launch(path, bundle, tell);
  // An attempt may wait for a listener whose queue is full, but not past the wait's own end.
  const Deadline end =
      deadline ? deadline : Deadline(std::chrono::steady_clock::now() + launchWait);
  using namespace std::chrono_literals;
  Result<int> connected = Failure{"nothing listens there"};
  for (int pass = 0; pass < 40; ++pass) {
    auto pause = std::chrono::nanoseconds(250ms);
    if (deadline) {
      const auto left = *deadline - std::chrono::steady_clock::now();
      if (left <= left.zero()) break;
      pause = std::min(pause, std::chrono::ceil<std::chrono::nanoseconds>(left));
    }
    sleepFor(pause);
    connected = connectionTo(path, limitUntil(end));
    if (const auto* failure = failureOf(connected); !failure || failure->error == ETIMEDOUT)
      return connected;
    // Told once; the socket may still come up by other means, so the wait goes on.
    if (launched)
      if (auto failure = launchFailure(*launched)) {
        tell(*failure + ".\n");
        launched.reset();
      }
  }
  return connected;
}

}  // namespace vt
