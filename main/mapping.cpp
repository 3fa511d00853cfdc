#include "mapping.h"

#include <unistd.h>

namespace vt {

std::size_t pageSize() {
  static const std::size_t size = [] {
    long reported = ::sysconf(_SC_PAGESIZE);
    return reported > 0 ? static_cast<std::size_t>(reported) : std::size_t{4096};
  }();
  return size;
}

// What vt ships: no ledger. The test programs link one (tests/support/map_ledger.cpp) whose
// functions take the place of these.
__attribute__((weak)) void ledgerHold(const void*, std::size_t) {}
__attribute__((weak)) void ledgerRelease(const void*, std::size_t) {}
__attribute__((weak)) std::size_t ledgerHeldBytes() { return 0; }

}  // namespace vt
