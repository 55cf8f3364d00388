// kiv2RunControl: the block a run shares with its watchdog and its debugger.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kiv2RunContext.h"

// The stop request of a main program: the only state the running thread
// shares with a watchdog. A watchdog holds the block through a shared_ptr, so
// it never touches the program itself, and it only stops the run it was
// started for: State holds the run generation (State >> GenerationShift,
// counted up by every run), the stop bit and the debugging bit; the watchdog
// sets the stop bit only while the generation is still its own. Every
// statement reads State once: any of the two low bits sends it the slow way.
// Lock, Wake and EndedGeneration only serve to wake a waiting watchdog when
// its run ends early. A debugger that holds the run at a statement says so
// through Pause and Resume: the time-out counts run time, so the watchdog
// adds the time the run spent paused to its deadline.
struct TRunControl {
  static constexpr std::uint64_t StopBit = RunStopBit;
  static constexpr std::uint64_t DebugBit = RunDebugBit;
  static constexpr int GenerationShift = 2;
  std::atomic<std::uint64_t> State{0};
  // A run a host asked to stop before it began (Stop(TRunToken)): the run of
  // that generation starts stopped.
  std::atomic<std::uint64_t> StopBeforeStart{0};
  // Cleared when the program is freed: accessors that outlive it say so.
  std::atomic<bool> ProgramAlive{true};
  std::mutex Lock;
  std::condition_variable Wake;
  std::uint64_t EndedGeneration = 0;  // guarded by Lock
  bool Paused = false;                                  // guarded by Lock
  std::chrono::steady_clock::time_point PausedSince;    // guarded by Lock
  std::chrono::steady_clock::duration PausedTotal{0};   // guarded by Lock

  void Pause() {
    std::lock_guard<std::mutex> lock(Lock);
    Paused = true;
    PausedSince = std::chrono::steady_clock::now();
  }
  void Resume() {
    {
      std::lock_guard<std::mutex> lock(Lock);
      if (!Paused) return;
      Paused = false;
      PausedTotal += std::chrono::steady_clock::now() - PausedSince;
    }
    Wake.notify_all();
  }
};
