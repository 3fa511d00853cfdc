#include "escaped_slashes.h"

#include <cstring>

namespace vt {

std::string_view unescapeSlashes(char* data, std::size_t size, SlashState& state,
                                 bool& heldBackslash) {
  heldBackslash = false;
  std::size_t from = 0, to = 0;
  if (state.held && size > 0) {
    state.held = false;
    state.escaping = false;
    if (data[0] == '/') {
      from = to = 1;  // the held backslash is dropped
    } else {
      heldBackslash = true;
      state.escaping = true;  // it escapes the first byte
    }
  }
  while (from < size) {
    if (state.escaping) {
      state.escaping = false;
      if (data[from] == '/')
        data[to - 1] = '/';  // over the backslash
      else
        data[to++] = data[from];
      ++from;
      continue;
    }
    const void* found = std::memchr(data + from, '\\', size - from);
    std::size_t run = found != nullptr
                          ? static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1
                          : size;
    if (to != from) std::memmove(data + to, data + from, run - from);
    to += run - from;
    from = run;
    state.escaping = found != nullptr;
  }
  if (state.escaping && to > 0 && size > 0) {
    state.held = true;  // the next piece may start with "/"
    --to;
  }
  return std::string_view(data, to);
}

}  // namespace vt
