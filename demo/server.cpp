#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <semaphore>
#include <system_error>
#include <thread>

#include "base64.h"
#include "budgeted_json.h"
#include "descriptors.h"
#include "json_writer.h"
#include "message_lines.h"
#include "screen_image.h"
#include "tools.h"
#include "utf8.h"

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

std::string clockNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

object success(const value& id, object result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

object toolError(std::string_view text) {
  return {{"content", boost::json::array{object{{"type", "text"}, {"text", text}}}},
          {"isError", true}};
}

bool isDate(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i == 4 || i == 7 ? text[i] != '-' : text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The first line of `text`, at most `most` bytes of it (never cutting a character), with
// control characters (C0, DEL and C1) shown as "?", so that no client can steer the terminal.
std::string printable(std::string_view text, std::size_t most) {
  std::string out = validUtf8(text.substr(0, text.find('\n')));
  if (out.size() > most) {
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "\u2026";
  }
  std::string shown;
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto byte = static_cast<unsigned char>(out[i]);
    if (byte < 0x20 || byte == 0x7f) {
      shown += '?';
    } else if (byte == 0xC2 && i + 1 < out.size() &&
               static_cast<unsigned char>(out[i + 1]) < 0xA0) {
      shown += '?';  // U+0080 to U+009F
      ++i;
    } else {
      shown += out[i];
    }
  }
  return shown;
}

// Whether `line`, answered with `answer`, was a request or notification: not a blank line, and
// not one refused as no JSON-RPC message at all.
bool isRequest(std::string_view line, const std::optional<object>& answer) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return false;
  if (!answer) return true;
  const value* error = answer->if_contains("error");
  const object* details = error != nullptr ? error->if_object() : nullptr;
  const value* code = details != nullptr ? details->if_contains("code") : nullptr;
  return code == nullptr || !code->is_int64() ||
         (code->get_int64() != -32700 && code->get_int64() != -32600);
}

}  // namespace

object errorAnswer(const value& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

std::string_view agreedVersion(const value* asked) {
  if (asked == nullptr || !asked->is_string() || !isDate(asked->get_string()))
    return protocolVersions[0];
  for (auto version : protocolVersions)
    if (version <= asked->get_string()) return version;
  return protocolVersions[0];
}

std::string toolCallLogLine(std::string_view time, std::string_view client, std::string_view tool,
                            const object& arguments, const object& answer) {
  std::string line = std::string(time) + "  " +
                     (client.empty() ? "(unnamed client)" : printable(client, 40)) + "  " +
                     printable(tool, 40) + " ";
  std::string json;
  appendJson(json, arguments);
  line += printable(json, 200) + "  ->  ";
  if (const object* error = answer.contains("error") ? answer.at("error").if_object() : nullptr) {
    std::string code, message;
    if (const value* found = error->if_contains("code")) appendJson(code, *found);
    if (const value* found = error->if_contains("message"); found && found->is_string())
      message = found->get_string();
    return line + "error " + code + (message.empty() ? "" : ": " + printable(message, 120)) + "\n";
  }
  const object* result = answer.contains("result") ? answer.at("result").if_object() : nullptr;
  const value* isError = result != nullptr ? result->if_contains("isError") : nullptr;
  line += isError != nullptr && isError->is_bool() && isError->get_bool() ? "failed" : "ok";
  std::string said;
  bool picture = false;
  const value* content = result != nullptr ? result->if_contains("content") : nullptr;
  if (content != nullptr && content->is_array())
    for (const value& item : content->get_array()) {
      const object* entry = item.if_object();
      const value* type = entry != nullptr ? entry->if_contains("type") : nullptr;
      if (type == nullptr || !type->is_string()) continue;
      if (type->get_string() == "image") picture = true;
      const value* text = entry->if_contains("text");
      if (type->get_string() == "text" && said.empty() && text != nullptr && text->is_string())
        said = text->get_string();
    }
  if (!said.empty()) line += ": " + printable(said, 120);
  if (picture) line += " (and a picture)";
  return line + "\n";
}

std::optional<object> answerLine(std::string_view line, Session& session) {
  // Blank lines carry nothing; a client may send them between messages.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
  // vt's reader and its rules (depth, the last of duplicate keys wins), within a budget, so that
  // no line can make a connection hold more than maxMessageBytes while it is read.
  BudgetedJson read = parseJsonWithin(line, maxMessageBytes);
  if (read.overBudget)
    return errorAnswer(nullptr, -32600,
                       "Invalid request: the message would take more than " +
                           std::to_string(maxMessageBytes) + " bytes of memory.");
  if (!read.value) return errorAnswer(nullptr, -32700, "Parse error: the line is not JSON.");
  const value& parsed = *read.value;
  if (parsed.is_array())
    return errorAnswer(nullptr, -32600,
                       "Invalid request: batches are not taken; send one JSON object a line.");
  if (!parsed.is_object())
    return errorAnswer(nullptr, -32600, "Invalid request: a message must be one JSON object.");
  const object& message = parsed.get_object();

  // Any JSON number or text is an id (JSON-RPC 2.0); MCP rules out null.
  const value* id = message.if_contains("id");
  bool goodId = id != nullptr && (id->is_string() || id->is_number());
  value answerId = goodId ? value(*id) : value(nullptr);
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
    return errorAnswer(nullptr, -32600, "Invalid request: id must be a text or a number.");
  const value* params = message.if_contains("params");
  if (params != nullptr && !params->is_object() && !params->is_array())
    return errorAnswer(answerId, -32600, "Invalid request: params must be an object.");
  const object* paramsObject = params != nullptr ? params->if_object() : nullptr;
  std::string_view name = method->get_string();
  auto member = [&](const object* from, std::string_view key) -> const value* {
    return from != nullptr ? from->if_contains(key) : nullptr;
  };

  if (name == "vantorel/client") {
    // vt announces the agent it relays for; the name outranks the agent's clientInfo.
    if (const value* client = member(paramsObject, "name"); client && client->is_string())
      session.client = client->get_string();
  }
  if (id == nullptr) return std::nullopt;  // notifications get no answer

  if (name == "initialize") {
    const value* info = member(paramsObject, "clientInfo");
    const value* client = member(info != nullptr ? info->if_object() : nullptr, "name");
    if (session.client.empty() && client != nullptr && client->is_string())
      session.client = client->get_string();
    return success(
        answerId,
        {{"protocolVersion", agreedVersion(member(paramsObject, "protocolVersion"))},
         {"capabilities", {{"tools", object{}}}},
         {"serverInfo",
          {{"name", "vantorel-demo"}, {"title", "Vantorel demo phone"}, {"version", "1.0.0"}}},
         {"instructions", instructions}});
  }
  if (name == "ping") return success(answerId, {});
  if (name == "tools/list") return success(answerId, {{"tools", toolList()}});
  if (name != "tools/call")
    return errorAnswer(answerId, -32601, "Method not found: " + std::string(name));

  const value* tool = member(paramsObject, "name");
  if (tool == nullptr || !tool->is_string())
    return errorAnswer(answerId, -32602, "Invalid params: tools/call needs the tool's name.");
  const value* arguments = paramsObject->if_contains("arguments");
  const object noArguments;
  const object& given =
      arguments != nullptr && arguments->is_object() ? arguments->get_object() : noArguments;
  object answer;
  if (!hasTool(tool->get_string()))
    // The tools page of MCP: an unknown tool is a protocol error, not a failed call.
    answer = errorAnswer(answerId, -32602,
                         "Unknown tool: " + std::string(tool->get_string()) +
                             ". Tools: " + joined(toolNames()) + ".");
  else if (arguments != nullptr && !arguments->is_object())
    answer = success(answerId, toolError("The arguments must be a JSON object."));
  else
    answer = success(answerId, session.runTool(tool->get_string(), given));
  if (session.onToolCall) session.onToolCall(session, tool->get_string(), given, answer);
  return answer;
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
        object{{"type", "image"}, {"data", encodeBase64(jpeg)}, {"mimeType", "image/jpeg"}});
  }
  return {{"content", std::move(content)}, {"isError", outcome.isError}};
}

