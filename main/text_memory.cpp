#include "text_memory.h"

#include <boost/json/memory_resource.hpp>
#include <cstddef>
#include <new>

#include "platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define VT_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_LEAK_CHECKED 1
#endif
#endif
#ifdef VT_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace vt {

namespace {

// A fresh buffer of megabytes from the heap costs a page fault for every 4 KiB, and those faults,
// not the copy, dominate the reading of a picture: long texts are mapped on large pages instead.
// Boost.JSON asks for a memory_resource, so this one is a class.
class TextMemory final : public boost::container::pmr::memory_resource {
  static constexpr std::size_t longText = std::size_t{1} << 20;

  // Short values come from the heap, without the aligned calls where the plain ones align well
  // enough: those are slower and pull in code that no other part of a run touches.
  static constexpr bool plainlyAligned(std::size_t alignment) {
    return alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  }

  void* do_allocate(std::size_t size, std::size_t alignment) override {
    if (size < longText && plainlyAligned(alignment)) return ::operator new(size);
    if (size < longText) return ::operator new(size, std::align_val_t(alignment));
    char* buffer = mapBuffer(size, true);
    if (buffer == nullptr) throw std::bad_alloc();
#ifdef VT_LEAK_CHECKED
    // A long array holds pointers to the values in it: the leak checker must look inside, as it
    // does in the heap, or it takes those values for leaks at exit.
    __lsan_register_root_region(buffer, size);
#endif
    return buffer;
  }
  void do_deallocate(void* buffer, std::size_t size, std::size_t alignment) override {
    if (size < longText && plainlyAligned(alignment)) {
      ::operator delete(buffer);
      return;
    }
    if (size < longText) {
      ::operator delete(buffer, std::align_val_t(alignment));
      return;
    }
#ifdef VT_LEAK_CHECKED
    __lsan_unregister_root_region(buffer, size);
#endif
    unmapBuffer(static_cast<char*>(buffer), size, true);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

// One for the process, never destroyed: values that use it may live until the process ends.
boost::json::storage_ptr textMemory() {
  static auto* memory = new TextMemory;
  return boost::json::storage_ptr(memory);
}

}  // namespace vt
