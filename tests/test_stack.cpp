// The data stack: chunked growth, the data-size limit, clearing on pop,
// frames and level bases.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv2Errors.h"
#include "kiv2Stack.h"

TEST(Stack, Create) {
  TStack unlimited(4096, 0);
  EXPECT_EQ(unlimited.MaxSize, 134217727);
  EXPECT_EQ(unlimited.ChunkSize, 4096);
  EXPECT_EQ(unlimited.MaxLevel, 1);
  EXPECT_EQ(unlimited.Capacity, 0);
  EXPECT_EQ(unlimited.StackPointer, 0);
  EXPECT_EQ(unlimited.BasePointer, 0);
  EXPECT_TRUE(unlimited.Data.empty());
  EXPECT_EQ(TStack(4096, 2147483647).MaxSize, 134217727);
  EXPECT_EQ(TStack(4096, 1600).MaxSize, 100);
  EXPECT_EQ(TStack(4096, 1615).MaxSize, 100);
}

TEST(Stack, GrowsInWholeChunks) {
  struct TCase {
    std::vector<int> Pushes;
    int Capacity;
    int Top;
  };
  const std::vector<TCase> cases = {
      {{0}, 0, 0},         {{1}, 4096, 1},          {{4095}, 4096, 4095},      {{4096}, 8192, 4096},
      {{4095, 1}, 4096, 4096}, {{4096, 4096}, 8192, 8192}, {{4096, 4097}, 12288, 8193}, {{1, 0, 2}, 4096, 3},
  };
  for (const TCase &c : cases) {
    TStack stack(4096, 0);
    stack.Reset();
    for (int n : c.Pushes) stack.Push(n);
    EXPECT_EQ(stack.Capacity, c.Capacity);
    EXPECT_EQ(static_cast<int>(stack.Data.size()), c.Capacity);
    EXPECT_EQ(stack.StackPointer, c.Top);
  }
}

TEST(Stack, DataSizeLimit) {
  TStack stack(4096, 1600);
  stack.Reset();
  stack.Push(100);
  EXPECT_EQ(stack.Capacity, 100);  // the chunk is cut down to the limit
  try {
    stack.Push(1);
    FAIL() << "no error";
  } catch (const EScriptError &e) {
    EXPECT_EQ(std::string(e.what()), "Maximal data size exceeded (100 Variants)");
  }
  EXPECT_EQ(stack.StackPointer, 100);
  EXPECT_EQ(stack.Capacity, 100);
  stack.Pop(100);
  EXPECT_THROW(stack.Push(2147483647), EScriptError);  // no overflow of the new top
  EXPECT_EQ(stack.StackPointer, 0);

  TStack small(64, 1600);
  small.Reset();
  small.Push(70);
  EXPECT_EQ(small.Capacity, 100);
}

TEST(Stack, PopClearsCells) {
  TStack stack(4096, 0);
  stack.Reset();
  stack.Push(3);
  stack.Data[1] = Variant("text");
  stack.Data[2] = Variant(5);
  stack.Pop(0);
  EXPECT_EQ(stack.StackPointer, 3);
  EXPECT_EQ(stack.Data[1].RawString(), "text");
  stack.Pop(2);
  EXPECT_EQ(stack.StackPointer, 1);
  EXPECT_TRUE(stack.Data[1].IsEmpty());
  EXPECT_TRUE(stack.Data[2].IsEmpty());
  EXPECT_EQ(stack.Capacity, 4096);  // shrinking keeps the memory until Reset
  stack.Reset();
  EXPECT_EQ(stack.Capacity, 0);
  EXPECT_TRUE(stack.Data.empty());
}

TEST(Stack, Frames) {
  TStack stack(4096, 0);
  stack.Reset();
  stack.Push(5);
  const int outer = stack.OpenFrame();
  EXPECT_EQ(outer, 0);
  EXPECT_EQ(stack.BasePointer, 5);
  EXPECT_EQ(stack.FrameSize(), 0);
  stack.Push(3);
  EXPECT_EQ(stack.FrameSize(), 3);
  const int inner = stack.OpenFrame();
  EXPECT_EQ(inner, 5);
  stack.CloseFrame(inner);  // nothing pushed in between
  EXPECT_EQ(stack.StackPointer, 8);
  EXPECT_EQ(stack.BasePointer, 5);
  stack.Data[6] = Variant("kept");
  stack.CloseFrame(outer);
  EXPECT_EQ(stack.StackPointer, 5);
  EXPECT_EQ(stack.BasePointer, 0);
  EXPECT_EQ(stack.Data[6].RawString(), "kept");  // closing a frame clears nothing
}

TEST(Stack, Levels) {
  TStack stack(4096, 0);
  EXPECT_EQ(stack.ReserveLevel(1), 2);
  EXPECT_EQ(stack.MaxLevel, 2);
  EXPECT_EQ(stack.ReserveLevel(0), 1);
  EXPECT_EQ(stack.MaxLevel, 2);
  // Usable up to MaxLevel even before the next Reset.
  EXPECT_EQ(stack.ExchangeLevelBase(2, 11), 0);
  stack.Reset();
  ASSERT_EQ(stack.LevelBases.size(), 3u);
  EXPECT_EQ(stack.LevelBases[2], 11);  // Reset keeps existing entries
  EXPECT_EQ(stack.ExchangeLevelBase(0, 7), 0);
  EXPECT_EQ(stack.ExchangeLevelBase(0, 9), 7);
  EXPECT_EQ(stack.LevelBase(0), 9);
  EXPECT_EQ(stack.LevelBase(1), 0);

  const std::vector<std::function<void()>> misuse = {
      [&] { stack.LevelBase(2); },       // LevelBase needs level < MaxLevel
      [&] { stack.LevelBase(-1); },
      [&] { stack.ExchangeLevelBase(3, 0); },
      [&] { stack.ExchangeLevelBase(-1, 0); },
  };
  for (const auto &call : misuse) {
    try {
      call();
      ADD_FAILURE() << "no assertion failure";
    } catch (const std::logic_error &e) {
      EXPECT_EQ(std::string(e.what()), "Assertion failure (kiv2Stack)");
    }
  }
}
