// A stand-in app for start-up tests: it waits FAKE_APP_DELAY_MS, then listens on VT_MCP_SOCK,
// takes one connection and records everything it receives, and what it was started with, in
// FAKE_APP_RECORD. It ends when that connection closes or after 30 seconds.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string link(const char* path) {
  char buffer[4096];
  ssize_t n = ::readlink(path, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "?";
}

}  // namespace

int main(int argc, char**) {
  const char* socketPath = std::getenv("VT_MCP_SOCK");
  const char* record = std::getenv("FAKE_APP_RECORD");
  const char* delay = std::getenv("FAKE_APP_DELAY_MS");
  if (socketPath == nullptr || record == nullptr) return 2;
  {
    std::ofstream out(std::string(record) + ".start");
    out << "pid=" << ::getpid() << "\nargc=" << argc << "\nsid=" << ::getsid(0)
        << "\nfd0=" << link("/proc/self/fd/0") << "\nfd1=" << link("/proc/self/fd/1")
        << "\nfd2=" << link("/proc/self/fd/2") << "\n";
  }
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
  std::ofstream(record, std::ios::binary) << received;
  ::unlink(socketPath);
  return 0;
}
