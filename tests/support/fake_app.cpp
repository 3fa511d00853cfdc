// A stand-in app for start-up tests: it waits FAKE_APP_DELAY_MS, then listens on VT_MCP_SOCK,
// takes one connection and records everything it receives, and what it was started with, in
// FAKE_APP_RECORD. It ends when that connection closes or after 30 seconds. Each record is
// written whole under another name and then renamed, so a test never reads half of one.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// What descriptor `fd` is: "/dev/null", "closed" or "other" (no /proc on macOS).
std::string describe(int fd) {
  struct stat info {
  }, null{};
  if (::fstat(fd, &info) != 0) return "closed";
  if (::stat("/dev/null", &null) == 0 && info.st_dev == null.st_dev && info.st_ino == null.st_ino)
    return "/dev/null";
  return "other";
}

void writeRecord(const std::string& path, const std::string& content) {
  std::string partial = path + ".partial";
  std::ofstream(partial, std::ios::binary) << content;
  std::rename(partial.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char**) {
  const char* socketPath = std::getenv("VT_MCP_SOCK");
  const char* record = std::getenv("FAKE_APP_RECORD");
  const char* delay = std::getenv("FAKE_APP_DELAY_MS");
  if (socketPath == nullptr || record == nullptr) return 2;
  char cwd[4096];
  writeRecord(std::string(record) + ".start",
              "pid=" + std::to_string(::getpid()) + "\nargc=" + std::to_string(argc) +
                  "\nsid=" + std::to_string(::getsid(0)) + "\nfd0=" + describe(0) +
                  "\nfd1=" + describe(1) + "\nfd2=" + describe(2) +
                  "\ncwd=" + (::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") + "\n");
  if (delay != nullptr) ::usleep(static_cast<useconds_t>(std::atoi(delay)) * 1000);

  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
  ::unlink(socketPath);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0)
    return 3;
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, 30'000) <= 0) return 4;
  int fd = ::accept(listener, nullptr, nullptr);
  std::string received;
  for (;;) {
    pollfd q{fd, POLLIN, 0};
    if (::poll(&q, 1, 30'000) <= 0) break;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  writeRecord(record, received);
  ::unlink(socketPath);
  return 0;
}
