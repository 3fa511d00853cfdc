#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>

#include "base64.h"
#include "budgeted_json.h"
#include "descriptors.h"
#include "json_text.h"
#include "json_writer.h"
#include "message_lines.h"
#include "screen_image.h"
#include "tools.h"
#include "utf8.h"

namespace vt {

namespace {

using boost::json::object;
using boost::json::value;
using Clock = std::chrono::steady_clock;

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

constexpr std::string_view versionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view capabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view clientInfoKey = "io.modelcontextprotocol/clientInfo";

// How long a stateless client may keep our tool list and discovery answer: they never change
// while the app runs.
constexpr std::int64_t cacheMilliseconds = 3'600'000;

object serverInfo() {
  return {{"name", "vantorel-demo"}, {"title", "Vantorel demo phone"}, {"version", "1.0.0"}};
}

bool isStatelessVersion(std::string_view version) {
  return std::ranges::find(statelessVersions, version) != std::end(statelessVersions);
}

bool isHandshakeVersion(std::string_view version) {
  return std::ranges::find(handshakeVersions, version) != std::end(handshakeVersions);
}

// Every revision we serve, newest first, as server/discover and the version error list them.
boost::json::array supportedVersions() {
  boost::json::array versions;
  for (auto version : statelessVersions) versions.emplace_back(version);
  for (auto version : handshakeVersions) versions.emplace_back(version);
  return versions;
}

std::string listed(const boost::json::array& texts) {
  std::string out;
  for (const value& text : texts) out += (out.empty() ? "" : ", ") + std::string(text.get_string());
  return out;
}

// The error answer to request `id` whose params' `_meta` is `meta` (none when absent): when it
// is no object; when it names a revision that is no date or one we do not serve; when it names
// a stateless revision without the client's capabilities as an object, or with a clientInfo
// that is no object. None when the request may be answered.
std::optional<object> metaError(const value* meta, const value& id) {
  if (meta == nullptr) return std::nullopt;
  if (!meta->is_object())
    return errorAnswer(id, -32602, "Invalid params: _meta must be an object.");
  const object& fields = meta->get_object();
  const value* version = fields.if_contains(versionKey);
  // A handshake-era request may carry _meta of its own, a progressToken say.
  if (version == nullptr) return std::nullopt;
  if (!version->is_string() || !isDate(version->get_string()))
    return errorAnswer(id, -32602,
                       "Invalid params: _meta's " + std::string(versionKey) +
                           " must be a revision date such as \"" +
                           std::string(statelessVersions[0]) + "\".");
  std::string_view asked = version->get_string();
  if (isHandshakeVersion(asked)) return std::nullopt;
  if (!isStatelessVersion(asked)) {
    boost::json::array supported = supportedVersions();
    object answer = errorAnswer(id, -32022,
                                "Unsupported protocol version: " + std::string(asked) +
                                    " (supported: " + listed(supported) + ").");
    answer.at("error").as_object()["data"] = {{"supported", std::move(supported)},
                                              {"requested", asked}};
    return answer;
  }
  const value* capabilities = fields.if_contains(capabilitiesKey);
  if (capabilities == nullptr || !capabilities->is_object())
    return errorAnswer(id, -32602,
                       "Invalid params: _meta's " + std::string(capabilitiesKey) +
                           (capabilities == nullptr ? " is missing; it is an object, {} for none."
                                                    : " must be an object."));
  if (const value* info = fields.if_contains(clientInfoKey); info != nullptr && !info->is_object())
    return errorAnswer(
        id, -32602,
        "Invalid params: _meta's " + std::string(clientInfoKey) + " must be an object.");
  return std::nullopt;
}
}  // namespace

object errorAnswer(const value& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

std::string answerText(const object& answer, std::string_view line) {
  const value* id = answer.if_contains("id");
  std::optional<std::string_view> written;
  if (id != nullptr && !id->is_null()) written = memberText(line, "id");
  if (!written) return messageLine(answer);
  std::string text = "{";
  for (const auto& [key, member] : answer) {
    if (text.size() > 1) text += ',';
    appendJson(text, value(key));
    text += ':';
    if (key == "id")
      text += *written;
    else
      appendJson(text, member);
  }
  return text + "}\n";
}

LineKind lineKind(std::string_view line) {
  BudgetedJson read = parseJsonWithin(line, maxMessageBytes);
  const object* message = read.value ? read.value->if_object() : nullptr;
  const value* version = message != nullptr ? message->if_contains("jsonrpc") : nullptr;
  const value* method = message != nullptr ? message->if_contains("method") : nullptr;
  if (version == nullptr || !version->is_string() || version->get_string() != "2.0" ||
      method == nullptr || !method->is_string())
    return {};
  const value* id = message->if_contains("id");
  if (method->get_string() == "tools/call" && id != nullptr &&
      (id->is_string() || id->is_number())) {
    LineKind call{LineRole::toolCall, {}};
    if (auto written = memberText(line, "id"))
      call.id = *written;
    else
      appendJson(call.id, *id);
    return call;
  }
  if (method->get_string() == "notifications/cancelled" && id == nullptr)
    if (auto params = memberText(line, "params"))
      if (auto cancelled = memberText(*params, "requestId"))
        return {LineRole::cancellation, std::string(*cancelled)};
  return {};
}

void cancel(Cancellation& cancellation) {
  {
    std::lock_guard lock(cancellation.mutex);
    cancellation.cancelled = true;
  }
  cancellation.changed.notify_all();
}

bool waitUnlessCancelled(Cancellation* cancellation, std::chrono::duration<double> span) {
  if (cancellation == nullptr) {
    std::this_thread::sleep_for(span);
    return false;
  }
  std::unique_lock lock(cancellation->mutex);
  return cancellation->changed.wait_for(lock, span, [&] { return cancellation->cancelled; });
}

std::string_view agreedVersion(const value* asked) {
  if (asked == nullptr || !asked->is_string() || !isDate(asked->get_string()))
    return handshakeVersions[0];
  for (auto version : handshakeVersions)
    if (version <= asked->get_string()) return version;
  return handshakeVersions[0];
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
    if (const value* client = member(paramsObject, "name"); client && client->is_string()) {
      std::lock_guard lock(session.names);
      session.announced = client->get_string();
    }
  }
  if (id == nullptr) return std::nullopt;  // notifications get no answer

  const value* meta = member(paramsObject, "_meta");
  if (auto error = metaError(meta, answerId)) return error;
  // A request that names a stateless revision is served by it alone; any other by the
  // handshake revisions, as before.
  const value* asked = meta != nullptr ? meta->get_object().if_contains(versionKey) : nullptr;
  bool stateless = asked != nullptr && isStatelessVersion(asked->get_string());
  if (name == "initialize") {
    const value* info = member(paramsObject, "clientInfo");
    if (const value* client = member(info != nullptr ? info->if_object() : nullptr, "name");
        client != nullptr && client->is_string()) {
      std::lock_guard lock(session.names);
      session.initialized = client->get_string();
    }
    return success(answerId,
                   {{"protocolVersion", agreedVersion(member(paramsObject, "protocolVersion"))},
                    {"capabilities", {{"tools", object{}}}},
                    {"serverInfo", serverInfo()},
                    {"instructions", instructions}});
  }
  std::string client;
  {
    std::lock_guard lock(session.names);
    client = session.announced;
    if (client.empty() && !stateless) client = session.initialized;
  }
  if (client.empty() && stateless)
    if (const value* info = meta->get_object().if_contains(clientInfoKey))
      if (const value* found = info->get_object().if_contains("name"); found && found->is_string())
        client = found->get_string();
  auto answered = [&](object result) {
    if (stateless) {
      result["resultType"] = "complete";
      result["_meta"] = object{{"io.modelcontextprotocol/serverInfo", serverInfo()}};
    }
    return success(answerId, std::move(result));
  };

  if (name == "server/discover") {
    if (!stateless)
      return errorAnswer(answerId, -32602,
                         "Invalid params: server/discover needs _meta with " +
                             std::string(versionKey) + " and " + std::string(capabilitiesKey) +
                             ".");
    return answered({{"supportedVersions", supportedVersions()},
                     {"capabilities", {{"tools", object{}}}},
                     {"instructions", instructions},
                     {"ttlMs", cacheMilliseconds},
                     {"cacheScope", "public"}});
  }
  // The stateless revisions have no ping; the handshake ones keep it.
  if (name == "ping" && !stateless) return success(answerId, {});
  if (name == "tools/list") {
    object result{{"tools", toolList()}};
    if (stateless) {
      result["ttlMs"] = cacheMilliseconds;
      result["cacheScope"] = "public";
    }
    return answered(std::move(result));
  }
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
    answer = answered(toolError("The arguments must be a JSON object."));
  else
    answer = answered(session.runTool(tool->get_string(), given));
  if (session.onToolCall) session.onToolCall(client, tool->get_string(), given, answer);
  return answer;
}

object runTool(PhoneHost& host, std::string_view name, const object& arguments,
               Cancellation* cancellation) {
  using namespace std::chrono;
  const auto started = steady_clock::now();
  ToolOutcome outcome;
  std::optional<Screen> screen;
  auto cancelled = [] { return toolError("The call was cancelled."); };
  for (;;) {
    {
      std::lock_guard lock(host.mutex);
      host.phone.minutes = minutesNow();
      outcome = callTool(host.phone, name, arguments);
      if (outcome.picture) screen = screenOf(host.phone);
    }
    // Waiting happens unlocked, so that other clients can bring about what we wait for.
    if (duration<double>(steady_clock::now() - started).count() >= outcome.retryWithin) break;
    if (waitUnlessCancelled(cancellation, 100ms)) return cancelled();
  }
  if (outcome.pauseSeconds > 0 &&
      waitUnlessCancelled(cancellation, duration<double>(outcome.pauseSeconds)))
    return cancelled();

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

std::optional<std::size_t> nextToServe(const std::vector<WaitingClient>& waiting) {
  if (waiting.empty()) return std::nullopt;
  auto asking = std::ranges::find_if(waiting, [](const WaitingClient& c) { return c.asks; });
  return asking == waiting.end() ? 0 : static_cast<std::size_t>(asking - waiting.begin());
}

std::vector<int> idleToClose(const std::map<int, Clock::time_point>& idleSince, std::size_t asking,
                             Clock::time_point now, std::chrono::milliseconds limit) {
  std::vector<std::pair<Clock::time_point, int>> idle;
  for (const auto& [fd, since] : idleSince)
    if (since != Clock::time_point::max() && now - since >= limit) idle.emplace_back(since, fd);
  std::ranges::sort(idle);
  std::vector<int> closing;
  for (std::size_t i = 0; i < idle.size() && i < asking; ++i) closing.push_back(idle[i].second);
  return closing;
}

std::optional<Clock::time_point> nextIdleAt(const std::map<int, Clock::time_point>& idleSince,
                                            std::chrono::milliseconds limit) {
  std::optional<Clock::time_point> first;
  for (const auto& [fd, since] : idleSince)
    if (since != Clock::time_point::max() && (!first || since + limit < *first))
      first = since + limit;
  return first;
}

namespace {

// A tool call that waits on its connection for the calls before it, or runs: its line, the JSON
// text of its id, and its cancellation.
struct QueuedCall {
  std::string line;
  std::string id;
  std::shared_ptr<Cancellation> cancellation;
};

// What the two threads of a connection share: the reader, which answers every request but a
// tool call at once, and the runner, which runs the tool calls in turn. Under `mutex`, but for
// `current`, which only the thread that runs the calls touches, `broken` and the lines written.
struct ConnectionState {
  ConnectionState(int descriptor, PhoneHost& phoneHost) : fd(descriptor), host(phoneHost) {}
  const int fd;
  PhoneHost& host;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<QueuedCall> waiting;
  std::size_t waitingBytes = 0;
  std::optional<QueuedCall> running;
  bool reading = true;     // false once the client has sent all it will
  bool answering = false;  // the reader is answering a line
  Clock::time_point lastRequest;
  Cancellation* current = nullptr;  // the running call's, for the session's tool runner
  std::atomic<bool> broken{false};  // a write failed: nothing more is sent, nothing more run
  std::mutex writing;               // whole lines, whichever thread writes them
};

// Keeps the connection's entry in host.idleSince up to date: busy while the reader answers or
// a call runs or waits, else idle since the last request.
void noteIdle(ConnectionState& state) {
  bool busy = state.answering || state.running || !state.waiting.empty();
  std::lock_guard lock(state.host.servedMutex);
  // acceptClients removes a connection it shuts down: it stays out.
  if (auto found = state.host.idleSince.find(state.fd); found != state.host.idleSince.end())
    found->second = busy ? Clock::time_point::max() : state.lastRequest;
}

// Writes `text` whole; false when it cannot, and then the connection is ended both ways, so
// that neither thread waits on a client that is gone or reads no more.
bool writeLine(ConnectionState& state, std::string_view text) {
  std::lock_guard lock(state.writing);
  if (state.broken) return false;
  if (!failureOf(writeAll(state.fd, text))) return true;
  state.broken = true;
  ::shutdown(state.fd, SHUT_RDWR);
  { std::lock_guard wake(state.mutex); }
  state.changed.notify_all();
  return false;
}

// The first waiting call, now the running one (whose line only the caller keeps); under
// state.mutex, with a call waiting.
QueuedCall takeNextCall(ConnectionState& state) {
  QueuedCall call = std::move(state.waiting.front());
  state.waiting.pop_front();
  state.waitingBytes -= call.line.size();
  state.running = QueuedCall{{}, call.id, call.cancellation};
  return call;
}

// Runs `call` and sends its answer unless it was cancelled meanwhile.
void runCall(ConnectionState& state, Session& session, const QueuedCall& call) {
  state.current = call.cancellation.get();
  auto answer = answerLine(call.line, session);
  state.current = nullptr;
  bool cancelled = false;
  {
    // Under the lock that cancelCall holds: a cancellation either came before, and is seen
    // here, or finds the call no longer running.
    std::lock_guard lock(state.mutex);
    state.running.reset();
    noteIdle(state);
    std::lock_guard told(call.cancellation->mutex);
    cancelled = call.cancellation->cancelled;
  }
  if (answer && !cancelled) writeLine(state, answerText(*answer, call.line));
}

// The runner: each waiting call in turn, until the reader is done and none waits, or a write
// has failed.
void runCalls(ConnectionState& state, Session& session) {
  for (;;) {
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock,
                       [&] { return !state.waiting.empty() || !state.reading || state.broken; });
    if (state.broken || state.waiting.empty()) return;
    QueuedCall call = takeNextCall(state);
    lock.unlock();
    state.changed.notify_all();  // room for the reader
    runCall(state, session, call);
  }
}

// Queues the tool call on `line`, once there is room; false when the connection broke first.
bool queueCall(ConnectionState& state, std::string_view line, std::string id) {
  std::unique_lock lock(state.mutex);
  state.changed.wait(lock, [&] {
    return state.waiting.empty() || state.waitingBytes + line.size() <= maxWaitingCallBytes ||
           state.broken;
  });
  if (state.broken) return false;
  state.waiting.push_back({std::string(line), std::move(id), std::make_shared<Cancellation>()});
  state.waitingBytes += line.size();
  state.lastRequest = Clock::now();
  noteIdle(state);
  lock.unlock();
  state.changed.notify_all();
  return true;
}

// Drops the waiting call whose id is `id`, or ends the running one early; neither is answered.
// An id of no call of ours (one answered already) changes nothing.
void cancelCall(ConnectionState& state, std::string_view id) {
  std::lock_guard lock(state.mutex);
  state.lastRequest = Clock::now();
  auto waiting = std::ranges::find_if(state.waiting,
                                      [&](const QueuedCall& call) { return sameId(call.id, id); });
  if (waiting != state.waiting.end()) {
    state.waitingBytes -= waiting->line.size();
    state.waiting.erase(waiting);
  } else if (state.running && sameId(state.running->id, id)) {
    cancel(*state.running->cancellation);
  }
  noteIdle(state);
}

// Answers `line` at once; false when the answer could not be written.
bool answerNow(ConnectionState& state, Session& session, std::string_view line) {
  {
    std::lock_guard lock(state.mutex);
    state.answering = true;
    noteIdle(state);
  }
  auto answer = answerLine(line, session);
  {
    std::lock_guard lock(state.mutex);
    state.answering = false;
    // Only a request keeps a connection from counting as idle: a client that drips blank
    // lines, bytes of a line it never ends or lines that are no request would otherwise hold
    // its slot.
    if (isRequest(line, answer)) state.lastRequest = Clock::now();
    noteIdle(state);
  }
  return !answer || writeLine(state, answerText(*answer, line));
}

// Takes one request line: false when the connection cannot go on.
bool takeRequest(ConnectionState& state, Session& session, bool hasRunner, std::string_view line) {
  LineKind kind = lineKind(line);
  if (kind.role == LineRole::cancellation) {
    cancelCall(state, kind.id);
    return true;
  }
  if (kind.role != LineRole::toolCall) return answerNow(state, session, line);
  if (hasRunner) return queueCall(state, line, std::move(kind.id));
  // No thread of its own for the calls: each runs before the next line is read.
  if (!queueCall(state, line, std::move(kind.id))) return false;
  std::unique_lock lock(state.mutex);
  QueuedCall call = takeNextCall(state);
  lock.unlock();
  runCall(state, session, call);
  return !state.broken;
}

}  // namespace

void serveConnection(int fd, PhoneHost& host) {
  // A client that stops reading must not hold this thread for ever: a write that waits this
  // long fails, and the connection ends.
  timeval sendTimeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  ConnectionState state(fd, host);
  Session session;
  session.runTool = [&state](std::string_view name, const object& arguments) {
    return runTool(state.host, name, arguments, state.current);
  };
  if (host.logFd >= 0)
    session.onToolCall = [&host](std::string_view client, std::string_view tool,
                                 const object& arguments, const object& answer) {
      static std::mutex logging;  // whole lines, whichever thread writes them
      std::string line = toolCallLogLine(clockNow(), client, tool, arguments, answer);
      std::lock_guard lock(logging);
      writeAll(host.logFd, line);
    };
  // Idle since acceptClients took the client in, however long it waited for its slot.
  state.lastRequest = Clock::now();
  {
    std::lock_guard lock(host.servedMutex);
    if (auto found = host.idleSince.find(fd); found != host.idleSince.end())
      state.lastRequest = found->second;
  }
  std::thread runner;
  try {
    runner = std::thread([&] { runCalls(state, session); });
  } catch (const std::system_error&) {
    // Without a thread for the calls, they run in turn with the reading.
  }
  const std::string tooLong = messageLine(
      errorAnswer(nullptr, -32600,
                  "Invalid request: line longer than " + std::to_string(maxLineBytes) + " bytes."));
  // At most a line and one read's worth are pending, and a parse takes at most
  // maxMessageBytes: a connection holds a few megabytes, however its lines are made.
  std::string pending;
  std::size_t searched = 0;
  bool dropping = false;  // the rest of an overlong line, up to its line feed, is dropped
  constexpr std::size_t readSize = 65536;
  auto buffer = std::make_unique<char[]>(readSize);
  for (bool open = true; open;) {
    std::size_t start = 0;
    for (std::size_t end; open && (end = pending.find('\n', searched)) != std::string::npos;
         start = searched = end + 1) {
      std::string_view line = std::string_view(pending).substr(start, end - start);
      if (dropping)
        dropping = false;
      else if (line.size() > maxLineBytes)
        open = writeLine(state, tooLong);
      else
        open = takeRequest(state, session, runner.joinable(), line);
    }
    pending.erase(0, start);
    searched = pending.size();
    if (!open) break;
    if (pending.size() > maxLineBytes) {
      // Known to be too long: answered now, and the line's bytes read from here on dropped.
      if (!dropping && !writeLine(state, tooLong)) break;
      dropping = true;
      pending.clear();
      searched = 0;
    }
    ssize_t n = ::read(fd, buffer.get(), readSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer.get(), static_cast<std::size_t>(n));
  }
  {
    // The calls sent before the end still run and are answered, for a client that only shut
    // down its writing.
    std::lock_guard lock(state.mutex);
    state.reading = false;
  }
  state.changed.notify_all();
  if (runner.joinable()) runner.join();
  {
    // In one step, so that acceptClients never counts a slot both as freed and as freeing.
    std::lock_guard lock(host.servedMutex);
    if (host.idleSince.erase(fd) == 0) --host.closing;
    --host.connections;
  }
  ::close(fd);
}

namespace {

// Tells acceptClients that a slot is free.
void ringSlotFreed(PhoneHost& host) {
  int bell = host.slotFreed.load();
  char byte = 1;
  ssize_t written = bell >= 0 ? ::write(bell, &byte, 1) : 0;
  static_cast<void>(written);  // a full pipe has been rung already
}

// Serves `client` on a thread of its own, in a slot counted in host.connections.
void startServing(const WaitingClient& client, PhoneHost& host) {
  ++host.connections;
  {
    std::lock_guard lock(host.servedMutex);
    host.idleSince[client.fd] = client.since;
  }
  try {
    std::thread([fd = client.fd, &host] {
      serveConnection(fd, host);
      ringSlotFreed(host);
    }).detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(host.servedMutex);
      host.idleSince.erase(client.fd);
    }
    ::close(client.fd);
    --host.connections;
  }
}

// Whether `client` has sent something, by a look at what waits to be read.
bool hasSent(const WaitingClient& client) {
  char byte = 0;
  return ::recv(client.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// Closes the waiting client that has waited longest without asking for anything, to make room
// (those found to have sent something after all are marked as asking); false when every one
// asks.
bool dropLongestIdle(std::vector<WaitingClient>& waiting) {
  for (auto client = waiting.begin(); client != waiting.end(); ++client) {
    if (client->asks) continue;
    if (hasSent(*client)) {
      client->asks = true;
      continue;
    }
    ::close(client->fd);
    waiting.erase(client);
    return true;
  }
  return false;
}

bool everyOneAsks(const std::vector<WaitingClient>& waiting) {
  return std::ranges::all_of(waiting, [](const WaitingClient& c) { return c.asks; });
}

// Takes every client in the listen queue into `waiting`, making room as dropLongestIdle does
// (none is taken while every one of a full room asks); false when out of descriptors with
// nobody to drop.
bool acceptWaiting(int listener, PhoneHost& host, std::vector<WaitingClient>& waiting) {
  for (;;) {
    if (waiting.size() >= host.waitingLimit && everyOneAsks(waiting)) return true;
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
        if (dropLongestIdle(waiting)) continue;
        return false;
      }
      return true;  // EAGAIN: the queue is empty
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // macOS passes the listener's O_NONBLOCK on; the connection's reads and writes block.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    waiting.push_back({fd, Clock::now(), false});
    if (waiting.size() > host.waitingLimit) dropLongestIdle(waiting);
  }
}

// Marks each waiting client that `polled` shows sent something as asking, and drops those that
// have gone.
void noteWaiting(const std::vector<pollfd>& polled, std::vector<WaitingClient>& waiting) {
  for (const pollfd& entry : polled) {
    if (entry.revents == 0) continue;
    auto client = std::ranges::find_if(
        waiting, [&](const WaitingClient& c) { return c.fd == entry.fd && !c.asks; });
    if (client == waiting.end()) continue;
    char byte = 0;
    ssize_t n = ::recv(entry.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      client->asks = true;
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      ::close(client->fd);
      waiting.erase(client);
    }
  }
}

}  // namespace

void acceptClients(int listener, PhoneHost& host) {
  ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
  int bell[2] = {-1, -1};
  if (::pipe(bell) == 0)
    for (int end : bell) {
      ::fcntl(end, F_SETFD, FD_CLOEXEC);
      ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
  host.slotFreed = bell[1];
  std::vector<WaitingClient> waiting;
  bool outOfDescriptors = false;
  for (;;) {
    while (host.connections.load() < host.slots && !waiting.empty()) {
      std::size_t next = *nextToServe(waiting);
      startServing(waiting[next], host);
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(next));
    }
    // Slots for those that ask, from connections idle long enough; then wait until the next
    // one is, or for a slot, a newcomer or a waiting client that asks.
    // Out of descriptors, the listen queue may hold a client that asks: it counts as one.
    auto asking = static_cast<std::size_t>(std::ranges::count_if(
                      waiting, [](const WaitingClient& c) { return c.asks; })) +
                  (outOfDescriptors ? 1U : 0U);
    auto now = Clock::now();
    int timeout = -1;
    std::unique_lock lock(host.servedMutex);
    // Those shut down already free their slots soon.
    if (asking > host.closing) {
      for (int fd : idleToClose(host.idleSince, asking - host.closing, now, host.idleTimeout)) {
        // Its thread reads the end, closes it and frees the slot.
        ::shutdown(fd, SHUT_RDWR);
        host.idleSince.erase(fd);
        ++host.closing;
      }
      // A connection busy now is idle later: look again within the idle time.
      auto next = nextIdleAt(host.idleSince, host.idleTimeout).value_or(now + host.idleTimeout);
      timeout = static_cast<int>(
          std::clamp<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count(),
                                   0, host.idleTimeout.count()));
    }
    lock.unlock();
    std::vector<pollfd> polled;
    if (bell[0] >= 0) polled.push_back({bell[0], POLLIN, 0});
    bool roomToAccept = waiting.size() < host.waitingLimit || !everyOneAsks(waiting);
    if (outOfDescriptors)
      timeout = timeout < 0 ? 50 : std::min(timeout, 50);  // give the served ones a moment
    else if (roomToAccept)
      polled.push_back({listener, POLLIN, 0});
    for (const WaitingClient& client : waiting)
      if (!client.asks) polled.push_back({client.fd, POLLIN, 0});
    int ready = ::poll(polled.data(), polled.size(), timeout);
    if (ready < 0) continue;  // EINTR; nothing else fails with these descriptors
    outOfDescriptors = false;
    std::size_t first = 0;
    if (bell[0] >= 0) {
      char drained[64];
      if (polled[0].revents != 0)
        while (::read(bell[0], drained, sizeof drained) > 0) {
        }
      first = 1;
    }
    bool newcomers = first < polled.size() && polled[first].fd == listener;
    // The waiting clients first: accepting may close one, and its number may come back.
    noteWaiting(std::vector<pollfd>(
                    polled.begin() + static_cast<std::ptrdiff_t>(first) + (newcomers ? 1 : 0),
                    polled.end()),
                waiting);
    if (newcomers && polled[first].revents != 0)
      outOfDescriptors = !acceptWaiting(listener, host, waiting);
  }
}

}  // namespace vt
