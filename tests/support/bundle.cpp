#include "support/bundle.h"

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string_view>

namespace vt::test {

namespace fs = std::filesystem;

void placeApp(const fs::path& file, AppKind kind) {
  if (kind == AppKind::binary) {
    fs::copy_file(FAKE_APP, file);
    return;
  }
  // The unnamed stream closes at the end of this statement, so the script is complete before it is
  // made executable. $0 stays literal until the script runs, while the FAKE_APP path is pasted in
  // now.
  std::ofstream(file) << "#!/bin/sh\n"
                      << "printf %s \"$0\" >\"$FAKE_APP_RECORD.script\"\n"
                      << "exec '" << FAKE_APP << "'\n";
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

std::string makeBundle(const TempDir& dir, bool withApp, AppKind kind) {
  fs::path macos = fs::path(dir.path) / "Vantorel.app/Contents/MacOS";
  fs::create_directories(macos);
  fs::copy_file(vtExecutable(), macos / "vt");
  if (withApp) placeApp(macos / "Vantorel", kind);
  return (macos / "vt").string();
}

int processesNaming(const std::string& path) {
  // The empty heading in "args=" drops the header line, and ps's own command line does not contain
  // the path, so it is not counted.
  FILE* ps = ::popen("ps -A -o args=", "r");
  if (ps == nullptr) return -1;
  int count = 0;
  char line[8192];
  while (std::fgets(line, sizeof line, ps) != nullptr)
    count += std::string_view(line).find(path) != std::string_view::npos;
  return ::pclose(ps) == 0 ? count : -1;
}

bool appStarted(const TempDir& dir) {
  // Running first: one that ends between the two looks has written its record by then.
  return processesNaming(dir.path) != 0 || fs::exists(dir.file("record.start"));
}

std::string bundleWithScriptApp(const TempDir& dir, const std::string& body) {
  std::string vt = makeBundle(dir, false);
  fs::path app = fs::path(vt).parent_path() / "Vantorel";
  std::ofstream(app) << body;
  fs::permissions(app, fs::perms::owner_all);
  return vt;
}

std::string noAppAt(const std::string& path, std::string_view why) {
  return "No app of yours answered at " + path + std::string(why) +
         ".\nVantorel is not running and could not be opened.\n";
}

std::string outsideBundle(const std::string& bundle) {
  return "This vt cannot start Vantorel: it lies outside an app bundle (" + bundle +
         " is not named like Name.app). Start Vantorel, or set VT_MCP_SOCK to the socket of one "
         "that runs.\n";
}

WaitClock::WaitClock() {
  RunOptions options;
  options.executable = bundleWithScriptApp(dir, "#!/bin/sh\nexit 3\n");
  options.env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path, "VT_MCP_SOCK=" + dir.file("app.sock")};
  options.onStart = [this](pid_t started) { pid = started; };
  options.onStderr = [this](const std::string& err) {
    if (err.find('\n') != std::string::npos) said = true;
  };
  // std::async copies options, so the local may go. With a deferred launch, vt would not start and
  // wait_for would not report timeout.
  run = std::async(std::launch::async, runVt, options);
  waitUntil([this] { return said.load(); });
}

WaitClock::~WaitClock() {
  // A zero wait only polls. Once the run has ended, its pid may belong to another process, so the
  // kill is skipped.
  if (pid != 0 && run.wait_for(std::chrono::seconds(0)) == std::future_status::timeout)
    ::kill(pid, SIGKILL);
  run.wait();
}

bool WaitClock::waiting() {
  return said && run.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

}  // namespace vt::test
