#include "support/peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#ifdef __APPLE__
#include <sys/ucred.h>  // LOCAL_PEERPID
#endif
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "answer.h"

extern char** environ;

namespace vt::test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit at all. The cast drops
// fractions: 0.9 ms left gives 0.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits until `fd` is readable; false when the deadline passes.
bool waitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, remainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    // A hang-up or an error also counts as readable; the caller's read then tells which it was.
    return r > 0;
  }
}

// pipe() and accept() with close-on-exec set, as macOS has neither pipe2 nor accept4.
bool cloexecPipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

int cloexecAccept(int listener) {
  int fd = ::accept(listener, nullptr, nullptr);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Whether every user may pass through `folder` and each folder above it.
bool everyoneReaches(const std::filesystem::path& folder) {
  // Checks the folder itself, then its parents: /var/tmp, /var, /. The root is its own parent,
  // which ends the walk.
  for (auto at = std::filesystem::absolute(folder);; at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    if (at == at.parent_path()) return true;
  }
}

}  // namespace

bool openTerminal(int& controller, int& child) {
  // O_NOCTTY, here and for the child side, keeps the terminal from becoming the test's controlling
  // terminal.
  controller = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (controller < 0) return false;
  ::fcntl(controller, F_SETFD, FD_CLOEXEC);
  const char* name = nullptr;
  if (::grantpt(controller) == 0 && ::unlockpt(controller) == 0) name = ::ptsname(controller);
  child = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (child >= 0) return true;
  ::close(controller);
  return false;
}

TempDir::TempDir(Reach reach) {
  std::filesystem::path root = std::filesystem::temp_directory_path();
  if (reach == Reach::everyone && !everyoneReaches(root)) root = "/tmp";
  std::string pattern = (root / "vt-test-XXXXXX").string();
  // mkdtemp replaces the X's inside the string's own buffer, so pattern then holds the real folder
  // name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code is used because an exception must not leave a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::optional<std::string> Connection::readLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // One read may bring several lines, so pending is searched before the socket is read. After
    // "a\nb\nc" this call returns "a", the next returns "b" without reading, and "c" stays pending
    // for a later line feed or for readToEnd.
    auto lf = pending.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      return line;
    }
    if (!waitReadable(fd, deadline)) return std::nullopt;
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    received.append(buffer, static_cast<std::size_t>(n));
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> Connection::readRequest(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto line = readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - Clock::now(), Clock::duration::zero())));
    if (!line) return line;
    auto message = parseMessage(*line);
    if (!message || !message->contains("method") || message->contains("id")) return line;
  }
}

std::string Connection::readToEnd(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (!waitReadable(fd, deadline)) break;
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  return std::exchange(pending, {});
}

bool Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = sendQuietly(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // The socket may take only part of the bytes; the rest goes out in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Connection::awaitHangUp(std::chrono::milliseconds timeout) {
  // No event asked for: only the hang-up (or an error) is reported, never the end of input.
  auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd p{fd, 0, 0};
    int r = ::poll(&p, 1, remainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

Script replies(std::vector<std::string> lines) {
  return [lines = std::move(lines)](Connection& connection) {
    for (const auto& reply : lines) {
      if (!connection.readRequest()) return;
      connection.write(reply + "\n");
    }
    connection.readToEnd();
  };
}

Script writeWhileReading(std::string fromApp, std::size_t piece, std::size_t toRead) {
  // A piece of 0 would keep the writer's loop at the same position for ever.
  piece = std::max<std::size_t>(piece, 1);
  return [fromApp = std::move(fromApp), piece, toRead](Connection& connection) {
    // The writer uses only the connection's fd, while this thread alone changes pending and
    // received, so they need no lock. The captures are references, which is why the writer is
    // joined before the script returns.
    std::thread writer([&] {
      for (std::size_t at = 0; at < fromApp.size(); at += piece)
        connection.write(std::string_view(fromApp).substr(at, piece));
    });
    // The count is looked at only between lines: if toRead bytes arrive without a final line feed,
    // readLine goes on waiting for one, for the end of the stream or for the 20 s.
    while (connection.received.size() < toRead && connection.readLine(20s)) {
    }
    writer.join();
  };
}

FullListener::FullListener(const std::string& path) {
  listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 0) != 0)
    return;
  for (int i = 0; i < 64 && refusal == 0; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    queued.push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      refusal = errno;
  }
}

