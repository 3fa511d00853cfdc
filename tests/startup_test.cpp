// Start-up at the process level: the real vt, started from a temporary app bundle whose app is
// a stand-in that begins to listen only after a delay.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "support/bundle.h"
#include "support/exchange.h"
#include "support/files.h"
#include "support/peer.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppKind;
using test::makeBundle;
using test::placeApp;
using test::RunOptions;
using test::RunResult;

constexpr std::string_view failure = "Vantorel is not running and could not be opened.\n";

// The stand-in writes its record (whole, then renamed) when vt's connection closes.
std::string awaitFile(const std::string& path) {
  test::waitUntil([&] { return fs::exists(path); });
  return test::readFile(path);
}

std::vector<std::string> appEnv(const test::TempDir& dir, std::string path = "/usr/bin:/bin") {
  return {"PATH=" + path, "HOME=" + dir.path, "VT_MCP_SOCK=" + dir.file("app.sock"),
          "FAKE_APP_RECORD=" + dir.file("record"), "FAKE_APP_DELAY_MS=1500"};
}

TEST(Startup, LaunchesTheAppFromItsBundleAndConnectsOnceItListens) {
  struct Case {
    std::string name;
    // How vt is started: its argv[0] and the file executed, given the bundle's vt.
    std::function<RunOptions(const test::TempDir&, const std::string&)> how;
    AppKind kind = AppKind::binary;
  };
  auto direct = [](const test::TempDir& dir, const std::string& vt) {
    RunOptions o;
    o.executable = vt;
    o.env = appEnv(dir);
    return o;
  };
  const Case cases[] = {
      {"direct path", direct},
      // The interpreter reads the script through the descriptor that was checked.
      {"an app that is a #! script", direct, AppKind::script},
      // The app runs in "/": a relative path would name another socket there.
      {"a relative VT_MCP_SOCK",
       [](const test::TempDir& dir, const std::string& vt) {
         RunOptions o;
         o.executable = vt;
         o.env = appEnv(dir);
         o.env[2] = "VT_MCP_SOCK=app.sock";
         o.cwd = dir.path;
         return o;
       }},
      {"symbolic link in another folder",
       [](const test::TempDir& dir, const std::string& vt) {
         fs::create_directories(dir.file("bin"));
         fs::create_symlink(vt, dir.file("bin/vt"));
         RunOptions o;
         o.executable = dir.file("bin/vt");
         o.env = appEnv(dir);
         return o;
       }},
      {"bare name found on PATH",
       [](const test::TempDir& dir, const std::string& vt) {
         fs::create_directories(dir.file("bin"));
         fs::create_symlink(vt, dir.file("bin/vt"));
         RunOptions o;
         o.executable = dir.file("bin/vt");
         o.argv0 = "vt";
         o.cwd = "/";
         o.env = appEnv(dir, dir.file("bin") + ":/usr/bin:/bin");
         return o;
       }},
  };
  // Every bundle, link and script is made before any run starts: a copy still open for writing
  // in one thread would make another thread's child fail to run it ("text file busy").
  std::vector<std::unique_ptr<test::TempDir>> dirs;
  std::vector<RunOptions> options;
  for (const auto& c : cases) {
    auto& dir = *dirs.emplace_back(std::make_unique<test::TempDir>());
    RunOptions& o = options.emplace_back(c.how(dir, makeBundle(dir, true, c.kind)));
    o.stdinData = "hello\n";
  }
  // Each run connects soon after its app listens and ends before a run beside it has waited
  // its whole wait; one that connected only at the end of its own wait would end after it.
  test::WaitClock clock;
  std::vector<std::future<RunResult>> runs;
  for (const auto& o : options) runs.push_back(std::async(std::launch::async, test::runVt, o));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const test::TempDir& dir = *dirs[i];
    SCOPED_TRACE(c.name);
    RunResult run = runs[i].get();
    EXPECT_TRUE(clock.waiting()) << "connected only at the end of the wait";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(awaitFile(dir.file("record")), "hello\n");
    if (c.kind == AppKind::script) {
      // Run as the open descriptor, not looked up again by its name.
      std::string name = test::readFile(dir.file("record.script"));
      EXPECT_TRUE(name.starts_with("/dev/fd/") || name.starts_with("/proc/self/fd/")) << name;
    }

    // The app runs detached: its own session, no argument, none of our streams.
    std::string start = test::readFile(dir.file("record.start"));
    EXPECT_NE(start.find("argc=1\n"), std::string::npos) << start;
    EXPECT_NE(start.find("fd0=/dev/null\nfd1=/dev/null\nfd2=/dev/null\n"), std::string::npos)
        << start;
    // Not in the caller's folder, which it would otherwise hold busy.
    EXPECT_NE(start.find("cwd=/\n"), std::string::npos) << start;
    EXPECT_EQ(start.find("sid=" + std::to_string(::getsid(0)) + "\n"), std::string::npos) << start;
    EXPECT_NE(start.find("sid="), std::string::npos) << start;
  }
}

