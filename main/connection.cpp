#include "connection.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "descriptors.h"
#include "environment.h"
#include "paths.h"
#include "platform.h"

namespace vt {

std::string appDirectory() { return joinPath(userDataFolder(), "Vantorel"); }

std::string socketPath(const char* override, const std::string& directory) {
  if (isSet(override)) return override;
  return joinPath(directory, "mcp.sock");
}

std::optional<int> connectToApp(const std::string& path,
                                std::optional<std::chrono::microseconds> limit) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  static_assert(sizeof(address.sun_path) > maxPathBytes);
  if (path.size() > maxPathBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  // A blocking connect() to a Unix socket whose listener is full waits as a send would.
  if (limit) setSendLimit(fd, *limit);
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  // A listener of another user could read what we send (a typed PIN) and answer in the app's
  // name: it counts as no app. Root runs the system and may serve anyone.
  if (result == 0) {
    auto user = peerUser(fd);
    if (!user || (*user != ::getuid() && *user != 0)) result = -1;
  }
  if (result != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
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

void sleepQuarterSecond() {
  timespec remaining{0, 250'000'000};
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace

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

std::optional<int> launchAndWait(const std::string& path, const std::optional<std::string>& bundle,
                                 std::optional<std::chrono::microseconds> limit) {
  // Only a real bundle is started: vt unpacked or installed elsewhere would otherwise run
  // whatever lies three folders up, where another user may have put it.
  if (bundle && bundleBaseName(*bundle)) {
    // The app runs in "/", where a relative socket path names another socket: hand it ours.
    if (!path.empty() && path.front() != '/') {
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd) != nullptr)
        ::setenv("VT_MCP_SOCK", joinPath(cwd, path).c_str(), 1);
    }
    startApp(*bundle);
  }
  for (int pass = 0; pass < 40; ++pass) {
    sleepQuarterSecond();
    if (auto fd = connectToApp(path, limit)) return fd;
  }
  return std::nullopt;
}

}  // namespace vt
