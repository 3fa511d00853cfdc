// Linux and other non-Apple POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform.h"

namespace vt {

namespace {

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string homeFolder() {
  if (const char* home = nonEmptyEnv("HOME")) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return {};
}

// The app's executable inside a bundle: Contents/MacOS/<bundle name less ".app">.
std::string appExecutable(const std::string& bundlePath) {
  std::string name = bundlePath;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  name = name.substr(name.rfind('/') + 1);
  if (name.size() > 4 && name.ends_with(".app")) name.resize(name.size() - 4);
  return joinPath(joinPath(joinPath(bundlePath, "Contents"), "MacOS"), name);
}

}  // namespace

std::string userDataFolder() {
  // The XDG base-directory rule: only an absolute XDG_DATA_HOME counts.
  if (const char* xdg = nonEmptyEnv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  std::string home = homeFolder();
  if (home.empty()) return {};
  return joinPath(home, ".local/share");
}

std::string temporaryFolder() {
  if (const char* tmp = nonEmptyEnv("TMPDIR")) return tmp;
  return "/tmp";
}

std::optional<std::string> ownExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

void startApp(const std::string& bundlePath) {
  std::string executable = appExecutable(bundlePath);
  // Double fork: the grandchild runs the app in its own session and is adopted by init, so it
  // never becomes our zombie and never holds the caller's terminal or pipes.
  pid_t child = ::fork();
  if (child < 0) return;
  if (child == 0) {
    if (::setsid() < 0) _exit(1);
    pid_t grandchild = ::fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) _exit(127);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
    // Descriptors beyond the standard three stay with us, not with the app.
    for (int fd = 3, last = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < last && fd < 65536;
         ++fd)
      ::close(fd);
    char* const argv[] = {executable.data(), nullptr};
    ::execv(executable.c_str(), argv);
    _exit(127);
  }
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace vt
