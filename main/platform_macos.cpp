// macOS. Plain POSIX and Darwin C calls only, so that the file builds without Objective-C.
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "descriptors.h"
#include "environment.h"
#include "paths.h"
#include "platform.h"

namespace vt {

std::string userDataFolder() {
  // The user domain's Application Support folder is always ~/Library/Application Support.
  std::string home = homeFolder();
  if (home.empty()) return {};
  return joinPath(home, "Library/Application Support");
}

std::string temporaryFolder() {
  char buffer[PATH_MAX];
  std::size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
  if (n > 0 && n <= sizeof buffer) return buffer;
  if (const char* tmp = currentValue(Variable::tmpdir); isSet(tmp)) return tmp;
  return "/tmp";
}

std::optional<std::string> ownExecutablePath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  char* real = ::realpath(buffer.data(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string path = real;
  std::free(real);
  return path;
}

// `open` finds the executable through the bundle's Info.plist.
Result<pid_t> startApp(const std::string& bundlePath, const std::string&,
                       const std::vector<std::string>& environment) {
  // /usr/bin/open -g <bundle>: its standard input and output on /dev/null, since in relay mode
  // our standard output is the agent's stream; standard error is shared, so that its own
  // complaint is seen.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Not the caller's folder: the app must not hold it busy.
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  char open[] = "/usr/bin/open";
  char background[] = "-g";
  std::string bundle = bundlePath;
  char* const argv[] = {open, background, bundle.data(), nullptr};
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  int error = posix_spawn(&pid, open, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return Failure{"/usr/bin/open: " + errorReason(error), error};
  return pid;
}

// open exits as soon as the app is on its way; a failure means it could not open the bundle.
std::string_view launchedProgram() { return "/usr/bin/open"; }

std::optional<uid_t> peerUser(int fd) {
  uid_t user;
  gid_t group;
  if (::getpeereid(fd, &user, &group) != 0) return std::nullopt;
  return user;
}

// macOS gives large pages to whom it chooses; there is nothing to ask for.
char* reserveMemory(std::size_t size) {
  void* start = ::mmap(nullptr, roundUp(size, largePageSize), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANON, -1, 0);
  return start == MAP_FAILED ? nullptr : static_cast<char*>(start);
}

void releaseMemory(char* start, std::size_t size) { ::munmap(start, roundUp(size, largePageSize)); }

}  // namespace vt
