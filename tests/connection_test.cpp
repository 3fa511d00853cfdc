#include "connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <vector>

#include "paths.h"
#include "platform.h"
#include "support/bundle.h"
#include "support/other_user.h"
#include "support/peer.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

int openDescriptors() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) count += ::fcntl(fd, F_GETFD) != -1;
  return count;
}

// Sets (or with a null value, unsets) an environment variable for one scope.
struct ScopedEnv {
  ScopedEnv(const char* variable, const char* value) : name(variable) {
    if (const char* old = std::getenv(name)) previous = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (previous) {
      ::setenv(name, previous->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  const char* name;
  std::optional<std::string> previous;
};

TEST(Connection, SocketPathComesFromTheVariableUnlessItIsEmpty) {
  EXPECT_EQ(socketPath(nullptr, "/home/u/.local/share/Vantorel"),
            "/home/u/.local/share/Vantorel/mcp.sock");
  EXPECT_EQ(socketPath("", "/d/Vantorel"), "/d/Vantorel/mcp.sock");
  EXPECT_EQ(socketPath("rel/x.sock", "/d"), "rel/x.sock");
  EXPECT_EQ(socketPath("~/x.sock", "/d"), "~/x.sock");
}

TEST(Connection, AppDirectoryFollowsXdgThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/Vantorel"},
      {"/data/", "/home/u", "/data/Vantorel"},
      {"relative/data", "/home/u", "/home/u/.local/share/Vantorel"},
      {"", "/home/u", "/home/u/.local/share/Vantorel"},
      {nullptr, "/home/u", "/home/u/.local/share/Vantorel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(appDirectory(), c.expected);
  }
  // Without HOME the password database names the home folder.
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  std::string directory = appDirectory();
  EXPECT_TRUE(directory.ends_with("/.local/share/Vantorel")) << directory;
  EXPECT_EQ(directory.front(), '/');
}

TEST(Connection, PathLengthLimitIs103Bytes) {
  test::TempDir dir;
  // Both paths fit Linux's 108-byte sun_path, so a listener can sit at each; only the
  // 103-byte one may be connected.
  auto pathOfLength = [&](std::size_t length) {
    std::string path = dir.path + "/";
    path += std::string(length - path.size(), 's');
    return path;
  };
  std::string fits = pathOfLength(103), tooLong = pathOfLength(104);
  int a = test::listenOn(fits), b = test::listenOn(tooLong);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  auto fd = connectToApp(fits);
  ASSERT_TRUE(fd);
  ::close(*fd);
  EXPECT_FALSE(connectToApp(tooLong));
  // 60 two-byte characters are 120 bytes: the limit counts bytes.
  std::string wide;
  for (int i = 0; i < 60; ++i) wide += "\xc3\xa9";
  EXPECT_FALSE(connectToApp(wide));
  ::close(a);
  ::close(b);
}

TEST(Connection, FailedAttemptsLeaveNoDescriptorOpen) {
  test::TempDir dir;
  // A socket file with nobody listening: bound, then closed without listen.
  std::string stale = dir.file("stale.sock");
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stale.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(s);

  int before = openDescriptors();
  for (int i = 0; i < 1000; ++i) {
    EXPECT_FALSE(connectToApp(stale));
    EXPECT_FALSE(connectToApp(dir.file("missing.sock")));
    EXPECT_FALSE(connectToApp(std::string(200, 'x')));
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(Connection, ConnectedDescriptorIsBlocking) {
  test::TempDir dir;
  int listener = test::listenOn(dir.file("app.sock"));
  ASSERT_GE(listener, 0);
  auto fd = connectToApp(dir.file("app.sock"));
  ASSERT_TRUE(fd);
  EXPECT_EQ(::fcntl(*fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(*fd);
  ::close(listener);
}

// An attempt on a full queue ends at its limit, says so and leaves nothing open; one that
// connects keeps no limit on its writes, which would end the relay's copying of a slow app.
TEST(Connection, AnAttemptEndsAtItsLimitAndLeavesTheLimitBehind) {
  test::TempDir dir;
  test::FullListener full(dir.file("full.sock"));
  // Linux holds connect() until there is room; macOS refuses at once.
  ASSERT_TRUE(full.refusal == EAGAIN || full.refusal == ECONNREFUSED)
      << "the listener's queue never filled";
  const int before = openDescriptors();
  auto attempt = connectionTo(dir.file("full.sock"), std::chrono::milliseconds(100));
  ASSERT_TRUE(failureOf(attempt));
  EXPECT_EQ(failureOf(attempt)->error, full.refusal == ECONNREFUSED ? ECONNREFUSED : ETIMEDOUT);
  EXPECT_EQ(openDescriptors(), before);

  int listener = test::listenOn(dir.file("app.sock"));
  ASSERT_GE(listener, 0);
  auto connected = connectionTo(dir.file("app.sock"), std::chrono::seconds(5));
  ASSERT_FALSE(failureOf(connected));
  const int fd = std::get<int>(connected);
  timeval limit{1, 1};
  socklen_t size = sizeof limit;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, &size), 0);
  EXPECT_EQ(limit.tv_sec, 0);
  EXPECT_EQ(limit.tv_usec, 0);
  ::close(fd);
  ::close(listener);
}

// A listener whose queue stays full holds the first connection at most as long as the launch
// wait lasts, or the time limit: in command mode, with VT_NO_LAUNCH and in relay mode alike.
// Something listens there, so no app is started, which could not have the socket anyway.
TEST(Connection, AListenerThatNeverAcceptsHoldsVtNoLongerThanTheWait) {
  test::TempDir dir;
  const std::string path = dir.file("app.sock");
  test::FullListener full(path);
  ASSERT_TRUE(full.refusal == EAGAIN || full.refusal == ECONNREFUSED)
      << "the listener's queue never filled";
  if (full.refusal == ECONNREFUSED) GTEST_SKIP() << "this system refuses at once: there is no wait";
  struct Row {
    std::string name;
    std::vector<std::string> args, settings;
    std::string why;
  };
  const std::string tookNone = ": a listener there took no connection";
  const std::string tenSeconds = tookNone + " in the ten seconds vt waited";
  const std::string timeLimit = tookNone + " within the time limit of 0.5 s (VT_TIMEOUT)";
  const Row rows[] = {
      {"the listing", {"tools"}, {}, tenSeconds},
      {"a call, VT_NO_LAUNCH", {"tap", "Settings"}, {"VT_NO_LAUNCH=1"}, tenSeconds},
      {"relay mode", {}, {}, tenSeconds},
      {"the listing, VT_TIMEOUT", {"tools"}, {"VT_TIMEOUT=0.5"}, timeLimit},
      {"a call, VT_NO_LAUNCH and VT_TIMEOUT",
       {"tap", "Settings"},
       {"VT_NO_LAUNCH=1", "VT_TIMEOUT=0.5"},
       timeLimit},
  };
  // The rows wait side by side: the ten seconds are the point, not the test's to add up.
  std::vector<std::future<test::RunResult>> runs;
  for (const auto& row : rows) {
    test::RunOptions options;
    options.args = row.args;
    options.env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path, "VT_MCP_SOCK=" + path};
    options.env.insert(options.env.end(), row.settings.begin(), row.settings.end());
    runs.push_back(std::async(std::launch::async, test::runVt, options));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const auto result = runs[i].get();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, test::noAppAt(path, rows[i].why));
  }
}

TEST(Connection, BundleIsThreeLevelsAboveTheExecutable) {
  EXPECT_EQ(bundlePath("/Applications/Example.app/Contents/MacOS/example", nullptr),
            "/Applications/Example.app");
  EXPECT_EQ(bundlePath("/a/b", nullptr), "/");
  EXPECT_EQ(bundlePath(std::nullopt, nullptr), std::nullopt);

  // Without the system's record, argv[0] counts from the working directory, links resolved.
  test::TempDir dir;
  std::string real = dir.path + "/X.app/Contents/MacOS";
  ASSERT_EQ(std::system(("mkdir -p " + real + " " + dir.path + "/bin && touch " + real +
                         "/vt && ln -s " + real + "/vt " + dir.path + "/bin/vt")
                            .c_str()),
            0);
  char* resolvedDir = ::realpath(dir.path.c_str(), nullptr);
  std::string expected = std::string(resolvedDir) + "/X.app";
  std::free(resolvedDir);
  EXPECT_EQ(bundlePath(std::nullopt, (dir.path + "/bin/vt").c_str()), expected);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  EXPECT_EQ(bundlePath(std::nullopt, "bin/vt"), expected);
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST(Connection, PathHelpers) {
  struct Case {
    std::string_view folder, name, joined;
  };
  const Case joins[] = {{"/tmp", "f.jpg", "/tmp/f.jpg"},
                        {"/tmp/", "f.jpg", "/tmp/f.jpg"},
                        {"/tmp//", "f.jpg", "/tmp/f.jpg"},
                        {"/", "f.jpg", "/f.jpg"},
                        {"rel", "f.jpg", "rel/f.jpg"}};
  for (const auto& c : joins) EXPECT_EQ(joinPath(c.folder, c.name), c.joined) << c.folder;
  const std::pair<std::string_view, std::string_view> names[] = {
      {"/opt/tools/mcpc", "mcpc"}, {"vt", "vt"}, {"./vt", "vt"}, {"a/b/", "b"}, {"", ""}};
  for (const auto& [path, name] : names) EXPECT_EQ(lastPathComponent(path), name) << path;
}

// Only a name that ends in ".app" with something before it is a bundle's; what is before it
// names the executable that the launch runs.
TEST(Connection, BundleBaseNameIsTheNameLessDotApp) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"/Applications/Vantorel.app", "Vantorel"},
      {"/Applications/Vantorel.app/", "Vantorel"},
      {"vt.app", "vt"},
      {"/a/x.app.app", "x.app"},
      {"/a/..app", "."},
      {"/a/.app", std::nullopt},
      {".app", std::nullopt},
      {"/a/Vantorel", std::nullopt},
      {"/a/Vantorel.APP", std::nullopt},
      {"/a/Vantorel.app.old", std::nullopt},
      {"/a.app/Vantorel", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(bundleBaseName(path), name);
  }
}

// A listener started by another user (test::otherUser) at `path`, in a child process; for each
// connection it reports on `report` how many bytes it received before the client closed. Its
// pid, or -1.
pid_t otherUsersListener(const std::string& path, int report) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid != 0) {
    ::close(ready[1]);
    char byte = 0;
    bool listening = pid > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return listening ? pid : -1;
  }
  if (::setgid(test::otherUser) != 0 || ::setuid(test::otherUser) != 0) _exit(1);
  int listener = test::listenOn(path);
  if (listener < 0) _exit(1);
  [[maybe_unused]] auto ignored = ::write(ready[1], "r", 1);
  for (int fd; (fd = ::accept(listener, nullptr, nullptr)) >= 0; ::close(fd)) {
    long received = 0;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) received += n;
    ignored = ::write(report, &received, sizeof received);
  }
  _exit(0);
}

