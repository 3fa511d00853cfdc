#include "relay.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

std::string traceHeader(char direction, const timespec& time, std::size_t size) {
  std::tm utc{};
  ::gmtime_r(&time.tv_sec, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  char header[96];
  int length = std::snprintf(header, sizeof header, "%c %s.%06ldZ %zu\n", direction, stamp,
                             static_cast<long>(time.tv_nsec / 1000), size);
  return std::string(header, static_cast<std::size_t>(length));
}

std::string traceRefusal(std::string_view path, std::string_view reason) {
  const std::string text = validUtf8(path);
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    char escaped[8];
    if (byte == '\n') {
      shown += "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080 to U+009F, the C1 controls
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(text[++i]));
      shown += escaped;
    } else {
      shown += text[i];
    }
  }
  return "Could not trace to " + shown + ": " + std::string(reason) + "; relaying untraced.\n";
}

bool appendTrace(int trace, char direction, std::string_view bytes) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::string header = traceHeader(direction, now, bytes.size());
  char lineFeed = '\n';
  iovec pieces[] = {{header.data(), header.size()},
                    {const_cast<char*>(bytes.data()), bytes.size()},
                    {&lineFeed, 1}};
  const std::size_t whole = header.size() + bytes.size() + 1;
  // One writev per record: with O_APPEND, the two threads' records never interleave. A short
  // write is not completed, since the rest would land after the other thread's record.
  ssize_t n;
  do {
    n = ::writev(trace, pieces, 3);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(whole);
}

void copyStream(int from, int to, int trace, char direction) {
  constexpr std::size_t chunk = 65536;
  auto buffer = std::make_unique<char[]>(chunk);
  for (;;) {
    ssize_t n = readSome(from, buffer.get(), chunk);
    if (n <= 0) return;
    std::string_view bytes(buffer.get(), static_cast<std::size_t>(n));
    if (trace >= 0 && !appendTrace(trace, direction, bytes)) trace = -1;
    if (!writeAll(to, bytes)) return;
  }
}

namespace {

// Either direction may end the run while the other thread is mid-copy. _exit runs no exit
// handlers, so two threads ending at once cannot race them; nothing is buffered in this mode.
[[noreturn]] void endRelay() { _exit(0); }

}  // namespace

void runRelay(int fd) {
  int trace = -1;
  if (const char* path = std::getenv("VT_TRACE"); path != nullptr && *path != '\0') {
    // A trace that cannot be opened is no reason to fail the agent: the relay runs untraced.
    // Each run starts a new file, so that nobody who opened an earlier one reads this run.
    std::string reason, temporary;
    trace = createPrivateFile(path, O_APPEND, temporary, reason);
    if (trace >= 0 && !placePrivateFile(temporary, path, reason)) {
      ::close(trace);
      trace = -1;
    }
    if (trace >= 0)
      appendTrace(trace, '=', "relay started, process " + std::to_string(::getpid()));
    else
      writeAll(STDERR_FILENO, traceRefusal(path, reason));
  }
  if (const char* client = std::getenv("VT_CLIENT")) {
    const char* phone = std::getenv("VT_PHONE");
    auto message =
        announcement(client, phone != nullptr ? std::optional<std::string>(phone) : std::nullopt);
    if (trace >= 0) appendTrace(trace, '>', messageLine(message));
    send(fd, message);
  }
  std::thread([fd, trace] {
    copyStream(fd, STDOUT_FILENO, trace, '<');
    endRelay();
  }).detach();
  copyStream(STDIN_FILENO, fd, trace, '>');
  endRelay();
}

}  // namespace vt
