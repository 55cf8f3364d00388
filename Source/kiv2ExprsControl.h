// kiv2ExprsControl: statements that steer execution (if, case, the loops,
// break, continue, exit), exceptions and the increment node.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiv2ExprsCore.h"

// Statement nodes for branches, loops, jumps, exceptions and in-place increments, run through
// Execute, whose TFlow result tells the enclosing statement how the run goes on. Prepare readies
// the children and may swap a child for a specialised node, so code should reach children through
// their owning slots. A loop consumes Break, while Exit and Raise leave it; the try nodes take the
// exception in flight from the program and put it back if it must travel on.
class TIfExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  bool Flatten(TFlatBuilder &builder) override;
  void Prepare() override;
  TExprPtr Specialize() override;
  void CheckTypes() override;

  TExprPtr Condition;
  TExprPtr ElseBranch;
  TExprPtr ThenBranch;
};

class TCaseCondition {
public:
  explicit TCaseCondition(TExpr *caseValue) : CaseValue(caseValue) {}
  virtual ~TCaseCondition() = default;
  virtual void Prepare();
  // Whether the value matches (in `match`; the branch does not run); false
  // when a script exception is in flight.
  [[nodiscard]] virtual bool Matches(const Variant &value, bool &match) = 0;
  virtual void Optimize();
  virtual void CheckTypes(TSymbol *caseType) = 0;

  // Conditions of one label list share one branch: the first owns it, the
  // others point at the owner's branch through SharedBranch.
  bool OwnsBranch = false;
  TExprPtr OwnedBranch;
  // Points at the owner's slot, not its node, so a branch replaced by Prepare or Optimize is seen
  // by the sharers too.
  TExprPtr *SharedBranch = nullptr;
  TExpr *Branch() const { return OwnsBranch ? OwnedBranch.get() : (SharedBranch ? SharedBranch->get() : nullptr); }
  // Not owned; TCaseExpr::Optimize sets it again because optimising may replace the node.
  TExpr *CaseValue;
};

class TCompareCaseCondition : public TCaseCondition {
public:
  TCompareCaseCondition(TExpr *caseValue, TExprPtr compareValue);
  void Prepare() override;
  bool Matches(const Variant &value, bool &match) override;
  void Optimize() override;
  void CheckTypes(TSymbol *caseType) override;

  TExprPtr CompareValue;
};

class TRangeCaseCondition : public TCaseCondition {
public:
  TRangeCaseCondition(TExpr *caseValue, TExprPtr rangeFrom, TExprPtr rangeTo);
  void Prepare() override;
  // Both ends are inclusive, and a reversed range such as 5..3 matches nothing: 4 is below 5, and
  // 6 is above 3.
  bool Matches(const Variant &value, bool &match) override;
  void Optimize() override;
  void CheckTypes(TSymbol *caseType) override;

  TExprPtr RangeFrom;
  TExprPtr RangeTo;
};

class TCaseExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  void Prepare() override;
  // Turns all-integer constant labels into a table of condition indices. Labels 1 and 3..5 give
  // low 1 and entries 0, -1, 1, 1, 1, so 2 takes the else branch. A span above 4096 entries keeps
  // the label-by-label search.
  TExprPtr Specialize() override;
  TExprPtr Optimize() override;
  void CheckTypes() override;

  std::vector<std::unique_ptr<TCaseCondition>> Conditions;
  TExprPtr ElseBranch;
  TExprPtr CaseValue;
};

class TForExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  // Counts in its own integer, so a body that assigns the loop variable does not change the number
  // of turns. A full run from 1 to 3 leaves the variable at 4; a break skips that last update.
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Optimize() override;
  void CheckTypes() override;

  bool IsUpward = true;
  TExprPtr Body;
  TExprPtr FromValue;
  TExprPtr ToValue;
  TDataExprPtr LoopVariable;

private:
  // The loop variable's cell when it is a plain variable (set by Prepare):
  // each turn writes it in place instead of through the node.
  TOperand LoopCell;
  [[nodiscard]] bool SetLoopVariable(Variant value) {
    if (LoopCell.Shape == TShape::Var) {
      (*LoopCell.Base)[LoopCell.Addr] = std::move(value);
      return true;
    }
    return LoopVariable->Assign(value);
  }
};

class TLoopExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  void Prepare() override;
  TExprPtr Specialize() override;
  void CheckTypes() override;

  TExprPtr Condition;
  TExprPtr Body;
};

class TWhileExpr : public TLoopExpr {
public:
  using TLoopExpr::TLoopExpr;
  TFlow Execute() override;
};

class TRepeatExpr : public TLoopExpr {
public:
  using TLoopExpr::TLoopExpr;
  // The body runs before the first test, and a true condition ends the loop, the reverse of while.
  TFlow Execute() override;
};

class TBreakExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
};

class TExitExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
};

class TContinueExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
};

class TRaiseExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  void Prepare() override;
  void CheckTypes() override;

  TExprPtr ExceptionValue;
};

class TExceptionExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;

  TExprPtr TryBlock;
  TExprPtr HandlerBlock;
};

class TExceptDoExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  void Prepare() override;

  std::unique_ptr<TDataSymbol> Variable;
  TExprPtr DoBlock;
};

class TExceptExpr : public TExceptionExpr {
public:
  using TExceptionExpr::TExceptionExpr;
  // With no matching clause and no else, the exception is restored unreleased for an outer
  // handler.
  TFlow Execute() override;
  void Prepare() override;

  // Tried in order and the first accepting type wins, so a base class listed first hides its
  // descendants.
  std::vector<TNodePtr<TExceptDoExpr>> OnClauses;
  TExprPtr ElseBranch;
};

class TFinallyExpr : public TExceptionExpr {
public:
  using TExceptionExpr::TExceptionExpr;
  TFlow Execute() override;
  void Prepare() override;
};

class TIncrExpr : public TExpr {
public:
  // `pos` is the assignment's place, `sumPos` the place of the sum it replaces.
  TIncrExpr(TProgram *prog, TNodePlace pos, const TSourcePos &sumPos, TDataExprPtr target,
            TExprPtr increment);
  bool Eval(Variant &out) override;
  // Integers are added in 64 bits, so the sum itself cannot wrap at 32.
  TFlow Execute() override;
  void Prepare() override;

  TSourcePos SumPos;
  TDataExprPtr Target;
  TExprPtr Increment;
};