TEST(Startup, WithoutAnAppTheRunFailsAfterTheWaitWhateverTheWords) {
  test::TempDir dir;
  std::string vt = makeBundle(dir, false);
  // The wait is the whole wait: an app that comes up late in it, nine seconds after its start,
  // is still reached, in a run beside the others.
  test::TempDir lateDir;
  RunOptions late;
  late.executable = makeBundle(lateDir, true);
  late.env = appEnv(lateDir);
  late.env[4] = "FAKE_APP_DELAY_MS=9000";
  late.stdinData = "hello\n";
  const std::vector<std::vector<std::string>> words = {{}, {"help"}, {"tap", "a"}};
  // The waits are long; run the cases side by side.
  std::vector<std::promise<pid_t>> started(words.size());
  std::vector<std::future<RunResult>> runs;
  // Under a cross build's emulator, only the three runs: with the late app and the watchers
  // beside them, one emulated run once printed nothing for a minute on a loaded machine.
  const bool watched = !test::emulated();
  std::future<RunResult> lateRun;
  if (watched) lateRun = std::async(std::launch::async, test::runVt, late);
  for (std::size_t i = 0; i < words.size(); ++i) {
    RunOptions o;
    o.executable = vt;
    o.env = appEnv(dir);
    o.args = words[i];
    if (watched) o.onStart = [&started, i](pid_t pid) { started[i].set_value(pid); };
    runs.push_back(std::async(std::launch::async, test::runVt, o));
  }
  // Sleeping, not spinning, through the wait: asleep at nearly every look, where a run that
  // tried again and again would be at none. Each is looked at while all of them wait.
  const int looks = 50;
  std::vector<std::future<std::optional<int>>> looking;
  for (auto& pid : started)
    if (watched)
      looking.push_back(
          std::async(std::launch::async, test::looksAsleep, pid.get_future().get(), looks));
  std::vector<std::optional<int>> asleep(words.size());
  for (std::size_t i = 0; i < looking.size(); ++i) asleep[i] = looking[i].get();
  for (std::size_t i = 0; i < words.size(); ++i) {
    SCOPED_TRACE(std::to_string(words[i].size()) + " words");
    if (asleep[i]) {
      EXPECT_GT(*asleep[i], looks / 2) << "vt ran while it had nothing to do";
    }
    RunResult run = runs[i].get();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Could not start Vantorel: " + dir.path +
                           "/Vantorel.app/Contents/MacOS/Vantorel: no such file or directory.\n" +
                           test::noAppAt(dir.file("app.sock")));
    EXPECT_EQ(run.out, "");
  }
  if (!watched) GTEST_SKIP() << "under the emulator: the late app and the sleep not checked";
  RunResult lateResult = lateRun.get();
  EXPECT_EQ(lateResult.status, 0);
  EXPECT_EQ(lateResult.err, "");
  EXPECT_EQ(awaitFile(lateDir.file("record")), "hello\n");
  if (!asleep.front()) GTEST_SKIP() << "no /proc to tell whether vt sleeps: that was not checked";
}

