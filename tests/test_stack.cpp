// The data stack: cells that stay in place, the data-size limit, clearing
// on pop, frames and level bases.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv2Errors.h"
#include "kiv2Stack.h"

TEST(Stack, Create) {
  TStack unlimited(0);
  EXPECT_EQ(unlimited.MaxSize, 134217727);
  EXPECT_EQ(unlimited.MaxLevel, 1);
  EXPECT_EQ(unlimited.StackPointer, 0);
  EXPECT_EQ(unlimited.BasePointer, 0);
  EXPECT_EQ(unlimited.Frame, unlimited.Cells);
  EXPECT_EQ(TStack(2147483647).MaxSize, 134217727);
  EXPECT_EQ(TStack(1600).MaxSize, 100);
  EXPECT_EQ(TStack(1615).MaxSize, 100);
  EXPECT_EQ(TStack(1600).Capacity, 100);
}

// Cells never move: a cell in use keeps its address whatever is pushed after
// it, and every pushed cell starts empty.
TEST(Stack, CellsStayInPlace) {
  TStack stack(0);
  stack.Reset();
  stack.Push(1);
  Variant *first = &stack[0];
  *first = Variant("kept");
  stack.Push(1 << 20);
  EXPECT_EQ(&stack[0], first);
  EXPECT_EQ(stack[0].RawString(), "kept");
  EXPECT_TRUE(stack[1 << 19].IsEmpty());
  EXPECT_TRUE(stack[1 << 20].IsEmpty());
  stack.Pop(1 << 20);
  stack.Reset();  // gives the deep part back and leaves everything empty
  EXPECT_TRUE(stack[0].IsEmpty());
  stack.Push(2);
  EXPECT_TRUE(stack[1].IsEmpty());
}

TEST(Stack, DataSizeLimit) {
  TStack stack(1600);
  stack.Reset();
  stack.Push(100);
  EXPECT_FALSE(stack.Fits(1));
  try {
    stack.Push(1);
    FAIL() << "no error";
  } catch (const EScriptError &e) {
    EXPECT_EQ(std::string(e.what()), "Maximal data size exceeded (100 Variants)");
  }
  EXPECT_EQ(stack.StackPointer, 100);
  stack.Pop(100);
  EXPECT_THROW(stack.Push(2147483647), EScriptError);  // no overflow of the new top
  EXPECT_EQ(stack.StackPointer, 0);
}

TEST(Stack, PopClearsCells) {
  TStack stack(0);
  stack.Reset();
  stack.Push(3);
  stack[1] = Variant("text");
  stack[2] = Variant(5);
  stack.Pop(0);
  EXPECT_EQ(stack.StackPointer, 3);
  EXPECT_EQ(stack[1].RawString(), "text");
  stack.Pop(2);
  EXPECT_EQ(stack.StackPointer, 1);
  EXPECT_TRUE(stack[1].IsEmpty());
  EXPECT_TRUE(stack[2].IsEmpty());
}

TEST(Stack, Frames) {
  TStack stack(0);
  stack.Reset();
  stack.Push(5);
  const int outer = stack.OpenFrame();
  EXPECT_EQ(outer, 0);
  EXPECT_EQ(stack.BasePointer, 5);
  EXPECT_EQ(stack.Frame, stack.Cells + 5);
  EXPECT_EQ(stack.FrameSize(), 0);
  stack.Push(3);
  EXPECT_EQ(stack.FrameSize(), 3);
  const int inner = stack.OpenFrame();
  EXPECT_EQ(inner, 5);
  stack.CloseFrame(inner);  // nothing pushed in between
  EXPECT_EQ(stack.StackPointer, 8);
  EXPECT_EQ(stack.BasePointer, 5);
  stack[6] = Variant("kept");
  stack.CloseFrame(outer);
  EXPECT_EQ(stack.StackPointer, 5);
  EXPECT_EQ(stack.BasePointer, 0);
  EXPECT_EQ(stack[6].RawString(), "kept");  // closing a frame clears nothing
}

TEST(Stack, Levels) {
  TStack stack(0);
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
