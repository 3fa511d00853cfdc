// Test support: temporary app bundles holding a copy of the built vt and the stand-in app
// (fake_app), which records its start in FAKE_APP_RECORD.start.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>

#include "support/peer.h"

namespace vt::test {

/// What the app's executable is: the stand-in itself, or a "#!/bin/sh" script that notes the
/// name it was run by in <FAKE_APP_RECORD>.script and then becomes the stand-in.
enum class AppKind { binary, script };

/// Puts an app of `kind` at `file`.
void placeApp(const std::filesystem::path& file, AppKind kind);

/// Makes <dir>/Vantorel.app/Contents/MacOS/vt, and beside it the app "Vantorel" when `withApp`;
/// gives vt's path.
std::string makeBundle(const TempDir& dir, bool withApp = true, AppKind kind = AppKind::binary);

/// How many running processes have `path` in their command line (through ps: macOS has no
/// /proc); -1 when ps fails.
int processesNaming(const std::string& path);

/// Whether a stand-in was started from a bundle in `dir` (FAKE_APP_RECORD in it) by a run that
/// has ended. Asked without waiting: the launch waits until the app runs, so an app that was
/// started either still runs there or has ended, and the first thing it does is its record.
bool appStarted(const TempDir& dir);

/// Makes a bundle in `dir` whose app is the shell script `body`; gives vt's path.
std::string bundleWithScriptApp(const TempDir& dir, const std::string& body);

/// What vt says last when no app answered: the line that names the socket `path` tried and why
/// (`why`: how long it waited, or that it did not), then the final message.
std::string noAppAt(const std::string& path,
                    std::string_view why = " in the ten seconds vt waited");

/// What a vt outside any bundle says when it would start the app: `bundle` is the folder it
/// took for one.
std::string outsideBundle(const std::string& bundle);

/// A run of vt that waits the whole of its ten-second wait for an app, the yardstick for runs
/// that must not wait: its app ends at once, which it says after its first try, and it waits
/// on. A run started after that, and ended while the clock still waits, did not wait the whole
/// wait, however slow the machine.
struct WaitClock {
  WaitClock();
  ~WaitClock();  // ends the clock's run
  WaitClock(const WaitClock&) = delete;
  WaitClock& operator=(const WaitClock&) = delete;
  /// Whether the clock's run still waits.
  bool waiting();

  TempDir dir;
  std::atomic<pid_t> pid = 0;
  std::atomic<bool> said = false;
  std::future<RunResult> run;
};

}  // namespace vt::test
