// The demo program on a temporary socket, started by the tests: its folder, socket and lock,
// its clients and its log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app_socket.h"
#include "connection.h"
#include "json_reader.h"
#include "message_lines.h"
#include "paths.h"
#include "server.h"
#include "support/demo.h"
#include "support/files.h"
#include "support/other_user.h"
#include "support/peer.h"

namespace vt {
namespace {

using test::answers;
using test::DemoApp;
using test::demoExecutable;
using test::exists;
using test::modeOf;
using test::readFile;
using test::run;
using test::waitUntil;

using namespace std::chrono_literals;
using boost::json::object;

// Sanitizers keep shadow memory and freed blocks; GCC says it uses one with a macro, clang
// through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool underSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool underSanitizer = true;
#else
constexpr bool underSanitizer = false;
#endif
#else
constexpr bool underSanitizer = false;
#endif

// A raw client on the app's socket.
struct Client {
  explicit Client(const std::string& path) {
    connection.fd = connectToApp(path).value_or(-1);
    timeval timeout{15, 0};
    ::setsockopt(connection.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }
  ~Client() {
    if (connection.fd >= 0) ::close(connection.fd);
  }
  std::optional<std::string> ask(const std::string& line) {
    if (!connection.write(line + "\n")) return std::nullopt;
    return connection.readLine();
  }
  test::Connection connection;
};

// True while nothing has come on `fd`, not even its end: a client still waiting for a slot.
bool quiet(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 0;
}

// True when `fd` has not been closed by the app (answers already there are read and dropped).
bool stillOpen(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// True once `fd` has been closed by the app (answers before the end are read and dropped).
bool closedByApp(int fd) {
  return waitUntil([fd] {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  });
}

TEST(DemoServer, TheNextServedAndTheIdleClosedFirst) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0{};
  auto at = [&](int seconds) { return t0 + std::chrono::seconds(seconds); };
  std::vector<WaitingClient> none, idle{{3, at(1), false}, {4, at(2), false}},
      asking{{3, at(1), false}, {4, at(2), true}, {5, at(3), true}};
  EXPECT_EQ(nextToServe(none), std::nullopt);
  EXPECT_EQ(nextToServe(idle), 0u);
  EXPECT_EQ(nextToServe(asking), 1u);

  // Served connections idle since: fd 10 at 5 s, 11 at 1 s, 12 busy, 13 at 3 s.
  const std::map<int, Clock::time_point> served = {
      {10, at(5)}, {11, at(1)}, {12, Clock::time_point::max()}, {13, at(3)}};
  struct Row {
    std::size_t asking;
    int now;
    std::vector<int> closed;
  };
  const Row rows[] = {
      {1, 60, {}},                                 // idle for less than a minute, every one
      {1, 61, {11}},      {1, 100, {11}},          // only as many as ask
      {2, 100, {11, 13}}, {9, 100, {11, 13, 10}},  // never a busy one
      {0, 100, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.asking) + " asking at " + std::to_string(row.now));
    EXPECT_EQ(idleToClose(served, row.asking, at(row.now), 60s), row.closed);
  }
  EXPECT_EQ(nextIdleAt(served, 60s), at(61));
  EXPECT_EQ(nextIdleAt({{12, Clock::time_point::max()}}, 60s), std::nullopt);
}

TEST(DemoServer, IdleClientsMakeRoomOnceEverySlotIsTaken) {
  // The server writes to clients that may have gone; the demo app ignores SIGPIPE, so do we.
  std::signal(SIGPIPE, SIG_IGN);
  test::TempDir temp;
  std::string path = temp.file("mcp.sock");
  int listener = test::listenOn(path);
  ASSERT_GE(listener, 0);
  // The idle time shortened and the slots made few through the host, which acceptClients
  // serves for ever: kept to the very end of the process, past the static destructors.
  static PhoneHost& host = *new PhoneHost;
  host.idleTimeout = 300ms;
  host.slots = 4;
  host.waitingLimit = 12;
  std::thread([listener] { acceptClients(listener, host); }).detach();
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string pong = R"({"jsonrpc":"2.0","id":1,"result":{}})";

  // While there is room, a client may sit idle as long as it likes: an agent between calls.
  {
    Client agent(path);
    ASSERT_EQ(agent.ask(ping), pong);
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(agent.ask(ping), pong);
  }

  // Every slot taken by a client that then sends no request, only what each row drips every
  // 50 ms, and twice as many clients waiting that say nothing: a newcomer that asks is served
  // in the slot of the longest idle one, ahead of the waiting ones, which keep waiting.
  const std::pair<std::string, std::string> rows[] = {
      {"says nothing", ""},
      {"drips blank lines", "\n"},
      {"drips bytes of a line it never ends", "x"},
      {"drips lines that are no request", "x\n"},
  };
  for (const auto& [name, drip] : rows) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(waitUntil([] { return host.connections.load() == 0; }));
    std::vector<std::unique_ptr<Client>> clients;
    while (clients.size() < static_cast<std::size_t>(host.slots)) {
      clients.push_back(std::make_unique<Client>(path));
      ASSERT_EQ(clients.back()->ask(ping), pong) << clients.size();
    }
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 2 * host.slots; ++i) waiting.push_back(std::make_unique<Client>(path));
    std::atomic<bool> dripping = !drip.empty();
    std::thread dripper([&, drip = drip] {
      while (dripping) {
        for (auto& client : clients)
          ::send(client->connection.fd, drip.data(), drip.size(), MSG_DONTWAIT);
        std::this_thread::sleep_for(50ms);
      }
    });
    Client newcomer(path);
    EXPECT_EQ(newcomer.ask(ping), pong);
    dripping = false;
    dripper.join();
    for (std::size_t i = 0; i < waiting.size(); ++i)
      EXPECT_TRUE(quiet(waiting[i]->connection.fd)) << "waiting client " << i;
    EXPECT_TRUE(closedByApp(clients[0]->connection.fd));
    for (std::size_t i = 1; i < clients.size(); ++i)
      EXPECT_TRUE(stillOpen(clients[i]->connection.fd)) << "served client " << i;
  }

