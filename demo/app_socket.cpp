#include "app_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "connection.h"

namespace vt {

namespace {

std::string lockPath(const std::string& path) { return path + ".lock"; }

std::string reason() { return std::strerror(errno); }

// Creates `folder` and its missing parents, each private to the user.
bool makeFolders(const std::string& folder) {
  struct stat info {};
  if (folder.empty() || ::stat(folder.c_str(), &info) == 0) return true;
  auto slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash)))
    return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Takes the lock file of `path` without waiting; -1 when another instance holds it. A lock
// file removed and made anew while we waited is taken again, so two instances never each
// hold a lock on a different file.
int takeLock(const std::string& path, std::string& error) {
  for (;;) {
    int fd = ::open(lockPath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = "Cannot create " + lockPath(path) + ": " + reason();
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = errno == EWOULDBLOCK ? "Another Vantorel is already serving " + path + "."
                                   : "Cannot lock " + lockPath(path) + ": " + reason();
      ::close(fd);
      return -1;
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::stat(lockPath(path).c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
  }
}

}  // namespace

AppSocket openAppSocket(const std::string& path) {
  AppSocket result;
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    result.error = "The socket path must have 1 to " + std::to_string(sizeof address.sun_path - 1) +
                   " bytes: " + path;
    return result;
  }
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) {
    result.error = "Cannot create the folder " + path.substr(0, slash) + ": " + reason();
    return result;
  }
  result.lock = takeLock(path, result.error);
  if (result.lock < 0) return result;

  auto fail = [&](std::string error) {
    ::close(result.lock);
    result.lock = -1;
    if (result.listener >= 0) ::close(result.listener);
    result.listener = -1;
    result.error = std::move(error);
    return result;
  };
  if (auto other = connectToApp(path)) {
    ::close(*other);
    return fail("Another app already answers on " + path + ".");
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return fail(path + " exists and is not a socket; leaving it be.");
    // Nobody answered on it: a socket left behind by an app that did not end cleanly.
    if (::unlink(path.c_str()) != 0)
      return fail("Cannot remove the stale " + path + ": " + reason());
  }

  result.listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (result.listener < 0) return fail("Cannot create a socket: " + reason());
  ::fcntl(result.listener, F_SETFD, FD_CLOEXEC);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // The socket is born private: no moment in which another user could connect.
  mode_t previous = ::umask(0177);
  int bound = ::bind(result.listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int bindError = errno;
  ::umask(previous);
  if (bound != 0) {
    errno = bindError;
    return fail("Cannot listen on " + path + ": " + reason());
  }
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(result.listener, SOMAXCONN) != 0) {
    std::string error = "Cannot listen on " + path + ": " + reason();
    ::unlink(path.c_str());
    return fail(error);
  }
  return result;
}

void closeAppSocket(const std::string& path) {
  ::unlink(path.c_str());
  ::unlink(lockPath(path).c_str());
}

}  // namespace vt
