// Stack segments: a body runs on a segment and comes back with its result or
// its exception, and a segment given back leaves nothing behind for what the
// system maps at its addresses next.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "kiv2NativeStack.h"

#if defined(__SANITIZE_ADDRESS__)
#define KIV2_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV2_TEST_ASAN 1
#endif
#endif
#ifdef KIV2_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Deep enough that the frames of the way down lie well inside the segment.
[[noreturn]] void DownAndThrow(int n, std::uintptr_t &deepest) {
  volatile char buffer[256];
  buffer[0] = static_cast<char>(n);
  deepest = reinterpret_cast<std::uintptr_t>(&buffer[0]);
  if (n == 0) throw std::runtime_error("from the segment");
  DownAndThrow(n - 1, deepest);
}

}  // namespace

TEST(StackSegments, RunABodyAndPassItsExceptionOn) {
  TStackSegments segments;
  int value = 0;
  auto body = [&] { value = 42; };
  EXPECT_TRUE(segments.Run(body));
  EXPECT_EQ(value, 42);

  std::uintptr_t deepest = 0;
  auto failing = [&] { DownAndThrow(100, deepest); };
  EXPECT_THROW(segments.Run(failing), std::runtime_error);
  EXPECT_NE(deepest, 0u);
}

// The frames a segment's run leaves without returning (its entry's, those an
// exception went through) carry the sanitizer's red-zone marks. Once the
// segment is unmapped, the next mapping at its addresses (a data stack, a
// large block) must not inherit them, or its first use is reported as a
// stack overflow.
TEST(StackSegments, GivenBackWithoutMarks) {
#ifndef KIV2_TEST_ASAN
  GTEST_SKIP() << "only an AddressSanitizer build marks stack memory";
#else
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::uintptr_t low = 0;
  std::uintptr_t top = 0;
  {
    TStackSegments segments;
    std::uintptr_t deepest = 0;
    auto failing = [&] {
      top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
      DownAndThrow(100, deepest);
    };
    EXPECT_THROW(segments.Run(failing), std::runtime_error);
    low = deepest & ~(page - 1);
    segments.Release();
  }
  // The pages the run used, from its deepest frame up to the segment's end
  // (the entry's frame lies at its top), mapped anew one by one.
  std::uintptr_t end = low;
  while (end < top + (std::uintptr_t(1) << 20)) {
    void *p = mmap(reinterpret_cast<void *>(end), page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) break;
    if (p != reinterpret_cast<void *>(end)) {
      munmap(p, page);
      break;
    }
    end += page;
  }
  if (end <= top) GTEST_SKIP() << "the addresses were taken again";
  EXPECT_EQ(__asan_region_is_poisoned(reinterpret_cast<void *>(low), end - low), nullptr);
  munmap(reinterpret_cast<void *>(low), end - low);
#endif
}