// vt unpacked anywhere would otherwise run whatever lies three folders above it: a folder that
// is no app bundle, or one another user could have changed, is never started.
TEST(Startup, StartsOnlyATrustedAppBundle) {
  struct Case {
    std::string name;
    std::string bundle;  // relative to the temporary folder
    std::function<void(const fs::path& bundle)> change;
    std::string reason;  // what the message says, after the bundle's path (a bundle's name)
  };
  const Case cases[] = {
      {"a folder whose name does not end in .app", "Vantorel", [](const fs::path&) {}, ""},
      {"a folder named only .app", ".app", [](const fs::path&) {}, ""},
      {"an executable that group members may write", "Vantorel.app",
       [](const fs::path& bundle) {
         fs::permissions(bundle / "Contents/MacOS/Vantorel", fs::perms::group_write,
                         fs::perm_options::add);
       },
       "/Contents/MacOS/Vantorel may be written by group or others"},
      {"a folder on the way that others may write", "Vantorel.app",
       [](const fs::path& bundle) {
         fs::permissions(bundle / "Contents", fs::perms::others_write, fs::perm_options::add);
       },
       "/Contents may be written by group or others"},
      {"an executable that is a link", "Vantorel.app",
       [](const fs::path& bundle) {
         fs::rename(bundle / "Contents/MacOS/Vantorel", bundle / "real");
         fs::create_symlink(bundle / "real", bundle / "Contents/MacOS/Vantorel");
       },
       "/Contents/MacOS/Vantorel is a symbolic link"},
  };
  // Every bundle is made before any run starts: a copy still open for writing in one thread
  // would make another thread's child fail to run it ("text file busy").
  std::vector<std::unique_ptr<test::TempDir>> dirs;
  std::vector<RunOptions> options;
  std::vector<std::string> names, messages;
  for (const auto& c : cases) {
    for (AppKind kind : {AppKind::binary, AppKind::script}) {
      names.push_back(c.name + (kind == AppKind::script ? ", a script app" : ", a binary app"));
      auto& dir = *dirs.emplace_back(std::make_unique<test::TempDir>());
      fs::path bundle = fs::path(dir.path) / c.bundle;
      // Said at once, before the wait: the app that is not started, and why.
      const bool named = c.bundle.ends_with(".app") && c.bundle != ".app";
      messages.push_back((named ? "Could not start Vantorel: " + bundle.string() + c.reason + ".\n"
                                : test::outsideBundle(bundle.string())) +
                         test::noAppAt(dir.file("app.sock")));
      fs::create_directories(bundle / "Contents/MacOS");
      fs::copy_file(test::vtExecutable(), bundle / "Contents/MacOS/vt");
      // Where the launch would look for the app in either kind of folder.
      placeApp(bundle / "Contents/MacOS/Vantorel", kind);
      placeApp(bundle / "Contents/MacOS/.app", kind);
      c.change(bundle);
      RunOptions& o = options.emplace_back();
      o.executable = (bundle / "Contents/MacOS/vt").string();
      o.env = appEnv(dir);
      o.args = {"tools"};
    }
  }
  // The waits are long; run the cases side by side.
  std::vector<std::future<RunResult>> runs;
  for (const auto& o : options) runs.push_back(std::async(std::launch::async, test::runVt, o));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(names[i]);
    RunResult run = runs[i].get();
    EXPECT_FALSE(fs::exists(dirs[i]->file("record.start")));
    EXPECT_FALSE(fs::exists(dirs[i]->file("record.script")));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, messages[i]);
  }
}

