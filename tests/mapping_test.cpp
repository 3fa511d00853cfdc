#include "mapping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "platform.h"
#include "support/peer.h"

namespace vt {
namespace {

TEST(Mapping, PageSizeIsTheSystemsOwn) {
  EXPECT_EQ(pageSize(), static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  // The cross-architecture run names the page size it emulates, so that a run meant for 16 KiB
  // pages cannot pass on 4 KiB ones unnoticed.
  if (const char* expected = std::getenv("VT_TEST_PAGE_SIZE")) {
    EXPECT_EQ(pageSize(), std::strtoul(expected, nullptr, 10));
  }
}

// Every way of unmapping what is not held ends the run with a message: the range may by then
// belong to a mapping of someone else's.
TEST(Mapping, TheLedgerEndsTheRunOnAReleaseOfWhatIsNotHeld) {
  // An emulator cannot start the test again for a threadsafe death test (nothing here runs a
  // foreign program by itself): there the child is forked alone.
  GTEST_FLAG_SET(death_test_style, test::emulated() ? "fast" : "threadsafe");
  const std::size_t page = pageSize();
  struct Case {
    const char* name;
    std::function<void()> faulty;
    const char* message;
  };
  const Case cases[] = {
      {"the same buffer twice",
       [&] {
         char* buffer = mapBuffer(4 * page, false);
         unmapBuffer(buffer, 4 * page, false);
         unmapBuffer(buffer, 4 * page, false);
       },
       "release of a range not held"},
      {"its tail, then the whole of it",
       [&] {
         char* buffer = mapBuffer(4 * page, false);
         unmapBuffer(buffer + 2 * page, 2 * page, false);
         unmapBuffer(buffer, 4 * page, false);
       },
       "release of a range not all held"},
      {"past its end",
       [&] {
         char* buffer = mapBuffer(2 * page, false);
         unmapBuffer(buffer, 3 * page, false);
       },
       "release of a range not all held"},
      {"a slice that starts inside a page",
       [&] {
         char* buffer = mapBuffer(4 * page, false);
         unmapBuffer(buffer + page / 4, page, false);
       },
       "release not in whole pages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.faulty(), c.message);
  }
}

TEST(Mapping, PiecesOfABufferGoBackInAnyOrder) {
  const std::size_t page = pageSize(), before = ledgerHeldBytes();
  char* buffer = mapBuffer(6 * page, false);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(ledgerHeldBytes(), before + 6 * page);
  unmapBuffer(buffer + 2 * page, page, false);
  unmapBuffer(buffer, page, false);
  unmapBuffer(buffer + 5 * page, page, false);
  unmapBuffer(buffer + page, page, false);
  unmapBuffer(buffer + 3 * page, 2 * page, false);
  EXPECT_EQ(ledgerHeldBytes(), before);
  // A large buffer is held in whole large pages, and goes back as it came.
  char* large = mapBuffer(3 * page, true);
  ASSERT_NE(large, nullptr);
  EXPECT_GE(ledgerHeldBytes(), before + 3 * page);
  unmapBuffer(large, 3 * page, true);
  EXPECT_EQ(ledgerHeldBytes(), before);
}

}  // namespace
}  // namespace vt
