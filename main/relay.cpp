#include "relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "descriptors.h"
#include "environment.h"
#include "message_lines.h"
#include "output.h"
#include "settings.h"
#include "signals.h"
#include "terminal_text.h"
#include "utf8.h"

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
  return "Could not trace to " + echoedWord(validUtf8(path)) + ": " + std::string(reason) +
         "; relaying untraced.\n";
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
  const ssize_t n = retryInterrupted([&] { return ::writev(trace, pieces, 3); });
  return n == static_cast<ssize_t>(whole);
}

namespace {

// Waits until `from` has bytes (or its end) to read: true then; false once `quietAfter` has
// fired and nothing came for `quiet`. A poll that fails leaves the read to report it.
bool awaitBytes(int from, int& quietAfter, std::chrono::milliseconds quiet) {
  const auto limit = std::clamp<std::chrono::milliseconds::rep>(quiet.count(), 1, INT_MAX);
  for (;;) {
    pollfd entries[] = {{from, POLLIN, 0}, {quietAfter, POLLIN, 0}};
    const bool counting = quietAfter < 0;
    const int ready = retryInterrupted(
        [&] { return ::poll(entries, counting ? 1 : 2, counting ? static_cast<int>(limit) : -1); });
    if (ready < 0 || entries[0].revents != 0) return true;
    if (ready == 0) return false;
    quietAfter = -1;  // from here on, quiet counts
  }
}

}  // namespace

void copyStream(int from, int to, int trace, char direction, int quietAfter,
                std::chrono::milliseconds quiet) {
  constexpr std::size_t chunk = 65536;
  auto buffer = std::make_unique<char[]>(chunk);
  const bool mayGoQuiet = quietAfter >= 0;
  for (;;) {
    if (mayGoQuiet && !awaitBytes(from, quietAfter, quiet)) return;
    ssize_t n = readSome(from, buffer.get(), chunk);
    if (n <= 0) return;
    std::string_view bytes(buffer.get(), static_cast<std::size_t>(n));
    if (trace >= 0 && !appendTrace(trace, direction, bytes)) trace = -1;
    if (failureOf(writeAll(to, bytes))) return;
  }
}

namespace {

// Either direction may end the run while the other thread is mid-copy. _exit runs no exit
// handlers, so two threads ending at once cannot race them; nothing is buffered in this mode.
[[noreturn]] void endRelay() { _exit(0); }

// A new trace file at `path` in place of an earlier one, so that nobody who opened that one
// reads this run: its descriptor, open for appending.
Result<int> startTrace(const std::string& path) {
  auto created = createPrivateFile(path, O_APPEND);
  if (const auto* failure = failureOf(created)) return *failure;
  const auto& file = std::get<PrivateFile>(created);
  if (auto placed = placePrivateFile(file.name, path); const auto* failure = failureOf(placed)) {
    ::close(file.fd);
    return *failure;
  }
  return file.fd;
}

}  // namespace

std::chrono::milliseconds answerGrace(const char* timeout) {
  if (isSet(timeout))
    if (auto limit = timeoutValue(timeout))
      return std::chrono::ceil<std::chrono::milliseconds>(*limit);
  return std::chrono::seconds(2);
}

void runRelay(int fd) {
  // Written once when standard input has ended: the answers' side then stops at the app's
  // silence, not only at its end. Without it the app's last answers would be cut off unseen,
  // so the relay does not start; nothing has been sent to the app yet.
  int inputEnded[2];
  if (::pipe(inputEnded) != 0)
    exitWithMessage("Could not start the relay: " + errorReason(errno) + ".\n", 1);
  int trace = -1;
  if (const char* path = environmentValue(Variable::trace); isSet(path)) {
    // A trace that cannot be opened is no reason to fail the agent: the relay runs untraced.
    // Each run starts a new file, so that nobody who opened an earlier one reads this run.
    auto opened = startTrace(path);
    if (const auto* failure = failureOf(opened)) {
      writeMessage(traceRefusal(path, failure->reason));
    } else {
      trace = std::get<int>(opened);
      appendTrace(trace, '=', "relay started, process " + std::to_string(::getpid()));
    }
  }
  // Set is enough, even to the empty text: the app then learns that an agent came, unnamed.
  if (const char* client = environmentValue(Variable::client)) {
    const char* phone = environmentValue(Variable::phone);
    const std::string line = messageLine(
        announcement(client, phone != nullptr ? std::optional<std::string>(phone) : std::nullopt));
    if (trace >= 0) appendTrace(trace, '>', line);
    // A failure is not reported: the app has gone, and the copy to it ends on it too.
    writeAll(fd, line);
  }
  const auto grace = answerGrace(environmentValue(Variable::timeout));
  std::thread answers([fd, trace, quietAfter = inputEnded[0], grace] {
    copyStream(fd, STDOUT_FILENO, trace, '<', quietAfter, grace);
    endRelay();
  });
  copyStream(STDIN_FILENO, fd, trace, '>');
  // The app learns that no more requests come, and may answer what it has and close.
  ::shutdown(fd, SHUT_WR);
  constexpr char ended = 0;
  writeAll(inputEnded[1], std::string_view(&ended, 1));
  answers.join();  // never returns: that side ends the process
  endRelay();
}

}  // namespace vt
