// vt: the command-line client of the Vantorel app. Start-up runs in a fixed order: find the
// app's socket, connect (starting the app when it does not answer), then read the command line
// and hand over to relay mode or command mode. No mode returns here.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_mode.h"
#include "connection.h"
#include "descriptors.h"
#include "json.h"
#include "output.h"
#include "paths.h"
#include "platform.h"
#include "relay.h"

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard stream must never turn out to be the socket or
  // a picture file, which our output or messages would then be written into.
  vt::openClosedStandardDescriptors();
  const char* argv0 = argc > 0 ? argv[0] : nullptr;

  const std::string directory = vt::appDirectory();
  const std::string path = vt::socketPath(std::getenv("VT_MCP_SOCK"), directory);
  std::optional<int> fd = vt::connectToApp(path);
  if (!fd) {
    fd = vt::launchAndWait(path, vt::bundlePath(vt::ownExecutablePath(), argv0));
    if (!fd) vt::exitWithMessage("Vantorel is not running and could not be opened.\n", 1);
  }

  // From here on a closed peer makes writes fail instead of killing us.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> cli;
  for (int i = 1; i < argc; ++i) cli.push_back(vt::validUtf8(argv[i]));
  if (cli.empty() && ::isatty(STDIN_FILENO) == 1) cli = {"help"};

  std::string me = argv0 != nullptr ? vt::validUtf8(vt::lastPathComponent(argv0)) : "";
  if (me.empty()) me = "vt";

  if (cli.empty()) vt::runRelay(*fd);
  vt::runCommandMode(*fd, cli, me);
}
