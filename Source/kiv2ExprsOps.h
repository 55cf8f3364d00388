// kiv2ExprsOps: unary and binary operators and comparisons.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiv2ExprsNode.h"

// Expression nodes that apply an operator to one operand node, or to a left and a right one. The
// two base classes hold the operands and share preparation and constant folding, a middle layer
// gives groups of operators a common CheckTypes, and the leaf classes supply the evaluation. Eval
// passes its value back through `out` and returns false while a script exception is in flight, so
// a caller tests the return before using the value.
class TUnaryOpExpr : public TExpr {
public:
  TUnaryOpExpr(TProgram *prog, TNodePlace pos, TExprPtr operand);
  void Prepare() override;
  TExprPtr Optimize() override;  // folds a constant operand

  TExprPtr Operand;
};

class TBinaryOpExpr : public TExpr {
public:
  TBinaryOpExpr(TProgram *prog, TNodePlace pos, TExprPtr left, TExprPtr right);
  // A derived operator that leaves this out still compiles and evaluates as an addition, so each
  // operator needs its own Eval.
  bool Eval(Variant &out) override;  // value-model addition
  void Prepare() override;
  TExprPtr Optimize() override;  // folds two constant operands
  void CheckTypes() override;    // the Integer/Float conversion rule

  TExprPtr Left;
  TExprPtr Right;
};

enum TComparison : std::uint8_t { cmpEqual = 0, cmpNotEqual, cmpLess, cmpLessEqual, cmpGreater, cmpGreaterEqual };

class TRelOpExpr : public TBinaryOpExpr {
public:
  TRelOpExpr(TProgram *prog, TNodePlace pos, TExprPtr left, TExprPtr right, TComparison comparison);
  bool Eval(Variant &out) override;
  // The outcome of the comparison is in `out`, not in the returned bool.
  bool EvalBool(bool &out) override;
  TExprPtr Specialize() override;
  void CheckTypes() override;

  TComparison Comparison;
};

// = and <> on records and static arrays: the whole values, cell by cell.
class TDataCompareExpr : public TRelOpExpr {
public:
  using TRelOpExpr::TRelOpExpr;
  bool EvalBool(bool &out) override;
  // Keeps TRelOpExpr's specialisation from being inherited by whole-value comparisons.
  TExprPtr Specialize() override { return nullptr; }
  void CheckTypes() override;
};

class TNumberOpExpr : public TBinaryOpExpr {
public:
  using TBinaryOpExpr::TBinaryOpExpr;
  void CheckTypes() override;
};

class TNumberBooleanOpExpr : public TBinaryOpExpr {
public:
  using TBinaryOpExpr::TBinaryOpExpr;
  void CheckTypes() override;

  // Declared here because the and, or and xor nodes share it; it starts out false.
  bool IsIntegerOp = false;
};

class TNumberStringOpExpr : public TBinaryOpExpr {
public:
  using TBinaryOpExpr::TBinaryOpExpr;
  void CheckTypes() override;
};

class TAddExpr : public TNumberStringOpExpr {
public:
  using TNumberStringOpExpr::TNumberStringOpExpr;
  bool Eval(Variant &out) override;
  // Operand shapes come from ClassifyOperand: in `a + 1`, with `a` in the running frame, they are
  // Var and Const, while in `(a + b) + 1` the left one is Node and is still evaluated by a call.
  TExprPtr Specialize() override;
};

class TSubExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  bool Eval(Variant &out) override;
  TExprPtr Specialize() override;
};

class TMultExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  bool Eval(Variant &out) override;
  TExprPtr Specialize() override;
};

class TDivideExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  bool Eval(Variant &out) override;
  TExprPtr Specialize() override;
};

class TDivExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  bool Eval(Variant &out) override;
  TExprPtr Specialize() override;
};

class TModExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  bool Eval(Variant &out) override;
  TExprPtr Specialize() override;
};

class TAndExpr : public TNumberBooleanOpExpr {
public:
  using TNumberBooleanOpExpr::TNumberBooleanOpExpr;
  bool Eval(Variant &out) override;
  bool EvalBool(bool &out) override;
};

class TOrExpr : public TNumberBooleanOpExpr {
public:
  using TNumberBooleanOpExpr::TNumberBooleanOpExpr;
  bool Eval(Variant &out) override;
  bool EvalBool(bool &out) override;
};

class TXorExpr : public TNumberBooleanOpExpr {
public:
  using TNumberBooleanOpExpr::TNumberBooleanOpExpr;
  // Unlike the and and or nodes, this one has no EvalBool of its own and uses the inherited one.
  bool Eval(Variant &out) override;
};

class TNegExpr : public TUnaryOpExpr {
public:
  using TUnaryOpExpr::TUnaryOpExpr;
  bool Eval(Variant &out) override;
  void CheckTypes() override;
};

class TNotExpr : public TUnaryOpExpr {
public:
  using TUnaryOpExpr::TUnaryOpExpr;
  bool Eval(Variant &out) override;
  void CheckTypes() override;
};

class TFloatExpr : public TUnaryOpExpr {
public:
  // The type is fixed at construction, so the class has no CheckTypes of its own.
  TFloatExpr(TProgram *prog, TNodePlace pos, TExprPtr operand);  // Typ := FloatType
  bool Eval(Variant &out) override;
  TRaw EvalRaw() override;
  TExprPtr Specialize() override;
};

class TDateTimeExpr : public TUnaryOpExpr {
public:
  TDateTimeExpr(TProgram *prog, TNodePlace pos, TExprPtr operand);  // Typ := DateTimeType
  // The only evaluation overridden here; EvalRaw and Specialize, which TFloatExpr replaces, stay
  // inherited.
  bool Eval(Variant &out) override;
};
