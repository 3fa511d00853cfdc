// Command mode: one MCP exchange per run, the tool listing or one tool call.
#pragma once

#include <string>
#include <vector>

#include "descriptors.h"
#include "protocol.h"
#include "rendering.h"
#include "settings.h"
#include "words.h"

namespace vt {

/// Where pictures go when no save path is given.
std::string defaultPicturePath();

/// Runs command mode on the connected socket `fd` with the command-line words `cli` (at least
/// one), the program's own name `me` and the opt-in `settings`, waiting for no answer past
/// `deadline` (the run's own, from VT_TIMEOUT); ends the process with the run's exit status.
[[noreturn]] void runCommandMode(int fd, const std::vector<std::string>& cli, const std::string& me,
                                 const CommandSettings& settings = {},
                                 Deadline deadline = std::nullopt);

}  // namespace vt
