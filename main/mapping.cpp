/*
 * Looks the page size up once per process.
 */
#include "mapping.h"

#include <unistd.h>

namespace vt {

std::size_t pageSize() {
  static const std::size_t size = [] {
    long reported = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 on failure.
    return reported > 0 ? static_cast<std::size_t>(reported) : std::size_t{4096};
  }();
  return size;
}

}  // namespace vt
