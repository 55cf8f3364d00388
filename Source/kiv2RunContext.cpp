// kiv2RunContext: the context of the run executing on a thread.
#include "kiv2RunContext.h"

#include "kiv2Errors.h"

// The one piece of per-thread state the library computations consult: set
// only by TRunContextScope, for the length of a run on this thread.
static thread_local TRunContext *Current = nullptr;

TRunContext *CurrentRunContext() noexcept { return Current; }

TRunContextScope::TRunContextScope(TRunContext *context) noexcept : Saved(Current) { Current = context; }

TRunContextScope::~TRunContextScope() { Current = Saved; }

void PollStop() {
  const TRunContext *context = Current;
  if (context && context->StopState && (context->StopState->load(std::memory_order_relaxed) & RunStopBit) != 0)
    throw EScriptError(StoppedMessage);
}

bool ChargeMemory(std::size_t bytes) {
  TRunContext *context = Current;
  if (!context) return false;
  const std::uint64_t held = context->MemoryHeld + bytes;
  if (context->MemoryBudget != 0 && held > context->MemoryBudget) throw EScriptError(MemoryLimitMessage);
  context->MemoryHeld = held;
  return true;
}

void RefundMemory(std::size_t bytes) noexcept {
  TRunContext *context = Current;
  if (!context) return;
  context->MemoryHeld = bytes < context->MemoryHeld ? context->MemoryHeld - bytes : 0;
}
