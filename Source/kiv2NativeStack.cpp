// kiv2NativeStack: stack floors and the switch to fresh stack segments.
#include "kiv2NativeStack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <exception>

// Whether a sanitizer instruments this build (gcc says it with a macro, clang
// with a feature test). Both must be told about every stack switch.
#if defined(__SANITIZE_ADDRESS__)
#define KIV2_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV2_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KIV2_ADDRESS_SANITIZER
#define KIV2_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
#define KIV2_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIV2_THREAD_SANITIZER 1
#endif
#endif
#ifndef KIV2_THREAD_SANITIZER
#define KIV2_THREAD_SANITIZER 0
#endif

#if KIV2_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
// AddressSanitizer cannot clean up after an exception thrown with more than
// 64 MiB of stack in use (it reports false errors then), so under it a run
// uses at most this much of a thread's own stack before it switches.
static constexpr std::uintptr_t SanitizerStackBudget = std::uintptr_t(56) << 20;
#endif
#if KIV2_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

// The floor of the stack the thread runs on now (0: not known yet). A switch
// to a segment sets it for the time the thread runs there.
static thread_local std::uintptr_t StackFloor = 0;

// The main thread's stack is mapped as it grows, and under a limit of the
// address space (ulimit -v) the growth can be refused: the thread then dies
// of a fault, not of a script error. There script calls take no more of that
// stack than has been mapped already and go on on segments, whose whole
// address space is had, or refused, when one is made.
static bool StackGrowthMayFail() {
  if (getpid() != gettid()) return false;  // a thread's stack is mapped whole when it starts
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

static std::uintptr_t ThreadOwnFloor() {
  if (StackGrowthMayFail()) return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  pthread_attr_t attr;
  void *low = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 1;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  auto floor = reinterpret_cast<std::uintptr_t>(low) + StackSafetyMargin;
#if KIV2_ADDRESS_SANITIZER
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here > SanitizerStackBudget && here - SanitizerStackBudget > floor) floor = here - SanitizerStackBudget;
#endif
  return floor > 1 ? floor : 1;
}

std::uintptr_t CurrentStackFloor() {
  if (StackFloor == 0) StackFloor = ThreadOwnFloor();
  return StackFloor;
}

std::uintptr_t CurrentStackLowest() {
  const std::uintptr_t floor = CurrentStackFloor();
  return floor > StackSafetyMargin ? floor - StackSafetyMargin : 0;
}

// One mapping: a guard page that faults on overflow, then the stack.
struct TStackSegments::TSegment {
  void *Mapping = nullptr;
  std::size_t MappingSize = 0;
  std::size_t Guard = 0;

  static std::unique_ptr<TSegment> Make() {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = StackSegmentSize + page;
    void *mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    if (mprotect(mapping, page, PROT_NONE) != 0) {
      munmap(mapping, size);
      return nullptr;
    }
    auto segment = std::make_unique<TSegment>();
    segment->Mapping = mapping;
    segment->MappingSize = size;
    segment->Guard = page;
    return segment;
  }
  ~TSegment() {
#if KIV2_ADDRESS_SANITIZER
    // Frames that never returned (the entry's, those an exception went
    // through) keep their red-zone marks; whatever is mapped here next must
    // not inherit them.
    __asan_unpoison_memory_region(Mapping, MappingSize);
#endif
    munmap(Mapping, MappingSize);
  }

  char *Low() const { return static_cast<char *>(Mapping) + Guard; }
  std::size_t Size() const { return MappingSize - Guard; }
};

namespace {

// One trip to a segment and back. Exceptions never cross the switch: what
// escapes the body is kept and raised again on the caller's side.
struct TSwitch {
  void (*Body)(void *) = nullptr;
  void *Arg = nullptr;
  std::exception_ptr Failure;
  ucontext_t Caller{};
  ucontext_t Callee{};
  const void *CallerBottom = nullptr;  // the caller's stack, for AddressSanitizer
  std::size_t CallerSize = 0;
  void *CallerFiber = nullptr;  // the caller's fiber, for ThreadSanitizer
};

// makecontext passes int arguments only: the TSwitch comes in two halves.
void SegmentEntry(unsigned high, unsigned low) {
  auto *sw = reinterpret_cast<TSwitch *>((std::uintptr_t(high) << 32) | std::uintptr_t(low));
#if KIV2_ADDRESS_SANITIZER
  __sanitizer_finish_switch_fiber(nullptr, &sw->CallerBottom, &sw->CallerSize);
#endif
  try {
    sw->Body(sw->Arg);
  } catch (...) {
    sw->Failure = std::current_exception();
  }
  // Back for good: this context is never resumed, the segment is free again.
#if KIV2_ADDRESS_SANITIZER
  __sanitizer_start_switch_fiber(nullptr, sw->CallerBottom, sw->CallerSize);
#endif
#if KIV2_THREAD_SANITIZER
  __tsan_switch_to_fiber(sw->CallerFiber, 0);
#endif
  setcontext(&sw->Caller);
}

}  // namespace

TStackSegments::TStackSegments() = default;
TStackSegments::~TStackSegments() = default;

bool TStackSegments::Run(void (*body)(void *), void *arg) {
  if (InUse == Segments.size()) {
    std::unique_ptr<TSegment> segment = TSegment::Make();
    if (!segment) return false;
    Segments.push_back(std::move(segment));
  }
  TSegment &segment = *Segments[InUse];

  TSwitch sw;
  sw.Body = body;
  sw.Arg = arg;
  if (getcontext(&sw.Callee) != 0) return false;
  sw.Callee.uc_stack.ss_sp = segment.Low();
  sw.Callee.uc_stack.ss_size = segment.Size();
  sw.Callee.uc_link = nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(&sw);
  makecontext(&sw.Callee, reinterpret_cast<void (*)()>(SegmentEntry), 2, unsigned(address >> 32),
              unsigned(address & 0xffffffffu));

  const std::uintptr_t callerFloor = CurrentStackFloor();
  StackFloor = reinterpret_cast<std::uintptr_t>(segment.Low()) + StackSafetyMargin;
  ++InUse;
#if KIV2_THREAD_SANITIZER
  sw.CallerFiber = __tsan_get_current_fiber();
  void *fiber = __tsan_create_fiber(0);
  __tsan_switch_to_fiber(fiber, 0);
#endif
#if KIV2_ADDRESS_SANITIZER
  void *fakeStack = nullptr;
  __sanitizer_start_switch_fiber(&fakeStack, segment.Low(), segment.Size());
#endif
  // swapcontext, written as getcontext and setcontext: AddressSanitizer warns
  // on stderr at the first swapcontext of a process, which hosts would see.
  volatile bool back = false;
  getcontext(&sw.Caller);
  if (!back) {
    back = true;
    setcontext(&sw.Callee);
  }
#if KIV2_ADDRESS_SANITIZER
  __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
#if KIV2_THREAD_SANITIZER
  __tsan_destroy_fiber(fiber);
#endif
  --InUse;
  StackFloor = callerFloor;
  if (sw.Failure) std::rethrow_exception(sw.Failure);
  return true;
}

void TStackSegments::Release() { Segments.resize(InUse); }
