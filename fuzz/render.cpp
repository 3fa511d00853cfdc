// Answer rendering fed arbitrary JSON lines: never a crash, the status always one of the two a
// tool call can end with, and the same pictures whether they were copied into the answer or
// left in the line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "answer.h"
#include "command_mode.h"
#include "fuzz_support.h"
#include "message_lines.h"
#include "rendering.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto answer = vt::parseMessage(line);
  auto listing = vt::toolListing("vt", answer);
  if (answer) {
    vt::Rendering rendering = vt::renderAnswer(*answer);
    if (rendering.status != 0 && rendering.status != 1) std::abort();
    // Pictures left in the line decode to what the copied texts decode to.
    auto inLine = vt::parseAnswer(line);
    if (!inLine) std::abort();
    if (vt::fuzz::describe(std::move(inLine), true) !=
        vt::fuzz::describe(vt::fuzz::wholeLine(line), false))
      std::abort();
  }
  if (!listing.starts_with("Usage: vt ")) std::abort();
  return 0;
}
