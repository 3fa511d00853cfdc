// Everything that differs between macOS and other POSIX systems lives behind these calls;
// platform_linux.cpp or platform_macos.cpp is chosen by CMake.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vt {

/// The user's folder for per-application data (Application Support on macOS, the XDG data
/// folder elsewhere). Empty when the platform cannot name one.
std::string userDataFolder();

/// The folder for temporary files of this user: never empty, "/tmp" as the last resort.
std::string temporaryFolder();

/// The running executable's real path, links resolved, as the operating system reports it;
/// none when the system cannot tell.
std::optional<std::string> ownExecutablePath();

/// Starts the app at `bundlePath` in the background without waiting for it. Failures are
/// ignored: the caller watches the socket, not the child.
void startApp(const std::string& bundlePath);

/// `folder` and `name` joined with exactly one "/" between them.
inline std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out != "/") out += '/';
  out += name;
  return out;
}

/// The last component of `path` ("/opt/tools/vt" -> "vt", "a/b/" -> "b"); empty for "".
inline std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace vt
