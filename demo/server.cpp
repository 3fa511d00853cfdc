#include "server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <semaphore>
#include <system_error>
#include <thread>

#include "message_lines.h"
#include "screen_image.h"

// macOS has no MSG_NOSIGNAL; there the ignored SIGPIPE (see main.cpp) does the same job.
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

namespace vt {

namespace {

using boost::json::object;
using boost::json::value;

constexpr std::string_view instructions =
    "A simulated phone for trying vt. Start with read_page or look to see the screen, "
    "open_app to open an app, tap a label to act on it, type into the focused field.";

int minutesNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_hour * 60 + local.tm_min;
}

object success(const value& id, object result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

object toolError(std::string_view text) {
  return {{"content", boost::json::array{object{{"type", "text"}, {"text", text}}}},
          {"isError", true}};
}

std::string_view negotiatedVersion(const object* params) {
  const value* asked = params != nullptr ? params->if_contains("protocolVersion") : nullptr;
  if (asked != nullptr && asked->is_string())
    for (auto version : protocolVersions)
      if (asked->get_string() == version) return version;
  return protocolVersions[0];
}

// Writes all of `bytes` to the client; false once it is gone. MSG_NOSIGNAL: a client that
// closed must not take the app down with SIGPIPE.
bool writeToClient(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

object errorAnswer(const value& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

std::optional<object> answerLine(std::string_view line, const ToolRunner& runTool) {
  // Blank lines carry nothing; a client may send them between messages.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
  auto parsed = parseJson(line);
  if (!parsed) return errorAnswer(nullptr, -32700, "Parse error: the line is not JSON.");
  if (!parsed->is_object())
    return errorAnswer(nullptr, -32600, "Invalid request: a message must be one JSON object.");
  const object& message = parsed->get_object();

  const value* id = message.if_contains("id");
  bool goodId = id != nullptr && (id->is_string() || id->is_int64() || id->is_uint64());
  value answerId = goodId ? *id : value(nullptr);
  const value* method = message.if_contains("method");
  // A response to a request we never made: nothing to answer.
  if (method == nullptr && (message.contains("result") || message.contains("error")))
    return std::nullopt;
  const value* version = message.if_contains("jsonrpc");
  if (version == nullptr || !version->is_string() || version->get_string() != "2.0")
    return errorAnswer(answerId, -32600, "Invalid request: jsonrpc must be \"2.0\".");
  if (method == nullptr || !method->is_string())
    return errorAnswer(answerId, -32600, "Invalid request: method must be a text.");
  if (id != nullptr && !goodId)
    return errorAnswer(nullptr, -32600, "Invalid request: id must be a text or an integer.");
  const value* params = message.if_contains("params");
  if (params != nullptr && !params->is_object() && !params->is_array())
    return errorAnswer(answerId, -32600, "Invalid request: params must be an object.");
  if (id == nullptr) return std::nullopt;  // notifications get no answer

  const object* paramsObject = params != nullptr ? params->if_object() : nullptr;
  std::string_view name = method->get_string();
  if (name == "initialize")
    return success(
        answerId,
        {{"protocolVersion", negotiatedVersion(paramsObject)},
         {"capabilities", {{"tools", object{}}}},
         {"serverInfo",
          {{"name", "vantorel-demo"}, {"title", "Vantorel demo phone"}, {"version", "1.0.0"}}},
         {"instructions", instructions}});
  if (name == "ping") return success(answerId, {});
  if (name == "tools/list") return success(answerId, {{"tools", toolList()}});
  if (name == "tools/call") {
    const value* tool = paramsObject != nullptr ? paramsObject->if_contains("name") : nullptr;
    if (tool == nullptr || !tool->is_string())
      return errorAnswer(answerId, -32602, "Invalid params: tools/call needs the tool's name.");
    const value* arguments = paramsObject->if_contains("arguments");
    if (arguments != nullptr && !arguments->is_object())
      return success(answerId, toolError("The arguments must be a JSON object."));
    return success(answerId, runTool(tool->get_string(),
                                     arguments != nullptr ? arguments->get_object() : object{}));
  }
  return errorAnswer(answerId, -32601, "Method not found: " + std::string(name));
}

object runTool(PhoneHost& host, std::string_view name, const object& arguments) {
  using namespace std::chrono;
  const auto started = steady_clock::now();
  ToolOutcome outcome;
  std::optional<Screen> screen;
  for (;;) {
    {
      std::lock_guard lock(host.mutex);
      host.phone.minutes = minutesNow();
      outcome = callTool(host.phone, name, arguments);
      if (outcome.picture) screen = screenOf(host.phone);
    }
    // Waiting happens unlocked, so that other clients can bring about what we wait for.
    if (duration<double>(steady_clock::now() - started).count() >= outcome.retryWithin) break;
    std::this_thread::sleep_for(100ms);
  }
  if (outcome.pauseSeconds > 0) std::this_thread::sleep_for(duration<double>(outcome.pauseSeconds));

  boost::json::array content;
  for (const auto& text : outcome.texts)
    content.push_back(object{{"type", "text"}, {"text", text}});
  if (screen) {
    std::string jpeg = screenJpeg(*screen);
    if (jpeg.empty()) return toolError("Could not draw the screen.");
    content.push_back(
        object{{"type", "image"}, {"data", base64(jpeg)}, {"mimeType", "image/jpeg"}});
  }
  return {{"content", std::move(content)}, {"isError", outcome.isError}};
}

void serveConnection(int fd, PhoneHost& host) {
  // A client that stops reading must not hold this thread for ever.
  timeval sendTimeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  const ToolRunner runner = [&host](std::string_view name, const object& arguments) {
    return runTool(host, name, arguments);
  };
  const std::string tooLong = messageLine(
      errorAnswer(nullptr, -32600,
                  "Invalid request: line longer than " + std::to_string(maxLineBytes) + " bytes."));
  std::string pending;
  std::size_t searched = 0;
  auto buffer = std::make_unique<char[]>(65536);
  for (bool open = true; open;) {
    while (auto line = takeLine(pending, searched)) {
      searched = 0;
      if (line->size() > maxLineBytes) {
        writeToClient(fd, tooLong);
        open = false;
        break;
      }
      auto answer = answerLine(*line, runner);
      if (answer && !writeToClient(fd, messageLine(*answer))) {
        open = false;
        break;
      }
    }
    if (!open) break;
    searched = pending.size();
    if (pending.size() > maxLineBytes) {
      writeToClient(fd, tooLong);
      break;
    }
    ssize_t n = ::read(fd, buffer.get(), 65536);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
}

void acceptClients(int listener, PhoneHost& host) {
  static std::counting_semaphore<maxConnections> slots(maxConnections);
  for (;;) {
    slots.acquire();
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
      slots.release();
      // Out of descriptors: give the running connections a moment to end.
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    try {
      std::thread([fd, &host] {
        serveConnection(fd, host);
        slots.release();
      }).detach();
    } catch (const std::system_error&) {
      ::close(fd);
      slots.release();
    }
  }
}

}  // namespace vt
