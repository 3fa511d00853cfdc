#include "app_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "connection.h"
#include "paths.h"

namespace vt {

namespace {

std::string lockPath(const std::string& path) { return path + ".lock"; }

std::string reason() { return std::strerror(errno); }

// Takes the lock file of `path` without waiting; -1 when another instance holds it or the lock
// cannot be had, and then a lock file made here is removed again. A lock file removed and made
// anew while we waited is taken again, so two instances never each hold a lock on a different
// file. Links are not followed.
int takeLock(const std::string& path, std::string& error) {
  const std::string lock = lockPath(path);
  for (;;) {
    bool made = true;
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
      made = false;
      fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0 && errno == ENOENT) continue;  // removed in between: make it after all
    }
    if (fd < 0) {
      error = "Cannot create " + lock + ": " + reason();
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      bool taken = errno == EWOULDBLOCK;
      error = taken ? "Another Vantorel is already serving " + path + "."
                    : "Cannot lock " + lock + ": " + reason();
      if (made && !taken) ::unlink(lock.c_str());
      ::close(fd);
      return -1;
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::lstat(lock.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
  }
}

// Why the socket's own folder, `shown` by the name the user gave, may not hold the socket
// (OpenSSH's StrictModes rule): it must be a real folder, the user's own, and writable by
// nobody else, or another user could put a socket of theirs in our place. None when it may.
std::optional<std::string> unsafeSocketFolder(const struct stat& info, const std::string& shown) {
  const std::string name = "The socket's folder " + shown;
  if (S_ISLNK(info.st_mode)) return name + " is a link; name the folder it points to.";
  if (!S_ISDIR(info.st_mode)) return name + " is not a folder.";
  if (info.st_uid != ::geteuid()) return name + " belongs to another user.";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return name + " may be written by others; make it yours alone (chmod go-w).";
  return std::nullopt;
}

// Why a folder on the way to the socket's folder may not be passed through: whoever may
// replace what it holds could swap the folders below it for theirs. It must be a real folder
// (a link could be made to lead elsewhere later) of root's or the user's, writable by nobody
// else unless sticky (as /tmp is, where nobody may move another's entry).
std::optional<std::string> unsafeFolderOnTheWay(const struct stat& info,
                                                const std::string& folder) {
  const std::string name = "The folder " + folder + " on the way to the socket";
  if (S_ISLNK(info.st_mode)) return name + " is a link; name the folder it points to.";
  if (!S_ISDIR(info.st_mode)) return name + " is not a folder.";
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) return name + " belongs to another user.";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
    return name + " may be written by others; make it writable by its owner alone (chmod go-w).";
  return std::nullopt;
}

// Checks every folder of the absolute `folder` from the root down, as OpenSSH checks the path
// to a key file, making those missing (mode 0700); the last one, the socket's, by its own rule
// and named as `shown`. None when all may be used.
std::optional<std::string> checkFolders(const std::string& folder, const std::string& shown) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < folder.size();) {
    std::size_t end = std::min(folder.find('/', start), folder.size());
    if (end > start && folder.compare(start, end - start, ".") != 0)
      parts.push_back(folder.substr(start, end - start));
    start = end + 1;
  }
  std::string reached;  // the folder checked last, "" for the root
  for (std::size_t i = 0; i <= parts.size(); ++i) {
    std::string here = i == 0 ? "/" : reached + "/" + parts[i - 1];
    struct stat info {};
    if (::lstat(here.c_str(), &info) != 0) {
      if (errno != ENOENT) return "Cannot use " + here + ": " + reason();
      // One that another user made first in a shared folder is theirs, and refused below.
      if (::mkdir(here.c_str(), 0700) != 0 && errno != EEXIST)
        return "Cannot create the folder " + here + ": " + reason();
      if (::lstat(here.c_str(), &info) != 0) return "Cannot use " + here + ": " + reason();
    }
    if (i == parts.size()) return unsafeSocketFolder(info, shown);
    if (auto complaint = unsafeFolderOnTheWay(info, here)) return complaint;
    reached = i == 0 ? "" : here;
  }
  return std::nullopt;
}

// Whether a program listens on the socket at `path`, whoever it is: a connect that is taken,
// or one that would wait because the listener's queue is full (it lives, but is busy), says so.
// Asked without waiting; a refused connect, or no socket there, says nobody does.
bool someoneListens(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  bool listens = result == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS ||
                 errno == EINTR;
  ::close(fd);
  return listens;
}

}  // namespace

// The lock file is the first thing made beside the socket, so its folder is the one to check;
// for a path that ends in "/" (refused later as no socket), the folder the path names.
std::string socketFolder(const std::string& path) { return parentPath(lockPath(path)); }

AppSocket openAppSocket(const std::string& path) {
  AppSocket result;
  sockaddr_un address{};
  // vt connects to no longer path; the app must not serve where vt would never look.
  static_assert(maxPathBytes < sizeof address.sun_path);
  if (path.empty() || path.size() > maxPathBytes) {
    result.error =
        "The socket path must have 1 to " + std::to_string(maxPathBytes) + " bytes: " + path;
    return result;
  }
  const std::string folder = socketFolder(path);
  std::string absolute = folder;
  if (folder.front() != '/') {
    char* here = ::getcwd(nullptr, 0);
    if (here == nullptr) {
      result.error = "Cannot use " + folder + ": " + reason();
      return result;
    }
    absolute = std::string(here) + "/" + folder;
    std::free(here);
  }
  if (auto complaint = checkFolders(absolute, folder)) {
    result.error = *complaint;
    return result;
  }
  result.lock = takeLock(path, result.error);
  if (result.lock < 0) return result;

  // Whatever refuses from here on leaves no lock file behind.
  auto fail = [&](std::string error) {
    ::unlink(lockPath(path).c_str());
    ::close(result.lock);
    result.lock = -1;
    if (result.listener >= 0) ::close(result.listener);
    result.listener = -1;
    result.error = std::move(error);
    return result;
  };
  // We hold the lock, so no demo app serves here and a socket at the path is stale; a refused
  // connect would prove nothing (on macOS a live listener whose backlog is full refuses at
  // once). Only a program that takes no lock of ours may still answer on it: that one is left
  // be.
  if (someoneListens(path)) return fail("Another app already answers on " + path + ".");
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return fail(path + " exists and is not a socket; leaving it be.");
    // Left behind by an app that did not end cleanly.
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
  // The umask made it 0600; no chmod, which would follow a link put in its place.
  if (::listen(result.listener, SOMAXCONN) != 0) {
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
