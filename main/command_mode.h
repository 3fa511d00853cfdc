// Command mode: one MCP exchange per run, the tool listing or one tool call.
#pragma once

#include <string>
#include <vector>

namespace vt {

/// Runs command mode on the connected socket `fd` with the command-line words `cli` (at least
/// one) and the program's own name `me`; ends the process with the run's exit status.
[[noreturn]] void runCommandMode(int fd, const std::vector<std::string>& cli, const std::string& me);

}  // namespace vt