  // More clients than may wait: the one that has waited longest without asking makes room,
  // for one that says nothing as for one that asks.
  ASSERT_TRUE(waitUntil([] { return host.connections.load() == 0; }));
  std::vector<std::unique_ptr<Client>> clients;
  while (clients.size() < static_cast<std::size_t>(host.slots)) {
    clients.push_back(std::make_unique<Client>(path));
    ASSERT_EQ(clients.back()->ask(ping), pong);
  }
  std::vector<std::unique_ptr<Client>> waiting;
  for (std::size_t i = 0; i < host.waitingLimit + 1; ++i)
    waiting.push_back(std::make_unique<Client>(path));
  EXPECT_TRUE(closedByApp(waiting[0]->connection.fd));
  Client newcomer(path);
  EXPECT_EQ(newcomer.ask(ping), pong);
  EXPECT_TRUE(closedByApp(waiting[1]->connection.fd));
  for (std::size_t i = 2; i < waiting.size(); ++i)
    EXPECT_TRUE(quiet(waiting[i]->connection.fd)) << "waiting client " << i;
}

struct DemoAppProcess : ::testing::Test {
  test::TempDir temp;
  std::string socket = temp.file("mcp.sock");
  std::vector<std::string> env = {"HOME=" + temp.path, "VT_MCP_SOCK=" + socket};
};

TEST_F(DemoAppProcess, MakesAPrivateFolderAndSocketAndRemovesThemOnSignal) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    // Without VT_MCP_SOCK the socket goes into the app's folder, made on demand.
    std::string data = temp.file(signal == SIGTERM ? "term" : "int");
    std::string folder = data + "/Vantorel", path = folder + "/mcp.sock";
    DemoApp app({"HOME=" + temp.path, "XDG_DATA_HOME=" + data}, path);
    ASSERT_TRUE(app.ready());
    EXPECT_EQ(modeOf(data), 0700);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(app.stop(signal), 0);
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(path + ".lock"));
  }
}