// A bundle named vt.app has vt itself for its app: started, each vt would start the next one,
// without end. The same file under another name is still vt.
TEST(Startup, NeverStartsItself) {
  const std::string names[] = {"vt", "vt-link"};
  std::vector<std::unique_ptr<test::TempDir>> dirs;
  std::vector<RunOptions> options;
  for (const auto& name : names) {
    auto& dir = *dirs.emplace_back(std::make_unique<test::TempDir>());
    fs::path macos = fs::path(dir.path) / "vt.app/Contents/MacOS";
    fs::create_directories(macos);
    fs::copy_file(test::vtExecutable(), macos / "vt");
    if (name != "vt") fs::create_hard_link(macos / "vt", macos / name);
    RunOptions& o = options.emplace_back();
    o.executable = (macos / name).string();
    o.env = appEnv(dir);
    o.args = {"tools"};
  }
  // When vt says that it will not start the app, and while it waits on: only the vt that the
  // test started runs there.
  std::vector<int> running(options.size(), -2);
  for (std::size_t i = 0; i < options.size(); ++i)
    options[i].onStderr = [&running, &dirs, i](const std::string& err) {
      if (running[i] == -2 && err.find('\n') != std::string::npos)
        running[i] = test::processesNaming(dirs[i]->path);
    };
  // Every copy is written and closed before any run starts: a child forked while a copy is
  // still open for writing would hold it, and running that copy would fail (ETXTBSY).
  std::vector<std::future<RunResult>> runs;
  for (const auto& o : options) runs.push_back(std::async(std::launch::async, test::runVt, o));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(names[i]);
    RunResult run = runs[i].get();
    EXPECT_EQ(running[i], 1);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "This vt cannot start Vantorel: its bundle's app, " + dirs[i]->path +
                           "/vt.app/Contents/MacOS/vt, is vt itself. Start Vantorel, or set "
                           "VT_MCP_SOCK to the socket of one that runs.\n" +
                           test::noAppAt(dirs[i]->file("app.sock")));
    EXPECT_EQ(test::processesNaming(dirs[i]->path), 0);
    // Copies that were started anyway end once the socket answers: each connects and leaves.
    if (test::processesNaming(dirs[i]->path) > 0) {
      test::ScriptedApp drain(dirs[i]->file("app.sock"), [](test::Connection&) {});
      test::waitUntil([&] { return test::processesNaming(dirs[i]->path) == 0; });
    }
  }
}

TEST(Startup, AnAnsweringSocketSkipsTheLaunch) {
  test::TempDir dir;
  test::ScriptedApp app(dir.file("app.sock"), [](test::Connection& c) { c.readToEnd(); });
  RunOptions o;
  o.executable = makeBundle(dir, true);
  o.env = appEnv(dir);
  o.stdinData = "x";
  RunResult run = test::runVt(o);
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(test::appStarted(dir));
  app.stop();
  EXPECT_EQ(app.transcripts(), std::vector<std::string>{"x"});
}

// No socket address holds a path that long: no app can be reached there, so none is started
// and none is waited for.
TEST(Startup, AnOverlongSocketPathIsToldAndNeitherLaunchesNorWaits) {
  test::TempDir dir;
  const std::string vt = makeBundle(dir, true);
  test::WaitClock clock;
  for (const auto& args : {std::vector<std::string>{"tools"}, {}, {"tap", "a"}}) {
    // The limit counts bytes: 104 of them, and 120 in 60 characters of two bytes each.
    for (const auto& name : {std::string(103 - dir.path.size(), 's'),
                             std::string(60 * 2 - dir.path.size() - 1, 'a') + "\u00e9"}) {
      const std::string path = dir.path + "/" + name;
      SCOPED_TRACE(std::to_string(path.size()) + " bytes, " + std::to_string(args.size()) +
                   " words");
      RunOptions o;
      o.executable = vt;
      o.env = appEnv(dir);
      o.env[2] = "VT_MCP_SOCK=" + path;
      o.args = args;
      o.stdinData = "";
      o.timeout = 60s;
      RunResult run = test::runVt(o);
      EXPECT_FALSE(run.timedOut);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "The socket path " + path + " is " + std::to_string(path.size()) +
                             " bytes long, more than the 103 bytes a socket address takes.\n" +
                             std::string(failure));
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(clock.waiting()) << "it waited for an app";
    }
  }
  EXPECT_FALSE(test::appStarted(dir));
}

