// kiv2NativeStack: the native stack a run uses. A run happens on the thread
// that calls Execute, whatever that thread's stack. When a deep script call
// finds the stack nearly used up, the run goes on on a fresh stack segment of
// the same thread (a stack switch, the way coroutine libraries do it) and
// comes back when that call returns; host functions, dialogs and debuggers
// still run on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Native stack a script call must leave free below it: the call's own
// evaluation, the host functions it runs and the unwinding of a stop all
// need room.
inline constexpr std::uintptr_t StackSafetyMargin = 512 * 1024;
// Size of one stack segment. Only the pages a run touches are committed; a
// segment holds some thousands of nested script calls.
inline constexpr std::size_t StackSegmentSize = std::size_t(16) << 20;

// The lowest address a script call may reach on the stack the current thread
// runs on: its own stack, or the segment it was switched to.
std::uintptr_t CurrentStackFloor();
// The lowest address of the stack the current thread runs on (0 when the
// system does not tell), for code that keeps a margin of its own.
std::uintptr_t CurrentStackLowest();

// Whether the current thread is nearer its floor than a call may go.
inline bool NativeStackLow(std::uintptr_t floor) {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < floor;
}

// The stack segments of one run, made when first needed and kept until the
// run ends (a recursion that goes up and down across a segment's edge reuses
// the segment).
class TStackSegments {
public:
  TStackSegments();
  ~TStackSegments();
  TStackSegments(const TStackSegments &) = delete;
  TStackSegments &operator=(const TStackSegments &) = delete;

  // Runs `body(arg)` on the next free segment of the current thread and
  // returns when it is done; what escapes `body` is raised again here. False
  // when no segment could be had (body did not run).
  bool Run(void (*body)(void *), void *arg);

  template <class F>
  bool Run(F &fn) {
    return Run([](void *p) { (*static_cast<F *>(p))(); }, &fn);
  }

  // Frees the segments not in use.
  void Release();

private:
  struct TSegment;
  std::vector<std::unique_ptr<TSegment>> Segments;
  std::size_t InUse = 0;
};
