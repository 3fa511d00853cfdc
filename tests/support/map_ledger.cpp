// The ledger of mapped memory that every test program links: it takes the place of the empty
// one vt ships, and ends the run at once when a range is mapped twice, or unmapped twice or
// never held, instead of letting it tear a later mapping away from under its owner (a fault
// no allocator check sees: ASan does not watch munmap).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>

#include "mapping.h"

namespace vt {

namespace {

// Held ranges by start, each to its end; touching ranges stay apart, as the mappings did.
struct Ledger {
  std::mutex lock;
  std::map<std::uintptr_t, std::uintptr_t> held;
  std::size_t bytes = 0;
};

// Never destroyed: mappings may be given back by code that runs after static destructors.
Ledger& ledger() {
  static auto* the = new Ledger;
  return *the;
}

[[noreturn]] void fault(const char* what, std::uintptr_t start, std::size_t size) {
  char message[160];
  int n = std::snprintf(message, sizeof message, "map ledger: %s: %zu bytes at %#jx\n", what, size,
                        static_cast<std::uintmax_t>(start));
  if (n > 0) {
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, message, static_cast<std::size_t>(n));
  }
  std::abort();
}

void checkPages(const char* what, std::uintptr_t start, std::size_t size) {
  if (size == 0 || start % pageSize() != 0 || size % pageSize() != 0) fault(what, start, size);
}

}  // namespace

void ledgerHold(const void* start, std::size_t size) {
  const auto from = reinterpret_cast<std::uintptr_t>(start), to = from + size;
  checkPages("mapping not in whole pages", from, size);
  Ledger& l = ledger();
  std::lock_guard guard(l.lock);
  auto next = l.held.lower_bound(from);
  const bool overlapsNext = next != l.held.end() && next->first < to;
  const bool overlapsPrevious = next != l.held.begin() && std::prev(next)->second > from;
  if (overlapsNext || overlapsPrevious) fault("mapping over a range already held", from, size);
  l.held.emplace(from, to);
  l.bytes += size;
}

void ledgerRelease(const void* start, std::size_t size) {
  const auto from = reinterpret_cast<std::uintptr_t>(start), to = from + size;
  checkPages("release not in whole pages", from, size);
  Ledger& l = ledger();
  std::lock_guard guard(l.lock);
  // The range must lie in held ranges without a gap; it may span mappings that touch.
  auto first = l.held.upper_bound(from);
  if (first == l.held.begin() || std::prev(first)->second <= from)
    fault("release of a range not held", from, size);
  first = std::prev(first);
  auto last = first;
  while (last->second < to) {
    auto next = std::next(last);
    if (next == l.held.end() || next->first != last->second)
      fault("release of a range not all held", from, size);
    last = next;
  }
  // Keep what lies before and after the range.
  const std::uintptr_t before = first->first, after = last->second;
  l.held.erase(first, std::next(last));
  if (before < from) l.held.emplace(before, from);
  if (to < after) l.held.emplace(to, after);
  l.bytes -= size;
}

std::size_t ledgerHeldBytes() {
  Ledger& l = ledger();
  std::lock_guard guard(l.lock);
  return l.bytes;
}

}  // namespace vt
