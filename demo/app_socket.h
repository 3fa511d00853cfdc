// The demo app's end of the socket: a private folder, one instance per socket path, no stale
// socket files left behind.
#pragma once

#include <string>

namespace vt {

/// A listening socket, or the reason there is none.
struct AppSocket {
  int listener = -1;
  int lock = -1;  // held for the app's lifetime: one instance per socket path
  std::string error;
};

/// Checks every folder on the way to `path` (a real folder of root's or the user's, that
/// nobody else may write unless sticky; the socket's own the user's alone), making those
/// missing (mode 0700); takes the instance lock; then removes a socket file left there (stale,
/// since nobody held the lock) unless some other program answers on it, and listens at `path`
/// (mode 0600). Refuses, with `error` set, when another instance runs there or the path cannot
/// be used.
AppSocket openAppSocket(const std::string& path);

/// The folder that openAppSocket checks for `path` (and makes when missing): the one its lock
/// file goes in ("a/b/s" -> "a/b", "s" -> "."); for "a/b/", "a/b" itself.
std::string socketFolder(const std::string& path);

/// Removes the socket file and the lock file of `path`; for when the app ends.
void closeAppSocket(const std::string& path);

}  // namespace vt