// Another user's listener could read what we send (a typed PIN) and answer in the app's name.
TEST(Connection, AnotherUsersListenerCountsAsNoApp) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to start";
  test::TempDir dir(test::Reach::everyone);
  ::chmod(dir.path.c_str(), 0777);  // where that user may make its socket
  const std::string path = dir.file("app.sock");
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t listener = otherUsersListener(path, report[1]);
  ASSERT_GT(listener, 0);

  EXPECT_EQ(connectToApp(path), std::nullopt);

  // The whole run goes on as when nobody answers: vt outside any bundle starts nothing, waits,
  // and fails; the listener got nothing of what was typed.
  fs::path bin = fs::path(dir.path) / "bin";
  fs::create_directories(bin);
  fs::copy_file(test::vtExecutable(), bin / "vt");
  test::RunOptions o;
  o.executable = (bin / "vt").string();
  o.env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path, "VT_MCP_SOCK=" + path};
  o.args = {"type", "my bank PIN 4711"};
  test::RunResult run = test::runVt(o);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            test::outsideBundle(fs::path(dir.path).parent_path().string()) + test::noAppAt(path));

  ::kill(listener, SIGKILL);
  ::waitpid(listener, nullptr, 0);
  ::close(report[1]);
  int connections = 0;
  long received = 0;
  for (long bytes; ::read(report[0], &bytes, sizeof bytes) == sizeof bytes; ++connections)
    received += bytes;
  ::close(report[0]);
  EXPECT_GE(connections, 2) << "vt never reached the listener";
  EXPECT_EQ(received, 0);
}

}  // namespace
}  // namespace vt
