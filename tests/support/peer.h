// Test support: a scripted app on a temporary Unix socket, and a runner that spawns the real
// vt with a chosen argument vector, environment and standard input.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vt::test {

using namespace std::chrono_literals;

/// Who must be able to reach a TempDir's folder: its owner only (made in TMPDIR, which may be
/// private), or every user too, for a test in which another user's process works in it (made
/// in TMPDIR when every user may pass through it, else in /tmp). The folder itself is 0700.
enum class Reach { owner, everyone };

/// A pseudo-terminal pair through POSIX calls alone (openpty's header differs between systems):
/// `controller` and the terminal `child`, both close-on-exec. False when none can be had.
bool openTerminal(int& controller, int& child);

/// A fresh temporary folder, removed with everything in it at the end of the scope.
struct TempDir {
  explicit TempDir(Reach reach = Reach::owner);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
  std::string file(std::string_view name) const { return path + "/" + std::string(name); }
};

/// One accepted connection of the scripted app. Everything read is kept in `received`.
struct Connection {
  int fd = -1;
  std::string pending;
  std::string received;
  /// The next line without its line feed; none at end of stream or when `timeout` passes.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 15s);
  /// The next line that is no notification (a message with a "method" and no "id"), which
  /// it skips: the next request of vt's, or whatever else came.
  std::optional<std::string> readRequest(std::chrono::milliseconds timeout = 15s);
  /// Reads until the client closes (or `timeout`); returns what arrived after the last line.
  std::string readToEnd(std::chrono::milliseconds timeout = 15s);
  /// Writes all of `bytes`; false when the client has gone.
  bool write(std::string_view bytes);
  /// Waits until the client has closed the connection, not only shut down its writing side
  /// (or `timeout`, which only catches a client that never does); false on the time-out.
  bool awaitHangUp(std::chrono::milliseconds timeout = 60s);
};

using Script = std::function<void(Connection&)>;

/// The canned-reply script: for each reply, read one request (readRequest), then write the reply
/// and a line feed; then read to the end.
Script replies(std::vector<std::string> lines);

/// The relay tests' script: writes `fromApp` in pieces of `piece` bytes while it reads, so that
/// neither direction may wait for the other, and hangs up once it has read `toRead` bytes (or
/// nothing came for 20 s).
Script writeWhileReading(std::string fromApp, std::size_t piece, std::size_t toRead);

/// A scripted app listening on `socketPath`; each connection runs `script` on its own thread.
struct ScriptedApp {
  ScriptedApp(std::string socketPath, Script script);
  ~ScriptedApp();
  ScriptedApp(const ScriptedApp&) = delete;
  ScriptedApp& operator=(const ScriptedApp&) = delete;
  /// Stops listening and waits for every connection's script to end.
  void stop();
  /// The bytes each connection received, in the order the connections came (after stop()).
  std::vector<std::string> transcripts();
  int connectionCount();

  std::string socketPath;
  Script script;
  int listener = -1;
  int wakeRead = -1, wakeWrite = -1;
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::thread> workers;
  std::vector<std::shared_ptr<Connection>> connections;
  bool stopped = false;
};

/// The process on the other end of the connected Unix socket `fd`; none when unknown.
std::optional<pid_t> peerProcess(int fd);

/// Polls `condition` until it holds (true) or `bound` has passed (false). The bound only
/// catches an event that never comes: keep it long.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = 60s);

/// The calling thread's id as /proc knows it; none where there is no /proc.
std::optional<pid_t> threadId();

/// How many of `looks` looks at process `pid`, 2 ms apart, find it asleep (state S), counted
/// from its first fall asleep (0 when it does not within 60 s); none where /proc does not say.
/// A process that spins is never asleep; one that waits in the system always is.
std::optional<int> looksAsleep(pid_t pid, int looks = 50);

/// A listener at a socket path whose queue is full and that never accepts, so that a connect()
/// to it would wait. Linux then says the queue is full (EAGAIN) to a connect that may not wait;
/// macOS refuses such a connect at once (ECONNREFUSED), as where nobody listens.
struct FullListener {
  explicit FullListener(const std::string& path);
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  int listener = -1;
  std::vector<int> queued;
  int refusal = 0;  // the errno of the connect that did not get in
};

/// send() that never raises SIGPIPE: MSG_NOSIGNAL where the system has it, else SO_NOSIGPIPE.
ssize_t sendQuietly(int fd, const void* data, std::size_t size);

/// Opens a listening Unix socket at `path`; -1 on failure.
int listenOn(const std::string& path);

struct RunOptions {
  std::vector<std::string> args;         // after argv[0]
  std::vector<std::string> env;          // the whole environment, "NAME=value"
  std::optional<std::string> stdinData;  // none: standard input is /dev/null
  std::string executable;                // default: the built vt
  bool native = false;  // `executable` is this machine's, never run through a cross emulator
  std::optional<std::string> argv0;  // default: the executable path
  bool noArgv0 = false;              // run with an empty argument vector
  std::string cwd;                   // default: unchanged
  std::chrono::milliseconds timeout = 60s;
  bool closeStdout = false;            // standard output is a pipe closed at once
  std::string stdoutPath;              // standard output is this file (e.g. /dev/full)
  bool stderrToStdout = false;         // standard error is standard output (2>&1)
  bool stdinTerminal = false;          // standard input is a pseudo-terminal
  bool stdoutTerminal = false;         // standard output is a pseudo-terminal, read raw
  bool stderrTerminal = false;         // standard error is another one
  bool keepStdinOpen = false;          // after stdinData, hold standard input open to the end
  std::vector<int> closedDescriptors;  // standard descriptors vt starts without
  bool nonBlockingStdio = false;       // stdin and stdout pipes are non-blocking
  std::chrono::milliseconds stdoutReadDelay{};     // standard output is read only after this
  std::chrono::milliseconds stdinWriteDelay{};     // stdinData is written only after this
  std::optional<unsigned long> addressSpaceLimit;  // RLIMIT_AS in bytes
  std::optional<unsigned long> dataLimit;          // RLIMIT_DATA in bytes
  std::optional<unsigned long> fileSizeLimit;      // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  // Called with all of standard error so far each time more of it arrives, while vt runs.
  std::function<void(const std::string& err)> onStderr;
  // Called with vt's process id as soon as it has been started.
  std::function<void(pid_t)> onStart;
};

struct RunResult {
  std::string out, err;
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;   // the signal that ended it
  bool timedOut = false;
};

/// Runs vt to its end, feeding stdin and collecting stdout and stderr.
RunResult runVt(const RunOptions& options);

/// `size` pseudo-random bytes of every value from `seed`: a dropped, repeated or reordered chunk
/// of them shows.
std::string randomBytes(std::size_t size, unsigned seed);

/// Path of the built vt (inside the build folder's Vantorel.app).
std::string vtExecutable();

/// True when the programs under test run through an emulator (a cross build's tests): runVt
/// then starts them through it, always with an argument vector.
bool emulated();

}  // namespace vt::test
