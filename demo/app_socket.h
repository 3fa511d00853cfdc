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

/// Creates the socket's folder (mode 0700) when missing, takes the instance lock, removes a
/// stale socket file that nobody answers on and listens at `path` (mode 0600). Refuses, with
/// `error` set, when another instance runs there or the path cannot be used.
AppSocket openAppSocket(const std::string& path);

/// Removes the socket file and the lock file of `path`; for when the app ends.
void closeAppSocket(const std::string& path);

}  // namespace vt
