#include "command_mode.h"

#include <cstdlib>

namespace vt {

// Placeholder until command mode lands.
void runCommandMode(int, const std::vector<std::string>&, const std::string&) { std::exit(70); }

}  // namespace vt
