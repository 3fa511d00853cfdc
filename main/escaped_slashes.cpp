#include "escaped_slashes.h"

#include <cstring>

namespace vt {

std::size_t unescapeSlashes(char* data, std::size_t to, std::size_t from, std::size_t end,
                            bool& escaping) {
  while (from < end) {
    if (escaping) {
      escaping = false;
      if (data[from] == '/')
        data[to - 1] = '/';  // over the backslash
      else
        data[to++] = data[from];
      ++from;
      continue;
    }
    const void* found = std::memchr(data + from, '\\', end - from);
    const std::size_t run =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1
                         : end;
    if (to != from) std::memmove(data + to, data + from, run - from);
    to += run - from;
    from = run;
    escaping = found != nullptr;
  }
  return to;
}

}  // namespace vt