// Words that no call could take are the user's to mend before anything else: with no app
// answering they are refused at once, with status 2, and no app is started or waited for (a
// run that waited for one would have started the bundle's first). When an app answers, the
// same words are refused after initialize (CommandModeProcess).
TEST(Startup, WordsThatCannotBePlacedAreRefusedBeforeAnyLaunch) {
  const std::string complaint = "Don't know what to do with \u201C";
  const std::string useKeys = "\u201D. Use key=value.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"tap", "Home", "Away"}, complaint + "Away" + useKeys},
      {{"look", "--save", ""}, complaint + useKeys},
      {{"look", "--save="}, complaint + "--save=" + useKeys},
      {{"tpa", "Settings"},
       "vt knows no tool \u201Ctpa\u201D; did you mean \u201Ctap\u201D?\n" + complaint +
           "Settings" + useKeys},
      {{"-x"},
       "Unknown option \u201C-x\u201D. The options are --help (-h) and --version (-V), before a "
       "tool's name; settings are environment variables, such as VT_OUTPUT=json (see vt "
       "--help).\n"},
  };
  struct Where {
    std::string name;
    bool inBundle;
    std::vector<std::string> settings;
    bool overlong = false;
  };
  const Where wheres[] = {
      {"the bundle's vt", true, {}},
      {"an installed vt", false, {}},
      {"VT_NO_LAUNCH", true, {"VT_NO_LAUNCH=1"}},
      {"VT_TIMEOUT", true, {"VT_TIMEOUT=30"}},
      {"a socket path too long for any app", true, {}, true},
  };
  test::WaitClock clock;
  for (const auto& where : wheres) {
    test::TempDir dir;
    std::string vt = makeBundle(dir, true);
    if (!where.inBundle) {
      fs::create_directories(dir.file("bin"));
      fs::copy_file(test::vtExecutable(), dir.file("bin/vt"));
      vt = dir.file("bin/vt");
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(where.name + ": " + c.args.front());
      RunOptions o;
      o.executable = vt;
      o.argv0 = "vt";
      o.env = appEnv(dir);
      if (where.overlong) o.env[2] = "VT_MCP_SOCK=" + dir.path + "/" + std::string(200, 's');
      o.env.insert(o.env.end(), where.settings.begin(), where.settings.end());
      o.args = c.args;
      o.timeout = 60s;
      RunResult run = test::runVt(o);
      EXPECT_FALSE(run.timedOut);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, c.err);
      EXPECT_TRUE(clock.waiting()) << "it waited for an app";
    }
    EXPECT_FALSE(test::appStarted(dir));
  }
}