TEST_F(DemoAppProcess, ReplacesAStaleSocketNobodyListensOn) {
  int stale = test::listenOn(socket);
  ASSERT_GE(stale, 0);
  ::close(stale);  // the file stays, but nobody answers on it
  ASSERT_TRUE(exists(socket));
  ASSERT_FALSE(answers(socket));
  DemoApp app(env, socket);
  ASSERT_TRUE(app.ready());
  Client client(socket);
  EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

TEST_F(DemoAppProcess, RefusesToStartWhereSomeoneAnswers) {
  DemoApp first(env, socket);
  ASSERT_TRUE(first.ready());
  test::RunResult result = run({}, env, demoExecutable());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Vantorel demo app: Another Vantorel is already serving " + socket + ".\n");
  EXPECT_TRUE(answers(socket));

  // Some other program on the socket: refused as well, and its socket is left alone.
  std::string otherSocket = temp.file("other.sock");
  test::ScriptedApp other(otherSocket, test::replies({}));
  result = run({}, {"HOME=" + temp.path, "VT_MCP_SOCK=" + otherSocket}, demoExecutable());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Vantorel demo app: Another app already answers on " + otherSocket + ".\n");
  EXPECT_TRUE(answers(otherSocket));

  // A listener whose queue is full lives, though no connect gets through: its socket stays.
  {
    SCOPED_TRACE("a listener whose queue is full");
    std::string busySocket = temp.file("busy.sock");
    test::FullListener busy(busySocket);
    if (busy.refusal == EAGAIN) {
      struct stat before {};
      ASSERT_EQ(::lstat(busySocket.c_str(), &before), 0);
      result = run({}, {"HOME=" + temp.path, "VT_MCP_SOCK=" + busySocket}, demoExecutable());
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err,
                "Vantorel demo app: Another app already answers on " + busySocket + ".\n");
      struct stat after {};
      ASSERT_EQ(::lstat(busySocket.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
    } else {
      // macOS refuses a connect to a full queue at once, as it does where nobody listens.
      EXPECT_EQ(busy.refusal, ECONNREFUSED) << "the listener's queue never filled";
    }
  }

  // A file that is not a socket is never removed.
  std::string file = temp.file("file.sock");
  std::ofstream(file) << "mine";
  result = run({}, {"HOME=" + temp.path, "VT_MCP_SOCK=" + file}, demoExecutable());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("exists and is not a socket"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(file), "mine");
  EXPECT_FALSE(exists(file + ".lock"));
}

TEST_F(DemoAppProcess, BadInputGetsErrorsWhileAnotherClientIsServed) {
  DemoApp app(env, socket);
  ASSERT_TRUE(app.ready());
  Client good(socket);
  ASSERT_TRUE(good.ask(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"));

  Client bad(socket);
  const std::pair<std::string, std::string> lines[] = {
      {"not json",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: the line is not JSON."}})"},
      {"\xff\xfe{}",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: the line is not JSON."}})"},
      {R"("jsonrpc")",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: a message must be one JSON object."}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":["x"]})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Invalid request: method must be a text."}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"nope"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: nope"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"fly","arguments":{}}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"Unknown tool: fly. Tools: look, tap, find, type, wait, press, open_app, wait_for_app, swipe, scroll, use_phone, guide, read_page, hold, ask_user."}})"},
      // Wrong _meta, then a stateless request that is right: one connection serves all.
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":{"_meta":"2026-07-28"}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Invalid params: _meta must be an object."}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"July","io.modelcontextprotocol/clientCapabilities":{}}}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params: _meta's io.modelcontextprotocol/protocolVersion must be a revision date such as \"2026-07-28\"."}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":true}}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: _meta's io.modelcontextprotocol/clientCapabilities must be an object."}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2030-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32022,"message":"Unsupported protocol version: 2030-01-01 (supported: 2026-07-28, 2025-11-25, 2025-06-18, 2024-11-05).","data":{"supported":["2026-07-28","2025-11-25","2025-06-18","2024-11-05"],"requested":"2030-01-01"}}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"tap","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})",
       R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":"tap needs text, or both x and y."}],"isError":true,"resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"vantorel-demo","title":"Vantorel demo phone","version":"1.0.0"}}}})"},
  };
  for (const auto& [line, answer] : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(bad.ask(line), answer);
  }
  // A notification gets no answer: the next line is the ping's.
  ASSERT_TRUE(bad.connection.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                   "\n"));
  EXPECT_EQ(bad.ask(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"),
            R"({"jsonrpc":"2.0","id":"p","result":{}})");

  // A flood of bad lines: one error each, in order.
  std::string flood;
  for (int i = 0; i < 2000; ++i) flood += "garbage\n";
  ASSERT_TRUE(bad.connection.write(flood));
  int errors = 0;
  for (int i = 0; i < 2000; ++i)
    errors += bad.connection.readLine().value_or("").find("-32700") != std::string::npos;
  EXPECT_EQ(errors, 2000);

  // A line of absurd length: an error as soon as it is known to be too long; the rest of it is
  // dropped up to its line feed, and the connection goes on.
  bad.connection.write(std::string(3 << 20, 'x'));
  EXPECT_EQ(
      bad.connection.readLine(),
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: line longer than 1048576 bytes."}})");
  bad.connection.write(std::string(1 << 20, 'x') + R"(,"id":5,"method":"ping"})"
                                                   "\n");
  EXPECT_EQ(bad.ask(R"({"jsonrpc":"2.0","id":6,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":6,"result":{}})");

  // The well-behaved client was served all along, and new ones still are.
  auto listed = good.ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find(R"("name":"ask_user")"), std::string::npos);
  Client later(socket);
  EXPECT_EQ(later.ask(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

TEST_F(DemoAppProcess, AnswersTheProtocolTableExactly) {
  DemoApp app(env, socket);
  ASSERT_TRUE(app.ready());
  Client client(socket);
  const std::pair<std::string, std::string> lines[] = {
      // 2025-03-26 would oblige us to take batches: its client is offered 2024-11-05.
      {R"({"jsonrpc":"2.0","id":1.5,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
       R"({"jsonrpc":"2.0","id":1.5,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"vantorel-demo","title":"Vantorel demo phone","version":"1.0.0"},"instructions":"A simulated phone for trying vt. Start with read_page or look to see the screen, open_app to open an app, tap a label to act on it, type into the focused field."}})"},
      {R"({"jsonrpc":"2.0","id":"a b","method":"tools/call","params":{"name":"fly","arguments":{}}})",
       R"({"jsonrpc":"2.0","id":"a b","error":{"code":-32602,"message":"Unknown tool: fly. Tools: look, tap, find, type, wait, press, open_app, wait_for_app, swipe, scroll, use_phone, guide, read_page, hold, ask_user."}})"},
      {R"({"jsonrpc":"2.0","id":-0.25,"method":"tools/call","params":{"name":"tap","arguments":{"text":"Settings","force":true}}})",
       R"({"jsonrpc":"2.0","id":-0.25,"result":{"content":[{"type":"text","text":"Unknown argument “force” for tap; it takes: text, x, y."}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":1e2,"method":"tools/call","params":{"name":"look","arguments":{"x":1}}})",
       R"({"jsonrpc":"2.0","id":1e2,"result":{"content":[{"type":"text","text":"Unknown argument “x” for look; it takes none."}],"isError":true}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: batches are not taken; send one JSON object a line."}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"swipe","arguments":{"steps":[1,2]}}})",
       R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"Nothing to scroll on this screen."}],"isError":false}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"hold","arguments":{"seconds":-0.0}}})",
       R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":"Held for 0 s."}],"isError":false}})"},
  };
  for (const auto& [line, answer] : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(client.ask(line), answer);
  }
}

