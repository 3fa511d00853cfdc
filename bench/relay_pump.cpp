// Drives a relay (vt with no words, the floor relay, socat, nc) against an echoing app and
// checks every byte that comes back.
//
//   relay_pump throughput BYTES -- COMMAND...   BYTES each way at once: one thread writes a
//                                               pseudo-random stream while another reads it back
//   relay_pump roundtrips COUNT -- COMMAND...   COUNT small lines, each written only after the
//                                               previous one has come back
//
// Standard input of the relay is closed only once everything has come back, since a relay ends
// at the end of its input. Exit status 0 when every byte matched.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "picture.h"

extern char** environ;

namespace vt {

namespace {

// A period that no 64 KiB chunking lines up with, so a lost, doubled or reordered chunk shows.
constexpr std::size_t period = 1048573;
const std::string pattern = pictureBytes(period);

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "relay_pump: %s\n", what.c_str());
  std::exit(1);
}

void writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write to the relay failed");
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

ssize_t readSome(int fd, char* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

void throughput(int in, int out, std::size_t total) {
  std::thread writer([in, total] {
    for (std::size_t sent = 0; sent < total;) {
      std::size_t offset = sent % period;
      std::size_t n = std::min({std::size_t{65536}, period - offset, total - sent});
      writeAll(in, pattern.data() + offset, n);
      sent += n;
    }
  });
  static char buffer[65536];
  for (std::size_t received = 0; received < total;) {
    ssize_t n = readSome(out, buffer, sizeof buffer);
    if (n <= 0) fail("the relay ended after " + std::to_string(received) + " bytes");
    if (received + static_cast<std::size_t>(n) > total) fail("more bytes came back than went");
    for (std::size_t done = 0; done < static_cast<std::size_t>(n);) {
      std::size_t offset = (received + done) % period;
      std::size_t piece = std::min(static_cast<std::size_t>(n) - done, period - offset);
      if (std::memcmp(buffer + done, pattern.data() + offset, piece) != 0)
        fail("wrong bytes near offset " + std::to_string(received + done));
      done += piece;
    }
    received += static_cast<std::size_t>(n);
  }
  writer.join();
}

void roundTrips(int in, int out, std::size_t count) {
  std::string pending;
  char buffer[65536];
  for (std::size_t i = 0; i < count; ++i) {
    std::string line =
        R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping","params":{}})" + "\n";
    writeAll(in, line.data(), line.size());
    while (pending.size() < line.size()) {
      ssize_t n = readSome(out, buffer, sizeof buffer);
      if (n <= 0) fail("the relay ended at line " + std::to_string(i));
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    if (pending != line) fail("line " + std::to_string(i) + " came back changed");
    pending.clear();
  }
}

}  // namespace

}  // namespace vt

int main(int argc, char** argv) {
  using namespace vt;
  if (argc < 5 || std::string_view(argv[3]) != "--") {
    std::fputs("usage: relay_pump throughput BYTES|roundtrips COUNT -- COMMAND...\n", stderr);
    return 2;
  }
  std::string_view mode = argv[1];
  std::size_t amount = std::strtoull(argv[2], nullptr, 10);
  ::signal(SIGPIPE, SIG_IGN);
  ::alarm(120);  // a relay that stalls fails the run instead of hanging it

  int toRelay[2], fromRelay[2];
  if (::pipe(toRelay) != 0 || ::pipe(fromRelay) != 0) fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toRelay[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromRelay[1], STDOUT_FILENO);
  for (int fd : {toRelay[0], toRelay[1], fromRelay[0], fromRelay[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  pid_t child;
  if (posix_spawnp(&child, argv[4], &actions, nullptr, argv + 4, environ) != 0)
    fail(std::string("cannot start ") + argv[4]);
  ::close(toRelay[0]);
  ::close(fromRelay[1]);

  if (mode == "throughput")
    throughput(toRelay[1], fromRelay[0], amount);
  else if (mode == "roundtrips")
    roundTrips(toRelay[1], fromRelay[0], amount);
  else
    fail("unknown mode");

  // Everything came back: end the relay's input and wait for it to go.
  ::close(toRelay[1]);
  char rest[4096];
  while (readSome(fromRelay[0], rest, sizeof rest) > 0) {
  }
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}