// Every failed launch is said at once, in one line, while the wait goes on: the socket may still
// come up by other means, and when it does, the run goes on as if nothing had happened.
TEST(Startup, AFailedLaunchIsToldAtOnceAndTheWaitGoesOn) {
  struct Case {
    std::string name;
    // Makes the app (in a bundle at `dir`) and gives vt's path.
    std::function<std::string(const test::TempDir& dir)> make;
    // The line said at once, given the bundle's MacOS folder.
    std::function<std::string(const test::TempDir& dir)> said;
  };
  auto appScript = [](std::string body) {
    return [body](const test::TempDir& dir) { return test::bundleWithScriptApp(dir, body); };
  };
  auto macos = [](const test::TempDir& dir) { return dir.path + "/Vantorel.app/Contents/MacOS"; };
  const Case cases[] = {
      {"the app ends with a failure", appScript("#!/bin/sh\nexit 3\n"),
       [](const test::TempDir&) {
         return std::string("Vantorel ended with status 3 before its socket answered.\n");
       }},
      {"the app is killed", appScript("#!/bin/sh\nkill -9 $$\n"),
       [](const test::TempDir&) {
         return std::string("Vantorel was ended by signal 9 before its socket answered.\n");
       }},
      {"the app is no program", appScript("no program\n"),
       [=](const test::TempDir& dir) {
         return "Could not start Vantorel: " + macos(dir) + "/Vantorel: exec format error.\n";
       }},
      {"the bundle has no app", [](const test::TempDir& dir) { return makeBundle(dir, false); },
       [=](const test::TempDir& dir) {
         return "Could not start Vantorel: " + macos(dir) +
                "/Vantorel: no such file or directory.\n";
       }},
      {"vt outside any bundle",
       [](const test::TempDir& dir) {
         fs::create_directories(dir.file("bin"));
         fs::copy_file(test::vtExecutable(), dir.file("bin/vt"));
         return dir.file("bin/vt");
       },
       [](const test::TempDir& dir) {
         return test::outsideBundle(fs::path(dir.path).parent_path().string());
       }},
  };
  const std::string& init = test::initializeAnswer;
  const std::string tools = test::toolsAnswer(R"([{"name":"tap","description":"Tap"}])");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    RunOptions o;
    o.executable = c.make(dir);
    o.env = appEnv(dir);
    o.args = {"tools"};
    // The app comes up only once the line has been said: a run that said it at the end of its
    // wait would find no app then, and end with status 1.
    std::unique_ptr<test::ScriptedApp> app;
    o.onStderr = [&](const std::string& err) {
      if (!app && err.find('\n') != std::string::npos)
        app =
            std::make_unique<test::ScriptedApp>(dir.file("app.sock"), test::replies({init, tools}));
    };
    o.timeout = 60s;
    RunResult run = test::runVt(o);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.err, c.said(dir));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "Usage: vt <tool> [main-argument] [key=value ...] [--save picture.jpg]\n\n"
              "  tap  Tap\n\n");
  }
}

