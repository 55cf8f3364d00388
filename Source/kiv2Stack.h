// kiv2Stack: the data stack of a main program, shared by all its procedures.
//
// The globals sit at the bottom; every call carves a frame out of the top.
// A variable of the current level lives at Cells[BasePointer + address], one
// of an enclosing level L at Cells[LevelBase(L) + address]. Parameters and the
// result cell have negative addresses (below the frame base), locals positive
// ones.
//
// The cells are reserved once, for the whole data-size limit, and never move:
// the reservation is address space only, and memory is taken as the stack
// first reaches it. So a pointer to a cell stays valid for as long as the cell
// is in use, whatever is pushed meanwhile. Cells at and above StackPointer are
// always empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv2Variant.h"

class TStack {
public:
  // Bytes per cell, the unit of the data-size limit.
  static constexpr std::int32_t CellSize = 16;
  // The data-size limit that stands for "no limit" (a limit of 0 is read as it).
  static constexpr std::int32_t UnlimitedDataSize = 2147483647;

  // maxDataSize in bytes, 0 for no limit; MaxSize becomes maxDataSize div 16.
  explicit TStack(std::int32_t maxDataSize);
  ~TStack();
  TStack(const TStack &) = delete;
  TStack &operator=(const TStack &) = delete;

  // Releases every cell, gives the memory of a deep stack back, and sizes
  // LevelBases for MaxLevel; done at the start of every run.
  void Reset();

  // Reserves n empty cells on top. Beyond MaxSize: EScriptError "Maximal data
  // size exceeded (%d Variants)" and nothing changes.
  void Push(std::int32_t n) {
    const std::int64_t top = static_cast<std::int64_t>(StackPointer) + n;
    if (top > Capacity) Overflow();
    StackPointer = static_cast<std::int32_t>(top);
    if (StackPointer > HighWater) HighWater = StackPointer;
  }

  // Whether n more cells fit.
  bool Fits(std::int32_t n) const { return static_cast<std::int64_t>(StackPointer) + n <= Capacity; }

  // Empties the top n cells (strings left in them are released at once) and
  // drops them.
  void Pop(std::int32_t n) { PopTo(StackPointer - n); }
  // Pop down to the given top.
  void PopTo(std::int32_t top) {
    Variant *const end = Cells + top;
    for (Variant *cell = Cells + StackPointer; cell != end;) (--cell)->Clear();
    StackPointer = top;
  }

  // Starts a frame at the top; returns the base to give back to CloseFrame.
  std::int32_t OpenFrame() {
    const std::int32_t saved = BasePointer;
    SetBase(StackPointer);
    return saved;
  }

  // Drops the frame (its cells are not cleared) and restores the saved base.
  void CloseFrame(std::int32_t savedBase) {
    StackPointer = BasePointer;
    SetBase(savedBase);
  }

  void SetBase(std::int32_t base) {
    BasePointer = base;
    Frame = Cells + base;
  }

  // The frame base last recorded for a level, 0 <= level < MaxLevel.
  std::int32_t LevelBase(std::int32_t level) const {
    if (level < 0 || level >= MaxLevel) AssertionFailure();
    return LevelBases[static_cast<std::size_t>(level)];
  }

  // Records base for a level (0 <= level <= MaxLevel) and returns the previous one.
  std::int32_t ExchangeLevelBase(std::int32_t level, std::int32_t base) {
    if (level < 0 || level > MaxLevel) AssertionFailure();
    std::int32_t &slot = LevelBases[static_cast<std::size_t>(level)];
    const std::int32_t previous = slot;
    slot = base;
    return previous;
  }

  std::int32_t FrameSize() const { return StackPointer - BasePointer; }

  // The level of a function declared at the given level (level + 1); MaxLevel
  // grows to it.
  std::int32_t ReserveLevel(std::int32_t level);

  // The cell at an absolute index.
  Variant &operator[](std::int32_t index) { return Cells[index]; }

  std::int32_t BasePointer = 0;
  // One entry per level 0..MaxLevel (kept that long at all times).
  std::vector<std::int32_t> LevelBases;
  std::int32_t MaxLevel = 1;
  // The limit in cells (the data-size limit).
  std::int32_t MaxSize;
  // Cells reserved: MaxSize, or less when the system grants less address space.
  std::int32_t Capacity = 0;
  std::int32_t StackPointer = 0;
  // The highest StackPointer since the last Reset.
  std::int32_t HighWater = 0;
  Variant *Cells = nullptr;
  // Cells + BasePointer: the current frame.
  Variant *Frame = nullptr;

  // "Maximal data size exceeded (%d Variants)" for this stack's limit.
  std::string OverflowMessage() const;

private:
  [[noreturn]] void Overflow() const;
  [[noreturn]] static void AssertionFailure();
  std::size_t ReservedBytes = 0;
};
