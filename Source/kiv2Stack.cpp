// kiv2Stack: the reservation, limits and levels of the data stack.
#include "kiv2Stack.h"

#include <sys/mman.h>

#include <stdexcept>

#include "kiv2Errors.h"

// Reservations smaller than this are not tried: a system that cannot give a
// stack this much address space cannot run scripts anyway.
static constexpr std::size_t MinReservedBytes = std::size_t(1) << 20;
// Reset gives the memory of a stack that grew beyond this many cells back to
// the system instead of keeping it for the next run.
static constexpr std::int32_t KeptCells = 65536;

TStack::TStack(std::int32_t maxDataSize)
    : LevelBases(2, 0),  // levels 0..MaxLevel
      MaxSize((maxDataSize <= 0 ? UnlimitedDataSize : maxDataSize) / CellSize) {
  // Address space for the whole limit, without memory behind it until it is
  // used: fresh pages read as zero, which is an empty cell.
  std::size_t bytes = static_cast<std::size_t>(MaxSize > 0 ? MaxSize : 1) * sizeof(Variant);
  for (;;) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) {
      Cells = static_cast<Variant *>(p);
      ReservedBytes = bytes;
      break;
    }
    if (bytes <= MinReservedBytes) throw std::bad_alloc();
    bytes /= 2;
  }
  const std::size_t cells = ReservedBytes / sizeof(Variant);
  Capacity = static_cast<std::int32_t>(cells < static_cast<std::size_t>(MaxSize) ? cells : MaxSize);
  Frame = Cells;
}

TStack::~TStack() {
  // Everything ever pushed: a cell above the top may still hold a value a
  // frame left there (closing a frame clears nothing).
  for (std::int32_t i = 0; i < HighWater; ++i) Cells[i].Clear();
  munmap(Cells, ReservedBytes);
}

void TStack::Reset() {
  for (std::int32_t i = 0; i < HighWater; ++i) Cells[i].Clear();
  if (HighWater > KeptCells) {
    // Every cell is empty again, which is what fresh pages hold.
    auto *start = reinterpret_cast<char *>(Cells + KeptCells);
    madvise(start, static_cast<std::size_t>(HighWater - KeptCells) * sizeof(Variant), MADV_DONTNEED);
  }
  HighWater = 0;
  StackPointer = 0;
  SetBase(0);
  LevelBases.resize(static_cast<std::size_t>(MaxLevel) + 1, 0);
}

std::string TStack::OverflowMessage() const { return Format("Maximal data size exceeded (%d Variants)", MaxSize); }

void TStack::Overflow() const { throw EScriptError(OverflowMessage()); }

std::int32_t TStack::ReserveLevel(std::int32_t level) {
  if (MaxLevel < level + 1) {
    MaxLevel = level + 1;
    LevelBases.resize(static_cast<std::size_t>(MaxLevel) + 1, 0);
  }
  return level + 1;
}

void TStack::AssertionFailure() { throw std::logic_error("Assertion failure (kiv2Stack)"); }
