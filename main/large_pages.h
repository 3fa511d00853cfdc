// Large pages for large buffers: a picture of megabytes then costs a few page faults instead of
// thousands.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace vt {

/// Asks for large pages for the buffer at `start`, about to be filled; nothing for a buffer
/// smaller than one large page, nor where the system has none.
inline void adviseLargePages(void* start, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t largePage = std::uintptr_t{2} << 20, page = 4096;
  if (size < largePage) return;
  auto from = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
  auto to = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

}  // namespace vt
