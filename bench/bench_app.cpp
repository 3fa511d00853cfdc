// A fast stand-in app for benchmarks: it listens on a Unix socket and answers every request at
// once, one thread per connection, so that what is measured is the client.
//
//   bench_app SOCKET [--picture BYTES] [--dump-picture FILE]   answer initialize, tools/list and
//                                                              tools/call ("look" with a picture)
//   bench_app SOCKET --echo                                    send every byte straight back
//
// With --escape-slashes the picture's base64 has every "/" written as "\/", as some JSON writers
// do (the floor client does not read that form; vt must).
// With --ready FILE it writes the size of the picture's answer line (with its line feed) to FILE
// once it listens, so that a script can wait for it.
//
// The picture is pseudo-random bytes (so nothing about it is cheap to decode) and its answer
// line is built once, before the socket is opened.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "base64.h"
#include "descriptors.h"
#include "picture.h"

namespace vt {

namespace {

constexpr std::string_view initializeAnswer =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":)"
    R"({"tools":{}},"serverInfo":{"name":"bench_app","version":"1.0"}}})"
    "\n";
constexpr std::string_view listAnswer =
    R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"tap","description":"Tap a text.",)"
    R"("inputSchema":{"type":"object"}},{"name":"look","description":"Take a screenshot.",)"
    R"("inputSchema":{"type":"object"}}]}})"
    "\n";
constexpr std::string_view tapAnswer =
    R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"Tapped Settings"}]}})"
    "\n";

std::string lookAnswer;  // built once in main, read by every connection

std::string_view answerFor(std::string_view request) {
  if (request.find(R"("method":"initialize")") != std::string_view::npos) return initializeAnswer;
  if (request.find(R"("method":"tools/list")") != std::string_view::npos) return listAnswer;
  if (request.find(R"("method":"tools/call")") != std::string_view::npos)
    return request.find(R"("name":"look")") != std::string_view::npos ? lookAnswer : tapAnswer;
  return {};  // notifications and anything else get no answer
}

void serveRequests(int fd) {
  std::string pending;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string_view answer = answerFor(std::string_view(pending).substr(0, end));
      if (!answer.empty() && failureOf(writeAll(fd, answer))) {
        ::close(fd);
        return;
      }
      pending.erase(0, end + 1);
    }
  }
  ::close(fd);
}

void echo(int fd) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || failureOf(writeAll(fd, std::string_view(buffer, static_cast<std::size_t>(n)))))
      break;
  }
  ::close(fd);
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: bench_app SOCKET [--picture BYTES] [--dump-picture FILE] [--escape-slashes] [--echo] "
      "[--ready FILE]\n",
      stderr);
  std::exit(2);
}

}  // namespace

}  // namespace vt

int main(int argc, char** argv) {
  using namespace vt;
  if (argc < 2) usage();
  std::string socketPath = argv[1];
  bool echoMode = false;
  std::size_t pictureSize = 16u << 20;
  const char* dumpPath = nullptr;
  const char* readyPath = nullptr;
  bool escapeSlashes = false;
  for (int i = 2; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--echo") {
      echoMode = true;
    } else if (word == "--picture" && i + 1 < argc) {
      pictureSize = std::strtoull(argv[++i], nullptr, 10);
    } else if (word == "--dump-picture" && i + 1 < argc) {
      dumpPath = argv[++i];
    } else if (word == "--escape-slashes") {
      escapeSlashes = true;
    } else if (word == "--ready" && i + 1 < argc) {
      readyPath = argv[++i];
    } else {
      usage();
    }
  }
  std::signal(SIGPIPE, SIG_IGN);

  if (!echoMode) {
    std::string picture = pictureBytes(pictureSize);
    if (dumpPath != nullptr) std::ofstream(dumpPath, std::ios::binary) << picture;
    lookAnswer = R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"image","data":")";
    std::string text = encodeBase64(picture);
    if (escapeSlashes) {
      std::string escaped;
      escaped.reserve(text.size() + text.size() / 32);
      for (char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
      }
      text = std::move(escaped);
    }
    lookAnswer += text;
    lookAnswer += R"(","mimeType":"image/jpeg"}]}})";
    lookAnswer += '\n';
  }

  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener < 0 || socketPath.size() >= sizeof address.sun_path) {
    std::perror("bench_app: socket");
    return 1;
  }
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  ::unlink(socketPath.c_str());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 128) != 0) {
    std::perror("bench_app: bind");
    return 1;
  }
  if (readyPath != nullptr) {
    std::string size = std::to_string(lookAnswer.size()) + "\n";
    std::string partial = std::string(readyPath) + ".partial";
    std::ofstream(partial) << size;
    std::rename(partial.c_str(), readyPath);
  }
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::perror("bench_app: accept");
      return 1;
    }
    std::thread(echoMode ? echo : serveRequests, fd).detach();
  }
}
