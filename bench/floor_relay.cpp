// The floor for relay mode: standard input to the socket on the main thread, the socket to
// standard output on a second one, each a blocking loop of reads of up to 64 KiB written out
// whole; the first end or failure on either side ends the process.
//
//   floor_relay SOCKET
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace vt {

namespace {

void copyStream(int from, int to) {
  static thread_local char buffer[65536];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t written = 0; written < n;) {
      ssize_t w = ::write(to, buffer + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      written += w;
    }
  }
}

}  // namespace

}  // namespace vt

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: floor_relay SOCKET\n", stderr);
    return 2;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t size = std::strlen(argv[1]);
  if (fd < 0 || size >= sizeof address.sun_path) return 1;
  std::memcpy(address.sun_path, argv[1], size);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("floor_relay: connect");
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::thread([fd] {
    vt::copyStream(fd, STDOUT_FILENO);
    _exit(0);
  }).detach();
  vt::copyStream(STDIN_FILENO, fd);
  _exit(0);
}