// What a client of the app sees on one connection: its ids back as it wrote them, whatever the
// request; a ping answered while a long hold runs; a cancelled hold that ends at once without an
// answer (the call queued behind it then runs); a line over the limit that costs only itself.
TEST_F(DemoAppProcess, AClientIsAnsweredAsItWroteAtOnceAndCancelledCallsAreNeverAnswered) {
  DemoApp app(env, socket);
  ASSERT_TRUE(app.ready());
  Client client(socket);
  const std::string ids[] = {
      "18446744073709551616", "123456789012345678901234567890", "1.5e300", "1.0", "-0",
      R"("a\"b\u0063\/")",
  };
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})"),
              R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})");
    EXPECT_EQ(
        client.ask(R"({"jsonrpc":"2.0","id":)" + id +
                   R"(,"method":"tools/call","params":{"name":"hold","arguments":{"seconds":0}}})"),
        R"({"jsonrpc":"2.0","id":)" + id +
            R"(,"result":{"content":[{"type":"text","text":"Held for 0 s."}],"isError":false}})");
    EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"resources/list"})"),
              R"({"jsonrpc":"2.0","id":)" + id +
                  R"(,"error":{"code":-32601,"message":"Method not found: resources/list"}})");
  }

  // The hold takes 30 s unless cancelled; each read below gives up after 15 s.
  ASSERT_TRUE(client.connection.write(
      R"({"jsonrpc":"2.0","id":"long","method":"tools/call","params":{"name":"hold","arguments":{"seconds":30}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":"next","method":"tools/call","params":{"name":"read_page"}})"
      "\n"));
  EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{}})");
  ASSERT_TRUE(client.connection.write(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"long"}})"
      "\n"));
  auto next = client.connection.readLine();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->starts_with(
      R"({"jsonrpc":"2.0","id":"next","result":{"content":[{"type":"text","text":"Home)"))
      << *next;

  // Over the limit: the error at once, then the rest of the line dropped, then the next line.
  ASSERT_TRUE(client.connection.write(std::string(maxLineBytes + 1, ' ')));
  EXPECT_EQ(
      client.connection.readLine(),
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: line longer than 1048576 bytes."}})");
  ASSERT_TRUE(client.connection.write(R"(,"id":2,"method":"ping"})"
                                      "\n"));
  EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":3,"result":{}})");
}

