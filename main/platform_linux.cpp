// Linux.
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "descriptors.h"
#include "environment.h"
#include "paths.h"
#include "platform.h"
#include "signals.h"
#include "terminal_text.h"

namespace vt {

namespace {

// Whether the file or folder open at `fd`, reached as `path`, may take part in what we run.
// Only root or the user may own it, and nobody else may write it: otherwise another local user
// could plant or swap the program that runs as this user.
Result<> trusted(int fd, bool folder, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Failure{echoedWord(path) + ": " + errorReason(errno)};
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
    return Failure{echoedWord(path) + (folder ? " is not a folder" : " is not a regular file")};
  if (info.st_uid != 0 && info.st_uid != ::getuid())
    return Failure{echoedWord(path) + " belongs to another user"};
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Failure{echoedWord(path) + " may be written by group or others"};
  return {};
}

// Opens `name` inside the folder `at` (or the path `name` when `at` is AT_FDCWD) if it is a
// trusted folder or, for the last step, a trusted file; never through a link. Closes `at`.
// `path` is how a failure names it.
Result<int> openTrusted(int at, const char* name, bool folder, const std::string& path) {
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
  const int fd = ::openat(at, name, flags);
  const int error = errno;
  Result<int> opened = fd;
  if (fd < 0) {
    struct stat info {};
    const bool link = ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    opened = Failure{echoedWord(path) + (link ? " is a symbolic link" : ": " + errorReason(error))};
  } else if (auto checked = trusted(fd, folder, path); const auto* failure = failureOf(checked)) {
    ::close(fd);
    opened = *failure;
  }
  if (at != AT_FDCWD) ::close(at);
  return opened;
}

// The app's `executable`, Contents/MacOS/<bundle name less ".app">, opened one trusted folder at
// a time, so that what was checked is what runs.
Result<int> openTrustedExecutable(const std::string& bundlePath, const std::string& executable) {
  const std::string contents = joinPath(bundlePath, "Contents"),
                    macos = joinPath(contents, "MacOS"), name = lastPathComponent(executable);
  auto opened = openTrusted(AT_FDCWD, bundlePath.c_str(), true, bundlePath);
  if (!failureOf(opened)) opened = openTrusted(std::get<int>(opened), "Contents", true, contents);
  if (!failureOf(opened)) opened = openTrusted(std::get<int>(opened), "MacOS", true, macos);
  if (!failureOf(opened))
    opened = openTrusted(std::get<int>(opened), name.c_str(), false, executable);
  return opened;
}

// A "#!" script is run by its interpreter, which opens it again as /dev/fd/N: only then must
// the checked descriptor stay open across exec. A binary leaves the app no stray descriptor.
bool isScript(int fd) {
  char start[2];
  return ::pread(fd, start, sizeof start, 0) == 2 && start[0] == '#' && start[1] == '!';
}

// In the child: runs the app `executable` (named `path`) with `envp` in a session of its own,
// in "/", its standard streams on /dev/null. Whatever stops it is written to `failed`.
[[noreturn]] void runApp(int executable, std::string& path, char* const* envp,
                         const int failed[2]) {
  auto fail = [&](int error) {
    ssize_t ignored = ::write(failed[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  };
  ::close(failed[0]);
  if (::setsid() < 0) fail(errno);
  // The app must not hold the caller's folder busy (an unmount, a removed temporary folder).
  if (::chdir("/") != 0) fail(errno);
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0) fail(errno);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);
  // Descriptors beyond the standard three stay with us, not with the app; the executable's
  // own and the pipe close when it runs.
  for (int fd = 3, last = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < last && fd < 65536; ++fd)
    if (fd != executable && fd != failed[1]) ::close(fd);
  if (isScript(executable)) ::fcntl(executable, F_SETFD, 0);
  char* const argv[] = {path.data(), nullptr};
  ::fexecve(executable, argv, envp);
  fail(errno);
  _exit(127);
}

}  // namespace

std::string userDataFolder() {
  // The XDG base-directory rule: only an absolute XDG_DATA_HOME counts.
  if (const char* xdg = currentValue(Variable::xdgDataHome); isSet(xdg) && xdg[0] == '/')
    return xdg;
  std::string home = homeFolder();
  if (home.empty()) return {};
  return joinPath(home, ".local/share");
}

std::string temporaryFolder() {
  if (const char* tmp = currentValue(Variable::tmpdir); isSet(tmp)) return tmp;
  return "/tmp";
}

std::optional<std::string> ownExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

Result<pid_t> startApp(const std::string& bundlePath, const std::string& executablePath,
                       const std::vector<std::string>& environment) {
  auto opened = openTrustedExecutable(bundlePath, executablePath);
  if (const auto* failure = failureOf(opened)) return *failure;
  const int executable = std::get<int>(opened);
  std::string path = executablePath;
  // The child tells through this pipe why it could not run the app; the pipe closes unread
  // when the app runs.
  int failed[2];
  if (::pipe2(failed, O_CLOEXEC) != 0) {
    Failure failure = systemFailure(errno);
    ::close(executable);
    return failure;
  }
  // The app is our child, so that the wait can tell when it ends early, but runs in a session
  // of its own: it never holds the caller's terminal, and lives on when we exit.
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) runApp(executable, path, envp.data(), failed);
  const int forkError = errno;
  ::close(executable);
  ::close(failed[1]);
  if (child < 0) {
    ::close(failed[0]);
    return systemFailure(forkError);
  }
  int error = 0;
  const ssize_t n = retryInterrupted([&] { return ::read(failed[0], &error, sizeof error); });
  ::close(failed[0]);
  if (n <= 0) return child;
  int status;
  retryInterrupted([&] { return ::waitpid(child, &status, 0); });
  return Failure{echoedWord(path) + ": " + errorReason(error)};
}

std::string_view launchedProgram() { return "Vantorel"; }

std::optional<uid_t> peerUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

// A large page backs only an aligned stretch: one more is mapped, then both ends trimmed.
char* reserveMemory(std::size_t size) {
  size = roundUp(size, largePageSize);
  const std::size_t mapped = size + largePageSize;
  void* start = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (start == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t aligned = roundUp(first, largePageSize);
  if (aligned > first) ::munmap(start, aligned - first);
  if (first + mapped > aligned + size)
    ::munmap(reinterpret_cast<void*>(aligned + size), first + mapped - aligned - size);
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<char*>(aligned);
}

void releaseMemory(char* start, std::size_t size) { ::munmap(start, roundUp(size, largePageSize)); }

}  // namespace vt
