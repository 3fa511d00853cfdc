// Answer rendering fed arbitrary JSON lines: never a crash, the status always one of the two a
// tool call can end with, and the same rendering whether the pictures were copied into the
// answer or left in the line.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "command_mode.h"
#include "message_lines.h"
#include "rendering.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto answer = vt::parseMessage(line);
  auto listing = vt::toolListing("vt", answer);
  if (answer) {
    vt::Rendering rendering = vt::renderAnswer(*answer);
    if (rendering.status != 0 && rendering.status != 1) std::abort();
    vt::PicturesInLine pictures;
    auto inLine = vt::parseMessage(line, &pictures);
    if (!inLine) std::abort();
    vt::Rendering fromLine = vt::renderAnswer(*inLine, &pictures);
    if (fromLine.status != rendering.status || fromLine.output.size() != rendering.output.size())
      std::abort();
    for (std::size_t i = 0; i < rendering.output.size(); ++i) {
      const auto &a = rendering.output[i], &b = fromLine.output[i];
      if (a.index() != b.index()) std::abort();
      if (const auto* text = std::get_if<std::string>(&a);
          text && *text != std::get<std::string>(b))
        std::abort();
      if (const auto* picture = std::get_if<vt::Picture>(&a);
          picture && picture->bytes != std::get<vt::Picture>(b).bytes)
        std::abort();
    }
  }
  if (!listing.starts_with("Usage: vt ")) std::abort();
  return 0;
}
