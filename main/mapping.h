// Memory mapped straight from the system: the page size, and in the test programs a ledger of
// what is held. A range unmapped twice, or never held, is a fault that no allocator check sees:
// the range may by then belong to another mapping, which would be torn away under its owner.
// vt itself ships without the ledger: its calls compile to nothing there.
#pragma once

#include <cstddef>

namespace vt {

/// The system's page size (4 KiB on most systems, 16 KiB on Apple silicon).
std::size_t pageSize();

/// `size` rounded up to a whole number of `unit`s (a power of two).
constexpr std::size_t roundUp(std::size_t size, std::size_t unit) {
  return (size + unit - 1) & ~(unit - 1);
}

#ifdef VT_MAP_LEDGER
/// Records that [`start`, `start` + `size`) has been mapped: ends the process with a message
/// when the range is not whole pages or overlaps one already held.
void ledgerHold(const void* start, std::size_t size);

/// Records that [`start`, `start` + `size`) is about to be unmapped: ends the process with a
/// message when the range is not whole pages or not all held.
void ledgerRelease(const void* start, std::size_t size);

/// The bytes the ledger holds.
std::size_t ledgerHeldBytes();
#else
// vt as it ships: the calls compile to nothing.
inline void ledgerHold(const void*, std::size_t) {}
inline void ledgerRelease(const void*, std::size_t) {}
#endif

}  // namespace vt