void serveConnection(int fd, PhoneHost& host) {
  // A client that stops reading must not hold this thread for ever: a write that waits this
  // long fails, and the connection ends.
  timeval sendTimeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  Session session;
  session.runTool = [&host](std::string_view name, const object& arguments) {
    return runTool(host, name, arguments);
  };
  if (host.logFd >= 0)
    session.onToolCall = [&host](const Session& self, std::string_view tool,
                                 const object& arguments, const object& answer) {
      static std::mutex logging;  // whole lines, whichever thread writes them
      std::string line = toolCallLogLine(clockNow(), self.client, tool, arguments, answer);
      std::lock_guard lock(logging);
      writeAll(host.logFd, line);
    };
  const std::string tooLong = messageLine(
      errorAnswer(nullptr, -32600,
                  "Invalid request: line longer than " + std::to_string(maxLineBytes) + " bytes."));
  // At most a line and one read's worth are pending, and a parse takes at most
  // maxMessageBytes: a connection holds a few megabytes, however its lines are made.
  std::string pending;
  std::size_t searched = 0;
  constexpr std::size_t readSize = 65536;
  auto buffer = std::make_unique<char[]>(readSize);
  // Only a request keeps a connection from counting as idle: a client that drips blank lines,
  // bytes of a line it never ends or lines that are no request would otherwise hold its slot.
  auto lastRequest = std::chrono::steady_clock::now();
  for (bool open = true; open;) {
    while (auto line = takeLine(pending, searched)) {
      searched = 0;
      if (line->size() > maxLineBytes) {
        writeAll(fd, tooLong);
        open = false;
        break;
      }
      auto answer = answerLine(*line, session);
      if (isRequest(*line, answer)) lastRequest = std::chrono::steady_clock::now();
      if (answer && !writeAll(fd, messageLine(*answer))) {
        open = false;
        break;
      }
    }
    if (!open) break;
    searched = pending.size();
    if (pending.size() > maxLineBytes) {
      writeAll(fd, tooLong);
      break;
    }
    // Idle: make room when clients wait for it, else let the client take its time.
    auto idle = std::chrono::steady_clock::now() - lastRequest;
    if (idle >= host.idleTimeout && host.connections.load() >= maxConnections) break;
    auto wait = idle >= host.idleTimeout
                    ? host.idleTimeout
                    : std::chrono::ceil<std::chrono::milliseconds>(host.idleTimeout - idle);
    pollfd waiting{fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    ssize_t n = ::read(fd, buffer.get(), readSize);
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
      ++host.connections;
      std::thread([fd, &host] {
        serveConnection(fd, host);
        --host.connections;
        slots.release();
      }).detach();
    } catch (const std::system_error&) {
      ::close(fd);
      --host.connections;
      slots.release();
    }
  }
}

}  // namespace vt
