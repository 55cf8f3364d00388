// kiv2Stack: growth, limits and levels of the data stack.
#include "kiv2Stack.h"

#include <algorithm>
#include <stdexcept>

#include "kiv2Errors.h"

TStack::TStack(std::int32_t chunkSize, std::int32_t maxDataSize)
    : LevelBases(2, 0),  // levels 0..MaxLevel
      ChunkSize(chunkSize < 1 ? 1 : chunkSize),
      MaxSize((maxDataSize == 0 ? UnlimitedDataSize : maxDataSize) / CellSize) {}

void TStack::Reset() {
  TData().swap(Data);
  Capacity = 0;
  StackPointer = 0;
  BasePointer = 0;
  LevelBases.resize(static_cast<std::size_t>(MaxLevel) + 1, 0);
}

void TStack::Grow(std::int64_t top) {
  if (top > MaxSize) throw EScriptError(Format("Maximal data size exceeded (%d Variants)", MaxSize));
  std::int64_t capacity = static_cast<std::int64_t>(ChunkSize) * (top / ChunkSize + 1);
  if (capacity > MaxSize) capacity = MaxSize;
  // The allocation grows geometrically (never past the limit) so that deep
  // recursion does not copy the whole stack at every chunk; Capacity still
  // counts whole chunks.
  std::int64_t reserve = std::max<std::int64_t>(capacity, 2 * static_cast<std::int64_t>(Data.capacity()));
  if (reserve > MaxSize) reserve = MaxSize;
  Data.reserve(static_cast<std::size_t>(reserve));
  Data.resize(static_cast<std::size_t>(capacity));
  Capacity = static_cast<std::int32_t>(capacity);
  StackPointer = static_cast<std::int32_t>(top);
}

std::int32_t TStack::ReserveLevel(std::int32_t level) {
  if (MaxLevel < level + 1) {
    MaxLevel = level + 1;
    LevelBases.resize(static_cast<std::size_t>(MaxLevel) + 1, 0);
  }
  return level + 1;
}

void TStack::AssertionFailure() { throw std::logic_error("Assertion failure (kiv2Stack)"); }
