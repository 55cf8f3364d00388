// kiv2RunContext: what the engine's allocation points and long library
// computations learn of the run executing on the calling thread.
//
// A main program makes its context current on the thread that executes it,
// for as long as the run lasts (TRunContextScope); outside runs there is
// none and the functions below do nothing. Through the context
//   - long computations (case mapping of huge texts, copies, searches, dialog
//     waits) see a stop request between pieces of their work (PollStop), so
//     a stop takes effect without waiting for the next statement, and
//   - the places where a script can make memory without end (strings,
//     objects, exception objects, kept output) charge what they hold to the
//     run's memory meter and give it back when they free it.
// The context belongs to one run on one thread; only the stop word is shared
// with other threads (see TRunControl).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>

// The bit of a run's state word that requests the stop.
inline constexpr std::uint64_t RunStopBit = 1;
// The bit that sends every statement to a debugger.
inline constexpr std::uint64_t RunDebugBit = 2;

// Texts of the run-time errors raised through the context.
inline constexpr const char *StoppedMessage = "Script was stopped.";
inline constexpr const char *MemoryLimitMessage = "Memory limit exceeded";
inline constexpr const char *OutOfMemoryMessage = "Out of memory";
inline constexpr const char *StringTooLongMessage = "String length limit exceeded";

// The text a failure of library or host code is reported with: running out
// of memory has the engine's own words, not the library's.
inline const char *FailureText(const std::exception &e) noexcept {
  return dynamic_cast<const std::bad_alloc *>(&e) ? OutOfMemoryMessage : e.what();
}

struct TRunContext {
  const std::atomic<std::uint64_t> *StopState = nullptr;
  std::uint64_t MemoryBudget = 0;  // bytes; 0 for none
  std::uint64_t MemoryHeld = 0;    // bytes charged and not given back
};

// The context of the run executing on this thread; nullptr outside runs.
TRunContext *CurrentRunContext() noexcept;

// Makes a context current on this thread while it lives; the one it replaces
// (a run started from inside a run) comes back afterwards.
class TRunContextScope {
public:
  explicit TRunContextScope(TRunContext *context) noexcept;
  ~TRunContextScope();
  TRunContextScope(const TRunContextScope &) = delete;
  TRunContextScope &operator=(const TRunContextScope &) = delete;

private:
  TRunContext *Saved;
};

// Work on huge texts goes in pieces of this many bytes, with a look at the
// run's stop request after each, so that a stop is not held up by a function
// working through a gigabyte.
inline constexpr std::size_t PollPiece = std::size_t(256) << 10;

// Raises the stop of the run on this thread (EScriptError carrying
// StoppedMessage, which the call or statement under way reports at its
// place) when one was requested.
void PollStop();

// Counts `bytes` more held by the run on this thread; past its budget
// EScriptError carrying MemoryLimitMessage, with nothing counted. Returns
// whether anything was counted (false outside runs).
bool ChargeMemory(std::size_t bytes);
// Gives back what ChargeMemory counted.
void RefundMemory(std::size_t bytes) noexcept;
