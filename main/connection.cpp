#include "connection.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform.h"

namespace vt {

std::string appDirectory() { return joinPath(userDataFolder(), "Vantorel"); }

std::string socketPath(const char* override, const std::string& directory) {
  if (override != nullptr && *override != '\0') return override;
  return joinPath(directory, "mcp.sock");
}

std::optional<int> connectToApp(const std::string& path) {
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
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

namespace {

// Drops the last path component, the way a file URL does: "/a/b" -> "/a", "/a" -> "/".
std::string parentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  path.resize(slash);
  return path;
}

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
  for (int i = 0; i < 3; ++i) path = parentOf(path);
  return path;
}

std::optional<int> launchAndWait(const std::string& path,
                                 const std::optional<std::string>& bundle) {
  if (bundle) startApp(*bundle);
  for (int pass = 0; pass < 40; ++pass) {
    sleepQuarterSecond();
    if (auto fd = connectToApp(path)) return fd;
  }
  return std::nullopt;
}

}  // namespace vt