// Starts the demo app on `path`, which it must refuse with `message` (after "Vantorel demo
// app: "), leaving no lock file and not making `notMade`.
void expectRefused(const test::TempDir& temp, const std::string& path, const std::string& message,
                   const std::string& notMade = {}) {
  test::RunResult result = run({}, {"HOME=" + temp.path, "VT_MCP_SOCK=" + path}, demoExecutable());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Vantorel demo app: " + message + "\n");
  EXPECT_FALSE(exists(path + ".lock"));
  if (!notMade.empty()) {
    EXPECT_FALSE(exists(notMade)) << notMade;
  }
}

std::string makeFolder(const test::TempDir& temp, const std::string& name, mode_t mode) {
  std::string path = temp.file(name);
  ::mkdir(path.c_str(), 0700);
  ::chmod(path.c_str(), mode);
  return path;
}

TEST(DemoAppSocket, TheFolderCheckedIsTheOneTheLockFileGoesIn) {
  struct Row {
    std::string path, folder;
    std::string parent;  // parentPath's answer, which differs only after a trailing "/"
  };
  const Row rows[] = {
      {"/run/user/1000/mcp.sock", "/run/user/1000", "/run/user/1000"},
      {"a", ".", "."},
      {"/a", "/", "/"},
      {"//a", "/", "/"},
      {"a//b", "a/", "a/"},
      {"/", "/", "/"},
      {"a/b/", "a/b", "a"},
      {"a/b//", "a/b/", "a"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(socketFolder(row.path), row.folder);
    EXPECT_EQ(parentPath(row.path), row.parent);
  }
}

TEST_F(DemoAppProcess, RefusesUnsafeSocketFoldersAndLeavesNothingBehind) {
  const bool root = ::geteuid() == 0;
  struct Row {
    std::string name;
    std::function<std::string()> prepare;  // makes what the row needs; gives the socket path
    std::string message;                   // after "Vantorel demo app: "
    std::string notMade;                   // a folder the app must not have made
  };
  auto folder = [&](const std::string& name, mode_t mode) { return makeFolder(temp, name, mode); };
  std::string longPath = temp.path + "/";
  longPath += std::string(104 - longPath.size(), 'l');
  const std::vector<Row> rows = {
      {"group may write", [&] { return folder("group", 0770) + "/mcp.sock"; },
       "The socket's folder " + temp.file("group") +
           " may be written by others; make it yours alone (chmod go-w).",
       ""},
      {"others may write, as in /tmp", [&] { return folder("shared", 01777) + "/mcp.sock"; },
       "The socket's folder " + temp.file("shared") +
           " may be written by others; make it yours alone (chmod go-w).",
       ""},
      {"a link to a private folder",
       [&] {
         folder("real", 0700);
         ::symlink(temp.file("real").c_str(), temp.file("link").c_str());
         return temp.file("link") + "/mcp.sock";
       },
       "The socket's folder " + temp.file("link") + " is a link; name the folder it points to.",
       ""},
      // Folders further up: nothing is made through them or in them.
      {"a link on the way",
       [&] {
         folder("target", 0700);
         ::symlink(temp.file("target").c_str(), temp.file("way").c_str());
         return temp.file("way") + "/sub/mcp.sock";
       },
       "The folder " + temp.file("way") +
           " on the way to the socket is a link; name the folder it points to.",
       temp.file("target/sub")},
      {"a folder on the way that others may write",
       [&] { return folder("open-way", 0777) + "/sub/mcp.sock"; },
       "The folder " + temp.file("open-way") +
           " on the way to the socket may be written by others; make it writable by its owner "
           "alone (chmod go-w).",
       temp.file("open-way/sub")},
      {"a folder on the way that its group may write, two levels up",
       [&] {
         folder("group-way", 0770);
         return folder("group-way/mine", 0700) + "/sub/mcp.sock";
       },
       "The folder " + temp.file("group-way") +
           " on the way to the socket may be written by others; make it writable by its owner "
           "alone (chmod go-w).",
       temp.file("group-way/mine/sub")},
      {"a file on the way",
       [&] {
         std::ofstream(temp.file("plain")) << "mine";
         return temp.file("plain") + "/sub/mcp.sock";
       },
       "The folder " + temp.file("plain") + " on the way to the socket is not a folder.", ""},
      {"104 bytes, one more than vt connects to", [&] { return longPath; },
       "The socket path must have 1 to 103 bytes: " + longPath, ""},
      {"a file",
       [&] {
         std::ofstream(temp.file("file")) << "mine";
         return temp.file("file");
       },
       temp.file("file") + " exists and is not a socket; leaving it be.", ""},
      // The issue's own command; as root /dev passes the folder rule and the file refuses.
      {"/dev/null", [] { return std::string("/dev/null"); },
       root ? "/dev/null exists and is not a socket; leaving it be."
            : "The socket's folder /dev belongs to another user.",
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = row.prepare();
    expectRefused(temp, path, row.message, row.notMade);
    EXPECT_EQ(path == "/dev/null" || row.name == "a file", exists(path));
  }
  EXPECT_EQ(readFile(temp.file("file")), "mine");
  EXPECT_EQ(modeOf(temp.file("real")), 0700);  // not changed through the link

  // A path ending in "/" names a folder: that folder is checked by the socket folder's rule, as
  // the one the lock file would go in, and the path is then refused as no socket.
  expectRefused(temp, folder("group-slash", 0770) + "/",
                "The socket's folder " + temp.file("group-slash") +
                    " may be written by others; make it yours alone (chmod go-w).");
  expectRefused(temp, folder("slash", 0700) + "/",
                temp.file("slash") + "/ exists and is not a socket; leaving it be.");

  // An existing folder that only its owner may write is fine, and a path of 103 bytes is
  // served where vt finds it.
  std::string served = folder("open", 0755) + "/";
  served += std::string(103 - served.size(), 's');
  DemoApp app({"HOME=" + temp.path, "VT_MCP_SOCK=" + served}, served);
  ASSERT_TRUE(app.ready());
  test::RunResult listing = run({"tools"}, {"HOME=" + temp.path, "VT_MCP_SOCK=" + served});
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(app.stop(SIGTERM), 0);
  EXPECT_FALSE(exists(served));
  EXPECT_FALSE(exists(served + ".lock"));

  // A sticky folder on the way, as /tmp is: nobody may move the folders made in it.
  std::string inSticky = folder("sticky", 01777) + "/made/mcp.sock";
  DemoApp sticky({"HOME=" + temp.path, "VT_MCP_SOCK=" + inSticky}, inSticky);
  ASSERT_TRUE(sticky.ready());
  EXPECT_EQ(modeOf(temp.file("sticky/made")), 0700);
}

TEST_F(DemoAppProcess, RefusesAnotherUsersFolderAnywhereOnThePath) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs root";
  std::string theirs = makeFolder(temp, "theirs", 0755);
  ASSERT_EQ(::chown(theirs.c_str(), test::otherUser, test::otherUser), 0);
  {
    SCOPED_TRACE("the socket's own folder");
    expectRefused(temp, theirs + "/mcp.sock",
                  "The socket's folder " + theirs + " belongs to another user.");
  }
  {
    SCOPED_TRACE("a folder on the way");
    expectRefused(temp, theirs + "/sub/mcp.sock",
                  "The folder " + theirs + " on the way to the socket belongs to another user.",
                  theirs + "/sub");
  }
}

// The lock beside the socket tells whether an app lives there, not whether a connect is
// refused: a live listener whose backlog is full refuses at once on macOS.
TEST_F(DemoAppProcess, ASocketIsStaleExactlyWhenNobodyHoldsItsLock) {
  auto inode = [](const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  {
    SCOPED_TRACE("a live app that cannot answer (stopped)");
    DemoApp first(env, socket);
    ASSERT_TRUE(first.ready());
    const auto before = inode(socket);
    ::kill(first.pid, SIGSTOP);
    test::RunResult result = run({}, env, demoExecutable());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Vantorel demo app: Another Vantorel is already serving " + socket + ".\n");
    EXPECT_EQ(inode(socket), before);
    ::kill(first.pid, SIGCONT);
    EXPECT_TRUE(answers(socket));
  }
  {
    SCOPED_TRACE("a lock held, on a socket that refuses every connect");
    int dead = test::listenOn(socket);
    ASSERT_GE(dead, 0);
    ::close(dead);
    ASSERT_FALSE(answers(socket));
    int lock = ::open((socket + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const auto before = inode(socket);
    test::RunResult result = run({}, env, demoExecutable());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Vantorel demo app: Another Vantorel is already serving " + socket + ".\n");
    EXPECT_EQ(inode(socket), before);
    ::close(lock);  // the holder ends: now the socket is stale
    DemoApp second(env, socket);
    EXPECT_TRUE(second.ready());
  }
  {
    SCOPED_TRACE("an app killed without a chance to clean up");
    ::unlink(socket.c_str());
    DemoApp killed(env, socket);
    ASSERT_TRUE(killed.ready());
    EXPECT_EQ(killed.stop(SIGKILL), -1);
    ASSERT_TRUE(exists(socket));
    ASSERT_TRUE(exists(socket + ".lock"));
    DemoApp next(env, socket);
    ASSERT_TRUE(next.ready());
    Client client(socket);
    EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
              R"({"jsonrpc":"2.0","id":1,"result":{}})");
  }
}

// A pseudo-terminal opened by the test: the demo app's standard error when it is watched.
struct Terminal {
  Terminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    child = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Terminal() {
    if (child >= 0) ::close(child);
    if (master >= 0) ::close(master);
  }
  /// Reads what the terminal shows until it holds `lines` lines (or 15 s pass), without the
  /// carriage returns the terminal adds.
  std::string readLines(std::size_t lines) {
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::count(shown.begin(), shown.end(), '\n') < static_cast<std::ptrdiff_t>(lines) &&
           std::chrono::steady_clock::now() < deadline) {
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i)
          if (buffer[i] != '\r') shown += buffer[i];
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    return shown;
  }
  int master = -1, child = -1;
  std::string shown;
};

TEST_F(DemoAppProcess, LogsEachToolCallWhenStandardErrorIsATerminal) {
  Terminal terminal;
  ASSERT_GE(terminal.child, 0);
  DemoApp app(env, socket, terminal.child);
  ASSERT_TRUE(app.ready());
  const std::vector<std::string> vt = {"HOME=" + temp.path, "VT_MCP_SOCK=" + socket};
  EXPECT_EQ(run({"open_app", "Settings"}, vt).status, 0);
  EXPECT_EQ(run({"fly"}, vt).status, 1);
  EXPECT_EQ(run({"tap", "text=Wi-Fi", "x=-0"}, vt).status, 0);
  test::RunResult relay = [&] {
    test::RunOptions options;
    options.env = vt;
    options.env.push_back("VT_CLIENT=my-agent");
    options.stdinData = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"look"}})"
                        "\n";
    return test::runVt(options);
  }();
  EXPECT_EQ(relay.status, 0);

  // Each line: the time, the client, the tool, its arguments, and how the call went.
  std::istringstream shown(terminal.readLines(5));
  std::string lines;
  for (std::string line; std::getline(shown, line);) {
    bool timed = line.size() > 10 && line.substr(8, 2) == "  " && line[2] == ':' &&
                 line[5] == ':' && std::all_of(line.begin(), line.begin() + 8, [](char c) {
                   return c == ':' || (c >= '0' && c <= '9');
                 });
    lines += (timed ? "HH:MM:SS" + line.substr(8) : line) + "\n";
  }
  EXPECT_EQ(lines,
            "Vantorel demo app: a simulated phone on " + socket +
                "\n"
                "HH:MM:SS  Terminal  open_app {\"name\":\"Settings\"}  ->  ok: Opened Settings.\n"
                "HH:MM:SS  Terminal  fly {}  ->  error -32602: Unknown tool: fly. Tools: look, "
                "tap, find, "
                "type, wait, press, open_app, wait_for_app, swipe, scroll, use_phone, guide, "
                "r\u2026\n"
                "HH:MM:SS  Terminal  tap {\"text\":\"Wi-Fi\",\"x\":-0.0}  ->  ok: Wi-Fi is now "
                "off.\n"
                "HH:MM:SS  my-agent  look {}  ->  ok: Screen: Settings. (and a picture)\n");
}

