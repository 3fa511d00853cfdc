#include "relay.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "descriptors.h"
#include "json.h"
#include "message_lines.h"

namespace vt {

boost::json::object announcement(const std::string& client,
                                 const std::optional<std::string>& phone) {
  return {{"jsonrpc", "2.0"},
          {"method", "vantorel/client"},
          {"params", {{"name", validUtf8(client)}, {"phone", validUtf8(phone.value_or(""))}}}};
}

void copyStream(int from, int to) {
  constexpr std::size_t chunk = 65536;
  auto buffer = std::make_unique<char[]>(chunk);
  for (;;) {
    ssize_t n = readSome(from, buffer.get(), chunk);
    if (n <= 0 || !writeAll(to, std::string_view(buffer.get(), static_cast<std::size_t>(n))))
      return;
  }
}

namespace {

// Either direction may end the run while the other thread is mid-copy. _exit runs no exit
// handlers, so two threads ending at once cannot race them; nothing is buffered in this mode.
[[noreturn]] void endRelay() { _exit(0); }

}  // namespace

void runRelay(int fd) {
  if (const char* client = std::getenv("VT_CLIENT")) {
    const char* phone = std::getenv("VT_PHONE");
    send(fd,
         announcement(client, phone != nullptr ? std::optional<std::string>(phone) : std::nullopt));
  }
  std::thread([fd] {
    copyStream(fd, STDOUT_FILENO);
    endRelay();
  }).detach();
  copyStream(STDIN_FILENO, fd);
  endRelay();
}

}  // namespace vt