FullListener::~FullListener() {
  for (int fd : queued) ::close(fd);
  if (listener >= 0) ::close(listener);
}

ssize_t sendQuietly(int fd, const void* data, std::size_t size) {
#ifdef MSG_NOSIGNAL
  return ::send(fd, data, size, MSG_NOSIGNAL);
#else
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  return ::send(fd, data, size, 0);
#endif
}

std::optional<pid_t> peerProcess(int fd) {
#ifdef __APPLE__
  pid_t pid = 0;
  socklen_t size = sizeof pid;
  if (::getsockopt(fd, SOL_LOCAL, LOCAL_PEERPID, &pid, &size) != 0 || pid <= 0) return std::nullopt;
  return pid;
#else
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
    return std::nullopt;
  return peer.pid;
#endif
}

std::optional<pid_t> threadId() {
#ifdef __APPLE__
  return std::nullopt;
#else
  return static_cast<pid_t>(::syscall(SYS_gettid));
#endif
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  auto deadline = Clock::now() + bound;
  while (!condition()) {
    // The deadline is tested only after the condition has failed, so even a bound of 0 gives it
    // one look.
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::optional<int> looksAsleep(pid_t pid, int looks) {
  const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
  // The state follows the command name, which may itself hold a parenthesis.
  auto state = [&]() -> std::optional<char> {
    std::ifstream file(statPath);
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // In "12 (a) b) S 1" the last parenthesis is at index 8, so the state is at index 10.
    auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size()) return std::nullopt;
    return stat[nameEnd + 2];
  };
  // This first look separates "no state to be had" (none) from "never fell asleep" (0).
  if (!state()) return std::nullopt;
  if (!waitUntil([&] { return state() == 'S'; })) return 0;
  int asleep = 0;
  for (int look = 0; look < looks; ++look) {
    // A process that has gone gives no state, which is unequal to S and counts as not asleep.
    asleep += state() == 'S';
    std::this_thread::sleep_for(2ms);
  }
  return asleep;
}

int listenOn(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as the array is refused too, since the zeroed structure must keep a byte for
  // the terminator.
  if (path.size() >= sizeof address.sun_path) {
    ::close(fd);
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

ScriptedApp::ScriptedApp(std::string path, Script body)
    : socketPath(std::move(path)), script(std::move(body)) {
  // The socket listens before the constructor returns, so a client started right afterwards can
  // connect even if the acceptor thread has not run yet.
  listener = listenOn(socketPath);
  if (listener < 0) throw std::runtime_error("cannot listen on " + socketPath);
  int pipeFds[2];
  if (!cloexecPipe(pipeFds)) throw std::runtime_error("pipe failed");
  wakeRead = pipeFds[0];
  wakeWrite = pipeFds[1];
  // Non-blocking, so that a stop can take every connection already waiting, then end.
  ::fcntl(listener, F_SETFL, O_NONBLOCK);
  acceptor = std::thread([this] {
    for (;;) {
      // The poll has no time limit, so the wake pipe is watched beside the listener to let stop()
      // end it.
      pollfd p[2] = {{listener, POLLIN, 0}, {wakeRead, POLLIN, 0}};
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return;
      int fd;
      while ((fd = cloexecAccept(listener)) >= 0) {
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        // The acceptor fills both lists while connectionCount() may be reading from another
        // thread.
        std::lock_guard lock(mutex);
        connections.push_back(connection);
        // The worker holds its own shared pointer, so the Connection stays where it is when the
        // vector grows.
        workers.emplace_back([this, connection] {
          script(*connection);
          ::close(connection->fd);
        });
      }
      // Checked after the accept loop, so that connections queued before the stop still get their
      // script.
      if (p[1].revents & POLLIN) return;
    }
  });
}

void ScriptedApp::stop() {
  {
    std::lock_guard lock(mutex);
    // Makes a second call harmless, such as the destructor's after transcripts(): threads are
    // joined and descriptors closed once.
    if (stopped) return;
    stopped = true;
  }
  char byte = 0;
  [[maybe_unused]] auto ignored = ::write(wakeWrite, &byte, 1);
  // The acceptor goes first because it alone adds workers; after this join the list is final and
  // can be walked without the lock.
  acceptor.join();
  for (auto& worker : workers) worker.join();
  ::close(listener);
  ::close(wakeRead);
  ::close(wakeWrite);
  ::unlink(socketPath.c_str());
}

ScriptedApp::~ScriptedApp() { stop(); }

std::vector<std::string> ScriptedApp::transcripts() {
  // Until the workers have ended, they may still be appending to received.
  stop();
  std::vector<std::string> out;
  for (auto& connection : connections) out.push_back(connection->received);
  return out;
}

int ScriptedApp::connectionCount() {
  std::lock_guard lock(mutex);
  return static_cast<int>(connections.size());
}

std::string vtExecutable() { return VT_EXECUTABLE; }

bool emulated() {
#ifdef VT_TEST_EMULATOR
  return true;
#else
  return false;
#endif
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  // The standard fixes this generator's sequence, so a seed gives the same bytes on every system.
  std::mt19937 random(seed);
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

RunResult runVt(const RunOptions& options) {
  std::string executable = options.executable.empty() ? vtExecutable() : options.executable;
  // All ends are close-on-exec, and dup2 gives copies without that flag, so vt starts with just
  // the copies placed on its standard descriptors.
  int in[2], out[2], err[2];
  if (!cloexecPipe(out) || !cloexecPipe(err) || !cloexecPipe(in))
    throw std::runtime_error("pipe failed");
  // The flag belongs to the pipe, shared by both ends: set here, vt finds it set.
  if (options.nonBlockingStdio) {
    setNonBlocking(in[0]);
    setNonBlocking(out[1]);
  }
  int terminal = -1, terminalChild = -1;
  if (options.stdinTerminal && !openTerminal(terminal, terminalChild))
    throw std::runtime_error("no pseudo-terminal");
  // Output to a terminal in raw mode: isatty() says yes, and the bytes arrive as they were
  // written, with no carriage return added.
  auto openOutputTerminal = [](int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
    termios mode{};
    if (!openTerminal(fds[0], fds[1]) || ::tcgetattr(fds[1], &mode) != 0)
      throw std::runtime_error("no pseudo-terminal");
    ::cfmakeraw(&mode);
    ::tcsetattr(fds[1], TCSANOW, &mode);
  };
  // The terminal takes the pipe's place in the same array, controller as read end and child as
  // write end, so the code below handles both alike.
  if (options.stdoutTerminal) openOutputTerminal(out);
  if (options.stderrTerminal) openOutputTerminal(err);

  std::vector<std::string> argStrings;
#ifdef VT_TEST_EMULATOR
  // A cross build's programs run through the emulator that runs this test, at the same page
  // size; the emulator always gives the program an argument vector.
  if (!options.native) {
    argStrings = {VT_TEST_EMULATOR,
                  "-p",
                  std::to_string(::sysconf(_SC_PAGESIZE)),
                  "-0",
                  options.argv0.value_or(executable),
                  executable};
    executable = VT_TEST_EMULATOR;
  }
#endif
  if (argStrings.empty() && !options.noArgv0)
    argStrings.push_back(options.argv0.value_or(executable));
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  // The pointers lead into argStrings, which must not change before execve. The vectors are built
  // before the fork to keep allocation out of the child.
  std::vector<char*> argv;
  argv.reserve(argStrings.size() + 1);
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = options.env;
  std::vector<char*> envp;
  envp.reserve(envStrings.size() + 1);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto started = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The clock started before the fork, so time spent in this callback counts against the timeout.
  if (pid > 0 && options.onStart) options.onStart(pid);
  if (pid == 0) {
    if (options.stdinTerminal) {
      ::dup2(terminalChild, 0);
    } else if (options.stdinData) {
      ::dup2(in[0], 0);
    } else {
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
    }
    // Standard output is placed before standard error, because stderrToStdout copies whatever
    // descriptor 1 is by then.
    if (!options.stdoutPath.empty()) {
      int file = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(file, 1);
    } else {
      ::dup2(out[1], 1);
    }
    ::dup2(options.stderrToStdout ? 1 : err[1], 2);
    if (options.closeStdout) ::close(out[0]);
    for (int fd : options.closedDescriptors) ::close(fd);
    // Status 126 means the setup failed, 127 that execve did. _exit leaves alone the exit handlers
    // and buffered output inherited from the test process.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.addressSpaceLimit) {
      rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (options.dataLimit) {
      rlimit limit{*options.dataLimit, *options.dataLimit};
      if (::setrlimit(RLIMIT_DATA, &limit) != 0) _exit(126);
    }
    // An ignored signal stays ignored across execve, which carries this setting into vt.
    if (options.fileSizeLimit) {
      // Ignored, so that a write past the limit fails with EFBIG rather than ending vt.
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(executable.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent must drop its copies of the child's ends: while it held a write end, the reads
  // below would never meet the end of output.
  if (terminalChild >= 0) ::close(terminalChild);
  if (options.closeStdout) {
    ::close(out[0]);
    out[0] = -1;
  }
  if (!options.stdinData) {
    ::close(in[1]);
    in[1] = -1;
  } else {
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  }

  RunResult result;
  std::string_view toWrite = options.stdinData ? std::string_view(*options.stdinData) : "";
  int heldStdin = -1;  // the write end kept open when keepStdinOpen asks for it
  // In both cases in[1] becomes -1, so it is no longer polled; a held write end keeps vt from
  // seeing the end of its input.
  auto finishStdin = [&] {
    if (options.keepStdinOpen) {
      heldStdin = in[1];
    } else {
      ::close(in[1]);
    }
    in[1] = -1;
  };
  // With nothing to write, the input is finished at once, whatever stdinWriteDelay says.
  if (in[1] >= 0 && toWrite.empty()) finishStdin();
  auto deadline = started + options.timeout;
  const auto startReading = started + options.stdoutReadDelay;
  const auto startWriting = started + options.stdinWriteDelay;
  while (out[0] >= 0 || err[0] >= 0) {
    const auto now = Clock::now();
    std::vector<pollfd> fds;
    // Until startReading the output is left alone, so vt's writes block once the pipe is full.
    if (out[0] >= 0 && now >= startReading) fds.push_back({out[0], POLLIN, 0});
    if (err[0] >= 0) fds.push_back({err[0], POLLIN, 0});
    if (in[1] >= 0 && now >= startWriting) fds.push_back({in[1], POLLOUT, 0});
    int wait = remainingMs(deadline);
    // Wakes for the next delayed start. The added millisecond makes up for the dropped fraction:
    // with 4.6 ms to go the wait is 5, not 4, which avoids waking early.
    for (auto later : {startReading, startWriting})
      if (later > now) wait = std::min(wait, remainingMs(later) + 1);
    int r = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), wait);
    // An expired wait before the deadline only means that a delayed start is due.
    if (r == 0 && Clock::now() < deadline) continue;
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // What was read so far is kept, and the killed child is still reaped below.
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    for (auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in[1]) {
        ssize_t n = ::write(in[1], toWrite.data(), toWrite.size());
        // The write does not block, so a large input goes out in parts while the outputs are
        // drained in between. Otherwise vt could be stuck on a full output while this side was
        // stuck on its input.
        if (n > 0) toWrite.remove_prefix(static_cast<std::size_t>(n));
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0 || toWrite.empty()) finishStdin();
        continue;
      }
      char buffer[65536];
      ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::string& sink = p.fd == out[0] ? result.out : result.err;
      // Anything but bytes ends the stream: a pipe gives 0, while on Linux a terminal's controller
      // fails with EIO once the child side is closed.
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
        if (p.fd == err[0] && options.onStderr) options.onStderr(result.err);
      } else {
        ::close(p.fd);
        (p.fd == out[0] ? out[0] : err[0]) = -1;
      }
    }
  }
  // The held input is closed before waitpid, as a vt still reading it might otherwise never exit.
  for (int fd : {out[0], err[0], in[1], terminal, heldStdin})
    if (fd >= 0) ::close(fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace vt::test
