#include "budgeted_json.h"

#include <boost/json/memory_resource.hpp>
#include <new>

#include "json_reader.h"

namespace vt {

namespace {

// The memory of one budgeted reading: past the budget it refuses with bad_alloc, which ends the
// reading as any memory refused does, and says so in `refused`.
struct BudgetMemory final : boost::container::pmr::memory_resource {
  explicit BudgetMemory(std::size_t budget) : left(budget) {}
  std::size_t left;
  bool refused = false;

  void* do_allocate(std::size_t size, std::size_t alignment) override {
    if (size > left) {
      refused = true;
      throw std::bad_alloc();
    }
    // Boost.JSON asks for no more than the heap's own alignment, and gives a key back with
    // another alignment than it asked it with: the plain calls serve both.
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) throw std::bad_alloc();
    void* block = ::operator new(size);
    left -= size;
    return block;
  }
  void do_deallocate(void* block, std::size_t size, std::size_t) override {
    ::operator delete(block);
    left += size;
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

// The values are copied out of the budget's memory, which ends here, into the heap.
BudgetedJson parseJsonWithin(std::string_view text, std::size_t budget) {
  BudgetMemory memory(budget);
  std::optional<boost::json::value> read;
  try {
    read = parseJson(text, boost::json::storage_ptr(&memory));
    if (read) return {boost::json::value(std::move(*read), boost::json::storage_ptr()), false};
  } catch (const std::bad_alloc&) {
  }
  return {std::nullopt, memory.refused};
}

}  // namespace vt
