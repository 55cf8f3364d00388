// kiv2Stack: the data stack of a main program, shared by all its procedures.
//
// The globals sit at the bottom; every call carves a frame out of the top.
// A variable of the current level lives at Data[BasePointer + address], one of
// an enclosing level L at Data[LevelBase(L) + address]. Parameters and the
// result cell have negative addresses (below the frame base), locals positive
// ones.
//
// Push may move the cell array: nobody keeps a reference to Data or to a cell
// across anything that can push.
#pragma once

#include <cstdint>
#include <vector>

#include "kiv2Variant.h"

class TStack {
public:
  // The growth step a program creates its stack with: deep recursion
  // reallocates only once every this many cells.
  static constexpr std::int32_t DefaultChunkSize = 4096;
  // Bytes per cell, the unit of the data-size limit.
  static constexpr std::int32_t CellSize = 16;
  // The data-size limit that stands for "no limit" (a limit of 0 is read as it).
  static constexpr std::int32_t UnlimitedDataSize = 2147483647;

  // maxDataSize in bytes, 0 for no limit; MaxSize becomes maxDataSize div 16.
  TStack(std::int32_t chunkSize, std::int32_t maxDataSize);
  TStack(const TStack &) = delete;
  TStack &operator=(const TStack &) = delete;

  // Releases every cell and sizes LevelBases for MaxLevel; done at the start
  // of every run.
  void Reset();

  // Reserves n cells on top. Beyond MaxSize: EScriptError "Maximal data size
  // exceeded (%d Variants)" and nothing changes.
  void Push(std::int32_t n) {
    const std::int64_t top = static_cast<std::int64_t>(StackPointer) + n;
    if (top <= Capacity) {
      StackPointer = static_cast<std::int32_t>(top);
      return;
    }
    Grow(top);
  }

  // Empties the top n cells (strings left in them are released at once) and
  // drops them.
  void Pop(std::int32_t n) {
    Variant *cells = Data.data();
    for (std::int32_t i = StackPointer - 1; i >= StackPointer - n; --i) cells[i].Clear();
    StackPointer -= n;
  }

  // Starts a frame at the top; returns the base to give back to CloseFrame.
  std::int32_t OpenFrame() {
    const std::int32_t saved = BasePointer;
    BasePointer = StackPointer;
    return saved;
  }

  // Drops the frame (its cells are not cleared) and restores the saved base.
  void CloseFrame(std::int32_t savedBase) {
    StackPointer = BasePointer;
    BasePointer = savedBase;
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

  std::int32_t BasePointer = 0;
  // One entry per level 0..MaxLevel (kept that long at all times).
  std::vector<std::int32_t> LevelBases;
  std::int32_t ChunkSize;
  std::int32_t MaxLevel = 1;
  std::int32_t MaxSize;
  std::int32_t Capacity = 0;
  std::int32_t StackPointer = 0;
  TData Data;

private:
  void Grow(std::int64_t top);
  [[noreturn]] static void AssertionFailure();
};