// A time limit bounds the whole wait for the app, its start included: the app below comes up
// only after the limit, and the run has ended by then; with a longer limit, the same run waits
// for it.
TEST(Startup, TheTimeLimitBoundsTheWaitForTheApp) {
  struct Case {
    std::string name;
    std::vector<std::string> settings;
    bool connects;
    // vt lies outside any bundle and starts no app: the test starts the same stand-in itself.
    bool outsideBundle = false;
    std::string limit;  // as the messages give it
  };
  const Case cases[] = {
      {"VT_TIMEOUT=1", {"VT_TIMEOUT=1"}, false, false, "1 s"},
      {"VT_TIMEOUT=0.3", {"VT_TIMEOUT=0.3"}, false, false, "0.3 s"},
      // A limit past the app's start: connected, then no answer from this stand-in.
      {"VT_TIMEOUT=6", {"VT_TIMEOUT=6"}, true, false, "6 s"},
      // With no app to start, the same: the limit, not the ten-second wait, ends the run.
      {"VT_TIMEOUT=1, vt outside any bundle", {"VT_TIMEOUT=1"}, false, true, "1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    RunOptions o;
    o.env = appEnv(dir);
    o.env[4] = "FAKE_APP_DELAY_MS=4000";
    std::future<RunResult> app;
    std::string said;
    if (c.outsideBundle) {
      fs::create_directories(dir.file("bin"));
      fs::copy_file(test::vtExecutable(), dir.file("bin/vt"));
      o.executable = dir.file("bin/vt");
      RunOptions stand;
      stand.executable = FAKE_APP;
      stand.native = true;  // the stand-in is built for this machine, also in a cross build
      stand.env = o.env;
      stand.timeout = 60s;
      app = std::async(std::launch::async, test::runVt, stand);
      said = test::outsideBundle(fs::path(dir.path).parent_path().string());
    } else {
      o.executable = makeBundle(dir, true);
    }
    for (const auto& setting : c.settings) o.env.push_back(setting);
    o.args = {"read_page"};
    o.timeout = 60s;
    RunResult run = test::runVt(o);
    EXPECT_FALSE(run.timedOut);
    // The app started well and is still on its way: nothing to say but that the time ran out.
    EXPECT_EQ(run.err, said + (c.connects ? "The time limit of " + c.limit +
                                                " (VT_TIMEOUT) ran out before Vantorel answered.\n"
                                                "No answer from Vantorel.\n"
                                          : test::noAppAt(dir.file("app.sock"),
                                                          " within the time limit of " + c.limit +
                                                              " (VT_TIMEOUT)")));
    EXPECT_EQ(run.status, 1);
    if (!c.connects) {
      // The app did start; it is stopped here, before it listens.
      std::string start = awaitFile(dir.file("record.start"));
      auto pid = start.find("pid=");
      ASSERT_NE(pid, std::string::npos) << start;
      ::kill(std::stoi(start.substr(pid + 4)), SIGKILL);
    } else {
      EXPECT_EQ(awaitFile(dir.file("record")), test::initializeLine);
    }
    if (app.valid()) app.get();
  }
}

TEST(Startup, ModeChoiceAndProgramName) {
  const std::string& init = test::initializeAnswer;
  const std::string tools = test::toolsAnswer(R"([{"name":"tap","description":"Tap"}])");
  const std::string listing =
      " <tool> [main-argument] [key=value ...] [--save picture.jpg]\n\n  tap  Tap\n\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool terminal;
    bool noArgv0;
    std::string argv0;
    std::string out;
    std::string firstMethod;  // the first request the app saw, "" for none
  };
  const Case cases[] = {
      // The names a run takes from argv[0] are the rows of
      // CommandModeProcess.ListingPrintsUsageWithTheRunNameAndEveryTool.
      {"no words on a terminal: the listing",
       {},
       true,
       false,
       "",
       "Usage: vt" + listing,
       "initialize"},
      {"no words, no terminal: relay", {}, false, false, "vt", "", ""},
      {"one empty word: command mode", {""}, false, false, "vt", "", "initialize"},
      {"no argument vector at all, on a terminal: the name is vt",
       {},
       true,
       true,
       "",
       "Usage: vt" + listing,
       "initialize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.noArgv0 && test::emulated()) continue;
    test::Exchange exchange;
    RunOptions o;
    o.stdinTerminal = c.terminal;
    o.noArgv0 = c.noArgv0;
    if (!c.argv0.empty()) o.argv0 = c.argv0;
    o.timeout = 60s;
    RunResult run = exchange.run(test::replies({init, tools}), c.args, o);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.out, c.out);
    ASSERT_EQ(exchange.connections, 1u);
    auto first = exchange.received.substr(0, exchange.received.find('\n'));
    if (c.firstMethod.empty()) {
      EXPECT_EQ(first, "");
    } else {
      EXPECT_NE(first.find("\"method\":\"" + c.firstMethod + "\""), std::string::npos) << first;
    }
  }
  if (test::emulated())
    GTEST_SKIP() << "the emulator always gives an argument vector: the row without one was not run";
}

// The version is vt's own: printed without a connection, and without starting an app that is
// not there (a run that waited for one would have started the bundle's first).
TEST(Startup, VersionNeedsNoApp) {
  test::WaitClock clock;
  for (const auto& args : {std::vector<std::string>{"--version"}, {"-V"}, {"--version", "tap"}}) {
    SCOPED_TRACE(args.front() + " " + std::to_string(args.size()));
    test::TempDir dir;
    const std::string vt = makeBundle(dir, true);
    test::ScriptedApp app(dir.file("app.sock"), [](test::Connection& con) { con.readToEnd(); });
    for (const auto& socket : {dir.file("app.sock"), dir.file("none.sock")}) {
      RunOptions o;
      o.executable = vt;
      o.env = appEnv(dir);
      o.env[2] = "VT_MCP_SOCK=" + socket;
      o.args = args;
      o.timeout = 60s;
      RunResult run = test::runVt(o);
      EXPECT_FALSE(run.timedOut);
      EXPECT_EQ(run.out, "vt " VT_VERSION "\n");
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.status, 0);
      EXPECT_TRUE(clock.waiting()) << "it waited for an app";
      EXPECT_FALSE(test::appStarted(dir));
    }
    app.stop();
    EXPECT_EQ(app.connectionCount(), 0);
  }
}

