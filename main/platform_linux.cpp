// Linux.
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/resource.h>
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
#include "mapping.h"
#include "paths.h"
#include "platform.h"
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
  ssize_t n;
  do {
    n = ::read(failed[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(failed[0]);
  if (n <= 0) return child;
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return Failure{echoedWord(path) + ": " + errorReason(error)};
}

std::string_view launchedProgram() { return "Vantorel"; }

std::optional<uid_t> peerUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

namespace {

constexpr std::size_t largePage = std::size_t{2} << 20;

// A large buffer is mapped in whole large pages: the last one is cleared whole anyway.
std::size_t mappedSize(std::size_t size, bool large) {
  return roundUp(size, large ? largePage : pageSize());
}

}  // namespace

char* mapBuffer(std::size_t size, bool large) {
  constexpr int protection = PROT_READ | PROT_WRITE, flags = MAP_PRIVATE | MAP_ANONYMOUS;
  size = mappedSize(size, large);
  if (!large) {
    void* buffer = ::mmap(nullptr, size, protection, flags, -1, 0);
    if (buffer == MAP_FAILED) return nullptr;
    ledgerHold(buffer, size);
    return static_cast<char*>(buffer);
  }
  // A large page backs only an aligned stretch: map one more, then trim both ends.
  const std::size_t mapped = size + largePage;
  void* buffer = ::mmap(nullptr, mapped, protection, flags, -1, 0);
  if (buffer == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer), end = start + mapped;
  const std::uintptr_t aligned = (start + largePage - 1) & ~std::uintptr_t{largePage - 1};
  if (aligned > start) ::munmap(buffer, aligned - start);
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  ledgerHold(reinterpret_cast<void*>(aligned), size);
  return reinterpret_cast<char*>(aligned);
}

// Large pages back only aligned stretches: the line starts where its first `smallFirst` bytes
// end on a large page's boundary, in a mapping one large page longer. The bytes before it are
// never touched, so they cost no memory; unmapping them now would cost a call. The small pages
// are backed one fault at a time, only those a short line reaches: backing all of them at once
// in one call cost `vt tap` more than it saved, once a long line no longer starts there.
LineMapping mapLine(std::size_t size, std::size_t smallFirst) {
  const std::size_t mapped = roundUp(size, pageSize()) + largePage;
  void* buffer = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (buffer == MAP_FAILED) return {};
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t large = roundUp(start + smallFirst, largePage);
  ::madvise(reinterpret_cast<void*>(large), start + mapped - large, MADV_HUGEPAGE);
  ledgerHold(buffer, mapped);
  return {static_cast<char*>(buffer), mapped, reinterpret_cast<char*>(large - smallFirst)};
}

void unmapBuffer(char* buffer, std::size_t size, bool large) {
  size = mappedSize(size, large);
  ledgerRelease(buffer, size);
  ::munmap(buffer, size);
}

// Linux holds every mapping to the address-space limit, and private writable ones (ours) to the
// data limit too; /proc tells how much of each is already in use.
std::optional<std::size_t> memoryLeft() {
  rlimit addressSpace{}, data{};
  if (::getrlimit(RLIMIT_AS, &addressSpace) != 0) addressSpace.rlim_cur = RLIM_INFINITY;
  if (::getrlimit(RLIMIT_DATA, &data) != 0) data.rlim_cur = RLIM_INFINITY;
  if (addressSpace.rlim_cur == RLIM_INFINITY && data.rlim_cur == RLIM_INFINITY) return std::nullopt;
  // In pages: the whole address space, what is resident, shared, text, 0, data and stack.
  // Read with plain calls: an ifstream would link the whole locale machinery into vt, whose
  // start-up every run pays.
  std::size_t pages[6] = {};
  char text[256] = {};
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t ignored = ::read(fd, text, sizeof text - 1);
    (void)ignored;
    ::close(fd);
  }
  const char* at = text;
  for (auto& field : pages) {
    char* end = nullptr;
    field = std::strtoull(at, &end, 10);
    at = end;
  }
  auto left = [](rlim_t limit, std::size_t used) -> std::size_t {
    if (limit == RLIM_INFINITY) return SIZE_MAX;
    return limit > used ? static_cast<std::size_t>(limit - used) : 0;
  };
  return std::min(left(addressSpace.rlim_cur, pages[0] * pageSize()),
                  left(data.rlim_cur, pages[5] * pageSize()));
}

}  // namespace vt