TEST_F(DemoAppProcess, LogsNothingWhenStandardErrorIsNotATerminal) {
  std::string log = temp.file("log");
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  DemoApp app(env, socket, fd);
  ::close(fd);
  ASSERT_TRUE(app.ready());
  EXPECT_EQ(run({"open_app", "Settings"}, {"HOME=" + temp.path, "VT_MCP_SOCK=" + socket}).status,
            0);
  EXPECT_EQ(app.stop(SIGTERM), 0);
  EXPECT_EQ(readFile(log), "Vantorel demo app: a simulated phone on " + socket + "\n");
}

TEST_F(DemoAppProcess, ManyClientsWithHugeMessagesStayWithinBoundedMemory) {
  // 64 clients each send a line of just under 1 MiB of small numbers, which Boost.JSON would
  // spread over some 20 MiB; together they once took the app to 1.34 GB.
  DemoApp app(env, socket);
  ASSERT_TRUE(app.ready());
  std::string line = "[1";
  while (line.size() < maxLineBytes - 4) line += ",1";
  line += "]\n";
  constexpr int clients = 64;
  std::vector<std::unique_ptr<Client>> connections;
  for (int i = 0; i < clients; ++i) connections.push_back(std::make_unique<Client>(socket));
  std::vector<std::thread> writers;
  for (auto& client : connections)
    writers.emplace_back([&line, &client] { client->connection.write(line); });
  for (auto& writer : writers) writer.join();
  for (auto& client : connections) {
    EXPECT_EQ(
        client->connection.readLine(),
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: the message would take more than 2097152 bytes of memory."}})");
    // The connection goes on.
    EXPECT_EQ(client->ask(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
              R"({"jsonrpc":"2.0","id":1,"result":{}})");
  }
  connections.clear();
  EXPECT_EQ(app.stop(SIGTERM), 0);
  // A few megabytes a connection at most: the line, a read, and the parse's budget. Measured:
  // 60 to 95 MB; 230 MB under ThreadSanitizer and 310 MB under AddressSanitizer.
  EXPECT_LT(app.peakBytes(), underSanitizer ? 600e6 : 200e6) << app.peakBytes() / 1e6 << " MB";
}

}  // namespace
}  // namespace vt
