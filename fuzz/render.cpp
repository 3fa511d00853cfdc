// Answer rendering fed arbitrary JSON lines: never a crash, and the status always one of the
// two a tool call can end with.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "command_mode.h"
#include "message_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto answer = vt::parseMessage(line);
  auto listing = vt::toolListing("vt", answer);
  if (answer) {
    vt::Rendering rendering = vt::renderAnswer(*answer);
    if (rendering.status != 0 && rendering.status != 1) std::abort();
  }
  if (!listing.starts_with("Usage: vt ")) std::abort();
  return 0;
}