// vt's own help answers at once, like the version: with no app it starts none and waits for
// none, and with an app it never connects. Only the first word asks for it.
TEST(Startup, HelpNeedsNoApp) {
  test::WaitClock clock;
  for (const auto& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--help", "tap"}, {"-h", "tools", "x"}}) {
    for (bool listening : {false, true}) {
      SCOPED_TRACE(args.front() + " " + std::to_string(args.size()) +
                   (listening ? ", an app listening" : ", no app"));
      test::TempDir dir;
      // A socket path with a line feed shows it as an escape: the help stays as it is laid out.
      const std::string socket = dir.file("app\n.sock");
      std::optional<test::ScriptedApp> app;
      if (listening) app.emplace(socket, [](test::Connection& con) { con.readToEnd(); });
      RunOptions o;
      o.executable = makeBundle(dir, true);
      o.argv0 = "/opt/tools/mcpc";
      o.env = appEnv(dir);
      o.env[2] = "VT_MCP_SOCK=" + socket;
      o.args = args;
      o.timeout = 60s;
      RunResult run = test::runVt(o);
      EXPECT_FALSE(run.timedOut);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(run.out.starts_with(
          "Usage: mcpc <tool> [main-argument] [key=value ...] [--save picture.jpg]\n"))
          << run.out;
      // What a newcomer needs: the listing words, every variable, the socket, the statuses,
      // and where to read on.
      for (const std::string& shown : std::vector<std::string>{
               "  mcpc tools ", "  mcpc help TOOL ", "  mcpc --help, -h ", "  mcpc --version, -V ",
               "  VT_MCP_SOCK ", "  VT_CLIENT ", "  VT_PHONE ", "  VT_TIMEOUT ", "  VT_NO_LAUNCH ",
               "  VT_OUTPUT ", "  VT_RAW_STRINGS ", "  VT_TRACE ", "  VT_COMPLETE ",
               "The socket in use: " + dir.path + "/app\\n.sock\n", "Exit status:\n  0  ",
               "\n  1  ", "\n  2  ", "\n  130, 143  ", "mcpc tools lists the app's tools; man vt "})
        EXPECT_NE(run.out.find(shown), std::string::npos) << shown;
      EXPECT_TRUE(clock.waiting()) << "it waited for an app";
      // A run that went on to reach an app would have started the bundle's.
      EXPECT_FALSE(test::appStarted(dir));
      if (app) {
        app->stop();
        EXPECT_EQ(app->connectionCount(), 0);
      }
    }
  }
}

// A standard stream closed by the caller must not become the socket: vt's own output would then
// go to the app.
TEST(Startup, ClosedStandardDescriptorsNeverBecomeTheSocket) {
  const std::string& init = test::initializeAnswer;
  const std::string answer = test::callAnswer("[" + test::textItem("Tapped") + "]");
  const std::string& handshake = test::handshakeLines;
  const std::string tapLine = test::callLine("tap", R"({"text":"OK"})");
  struct Case {
    std::string name;
    int closed;
    std::vector<std::string> args;
    std::string received;
    int status;
  };
  const Case cases[] = {
      {"standard output closed: the text goes nowhere", 1, {"tap", "OK"}, handshake + tapLine, 0},
      {"standard error closed: the complaint goes nowhere", 2, {"tap", "a", "b"}, handshake, 2},
      {"standard input closed: relay mode ends at once", 0, {}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Exchange exchange;
    RunOptions o;
    o.closedDescriptors = {c.closed};
    o.timeout = 60s;
    RunResult run = exchange.run(test::replies({init, answer}), c.args, o);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(exchange.received, c.received);
  }
}

}  // namespace
}  // namespace vt
