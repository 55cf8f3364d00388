// kiv2ExprsOps: unary and binary operators, their type rules, constant
// folding, and the specialised forms a prepared tree uses.
//
// The arithmetic is the value model's (VarAdd, VarCompare, ...). Each operator
// rule (TOpAdd, ...) handles the common kinds inline (two integers, two
// floats) and hands every other combination, and every case that may fail, to
// the value model. The static type of an operand does not fix the kind in its
// cell (an Integer variable holds a Float after an overflow, a Variant holds
// anything), so every inline path tests the kinds first.
//
// The generic node of an operator evaluates both operand nodes and applies
// its rule. Once prepared, it gives way to a TFastBinaryExpr that reads
// variable and constant operands in place (kiv2ExprsShapes.h).
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <typeinfo>

#include "kiv2Exprs.h"
#include "kiv2ExprsControl.h"
#include "kiv2ExprsFlat.h"
#include "kiv2ExprsLimits.h"
#include "kiv2ExprsOps.h"
#include "kiv2ExprsShapes.h"

static constexpr const char *InvalidOperands = "Invalid Operands";

// A constant of `typ` at `pos` holding the value of `node` (folding).
static TExprPtr FoldedConstant(TExpr *node) {
  return TConstExpr::Make(node->Prog, node->Pos, node->Typ, node->Evaluate());
}

static bool IsConstant(const TExprPtr &node) { return dynamic_cast<TConstExpr *>(node.get()) != nullptr; }

// ---------------------------------------------------------------------------
// Operator rules. Apply puts `a op b` into `out`; `own` is the left value
// when it is the node's own temporary (a string may grow in place then).
// Compare gives the outcome of a comparison.

namespace {

// A finite float result; anything else goes the value model's way (which
// raises the fault).
inline bool Finite(double v, TRaw &r) {
  if (!std::isfinite(v)) return false;
  r = Variant::RawFloat(v);
  return true;
}

[[gnu::noinline]] void SlowAdd(const TExpr *node, const Variant &a, const Variant &b, Variant &out) {
  out = AtNode(node, [&] { return VarAdd(a, b); });
}

struct TOpAdd {
  static bool Int(std::int32_t a, std::int32_t b, TRaw &r) {
    r = Variant::RawInt64(static_cast<std::int64_t>(a) + b);
    return true;
  }
  static bool Float(double a, double b, TRaw &r) { return Finite(a + b, r); }
  [[gnu::always_inline]] static void Apply(const TExpr *node, const Variant &a, const Variant &b, Variant &out, Variant *own) {
    if (a.IsIntegerKind() && b.IsIntegerKind()) {
      out = Variant::FromInt64(static_cast<std::int64_t>(a.RawInt()) + b.RawInt());
      return;
    }
    if (a.IsFloat() && b.IsFloat()) {
      const double sum = a.RawDouble() + b.RawDouble();
      if (std::isfinite(sum)) {
        out = Variant(sum);
        return;
      }
    } else if (a.IsString() && b.IsString() && own) {
      // The left value is often a fresh intermediate result (a + b + c): it
      // grows in place then.
      own->AppendString(b.RawString());
      out = std::move(*own);
      return;
    }
    SlowAdd(node, a, b, out);
  }
};

template <Variant (*Slow)(const Variant &, const Variant &)>
[[gnu::noinline]] void SlowOp(const TExpr *node, const Variant &a, const Variant &b, Variant &out) {
  out = AtNode(node, [&] { return Slow(a, b); });
}

struct TOpSub {
  static bool Int(std::int32_t a, std::int32_t b, TRaw &r) {
    r = Variant::RawInt64(static_cast<std::int64_t>(a) - b);
    return true;
  }
  static bool Float(double a, double b, TRaw &r) { return Finite(a - b, r); }
  [[gnu::always_inline]] static void Apply(const TExpr *node, const Variant &a, const Variant &b, Variant &out, Variant *) {
    if (a.IsIntegerKind() && b.IsIntegerKind()) {
      out = Variant::FromInt64(static_cast<std::int64_t>(a.RawInt()) - b.RawInt());
      return;
    }
    if (a.IsFloat() && b.IsFloat()) {
      const double d = a.RawDouble() - b.RawDouble();
      if (std::isfinite(d)) {
        out = Variant(d);
        return;
      }
    }
    SlowOp<VarSub>(node, a, b, out);
  }
};

struct TOpMult {
  static bool Int(std::int32_t a, std::int32_t b, TRaw &r) {
    r = Variant::RawInt64(static_cast<std::int64_t>(a) * b);
    return true;
  }
  static bool Float(double a, double b, TRaw &r) { return Finite(a * b, r); }
  [[gnu::always_inline]] static void Apply(const TExpr *node, const Variant &a, const Variant &b, Variant &out, Variant *) {
    if (a.IsIntegerKind() && b.IsIntegerKind()) {
      out = Variant::FromInt64(static_cast<std::int64_t>(a.RawInt()) * b.RawInt());
      return;
    }
    if (a.IsFloat() && b.IsFloat()) {
      const double p = a.RawDouble() * b.RawDouble();
      if (std::isfinite(p)) {
        out = Variant(p);
        return;
      }
    }
    SlowOp<VarMul>(node, a, b, out);
  }
};

struct TOpDivide {
  static bool Int(std::int32_t a, std::int32_t b, TRaw &r) {
    if (b == 0) return false;
    r = Variant::RawFloat(static_cast<double>(a) / static_cast<double>(b));
    return true;
  }
  static bool Float(double a, double b, TRaw &r) { return b != 0.0 && Finite(a / b, r); }
  [[gnu::always_inline]] static void Apply(const TExpr *node, const Variant &a, const Variant &b, Variant &out, Variant *) {
    if (a.IsFloat() && b.IsFloat() && b.RawDouble() != 0.0) {
      const double q = a.RawDouble() / b.RawDouble();
      if (std::isfinite(q)) {
        out = Variant(q);
        return;
      }
    } else if (a.IsIntegerKind() && b.IsIntegerKind() && b.RawInt() != 0) {
      out = Variant(static_cast<double>(a.RawInt()) / static_cast<double>(b.RawInt()));
      return;
    }
    SlowOp<VarDiv>(node, a, b, out);
  }
};

struct TOpDiv {
  static bool Int(std::int32_t a, std::int32_t b, TRaw &r) {
    if (b == 0 || b == -1) return false;
    r = Variant::RawInt(a / b);
    return true;
  }
  static bool Float(double, double, TRaw &) { return false; }
  [[gnu::always_inline]] static void Apply(const TExpr *node, const Variant &a, const Variant &b, Variant &out, Variant *) {
    if (a.IsIntegerKind() && b.IsIntegerKind() && b.RawInt() != 0 && b.RawInt() != -1) {
      out = Variant(a.RawInt() / b.RawInt());
      return;
    }
    SlowOp<VarIntDiv>(node, a, b, out);
  }
};

struct TOpMod {
  static bool Int(std::int32_t a, std::int32_t b, TRaw &r) {
    if (b == 0 || b == -1) return false;
    r = Variant::RawInt(a % b);
    return true;
  }
  static bool Float(double, double, TRaw &) { return false; }
  [[gnu::always_inline]] static void Apply(const TExpr *node, const Variant &a, const Variant &b, Variant &out, Variant *) {
    if (a.IsIntegerKind() && b.IsIntegerKind() && b.RawInt() != 0 && b.RawInt() != -1) {
      out = Variant(a.RawInt() % b.RawInt());
      return;
    }
    SlowOp<VarMod>(node, a, b, out);
  }
};

// -1, 0 or 1; values without an order give 1 (unequal, "greater").
[[gnu::noinline]] int SlowCompare(const TExpr *node, const Variant &a, const Variant &b) {
  return AtNode(node, [&] { return VarCompare(a, b); });
}

[[gnu::always_inline]] inline int CompareValues(const TExpr *node, const Variant &a, const Variant &b) {
  if (a.IsIntegerKind() && b.IsIntegerKind()) {
    const std::int32_t x = a.RawInt(), y = b.RawInt();
    return (x > y) - (x < y);
  }
  if (a.IsFloat() && b.IsFloat()) {
    const double x = a.RawDouble(), y = b.RawDouble();
    return x < y ? -1 : (x == y ? 0 : 1);
  }
  return SlowCompare(node, a, b);
}

inline bool Holds(TComparison comparison, int c) {
  switch (comparison) {
    case cmpEqual: return c == 0;
    case cmpNotEqual: return c != 0;
    case cmpLess: return c < 0;
    case cmpLessEqual: return c <= 0;
    case cmpGreater: return c > 0;
    case cmpGreaterEqual: return c >= 0;
  }
  return false;
}

template <TComparison C>
struct TOpCompare {
  [[gnu::always_inline]] static bool Compare(const TExpr *node, const Variant &a, const Variant &b) {
    if (a.IsIntegerKind() && b.IsIntegerKind()) {
      const std::int32_t x = a.RawInt(), y = b.RawInt();
      switch (C) {
        case cmpEqual: return x == y;
        case cmpNotEqual: return x != y;
        case cmpLess: return x < y;
        case cmpLessEqual: return x <= y;
        case cmpGreater: return x > y;
        case cmpGreaterEqual: return x >= y;
      }
    }
    return Holds(C, CompareValues(node, a, b));
  }
};

// Both operands of a binary node, the left one evaluated completely before
// the right one; false when a script exception is in flight.
bool EvalOperands(TBinaryOpExpr *node, Variant &l, Variant &r) { return node->Left->Eval(l) && node->Right->Eval(r); }

template <class Op>
bool EvalArithmetic(TBinaryOpExpr *node, Variant &out) {
  Variant l, r;
  if (!EvalOperands(node, l, r)) return false;
  Op::Apply(node, l, r, out, &l);
  return true;
}

// The operands of a specialised binary node as TRaws: a Node operand is
// evaluated (its value is owned); a Var or Const operand is read in place
// (only peeked at), except that a variable on the left is copied when the
// right operand is a node, since a call there may change the variable.
template <TShape LS, TShape RS>
struct TRawOperands {
  static constexpr bool OwnA = LS == TShape::Node || (LS == TShape::Var && RS == TShape::Node);
  static constexpr bool OwnB = RS == TShape::Node;
  // False when a script exception is in flight (nothing is held then). The
  // operands go to the caller's locals: GCC keeps those in registers, where
  // members of an operand structure went through the stack.
  [[gnu::always_inline]] static bool Load(const TOperand &l, const TOperand &r, TRaw &A, TRaw &B) {
    if constexpr (LS == TShape::Node) {
      A = l.Node->EvalRaw();
      if (A.Kind == RawRaise) return false;
    } else if constexpr (LS == TShape::Var) {
      const Variant &cell = (*l.Base)[l.Addr];
      A = OwnA ? cell.CopyRaw() : cell.PeekRaw();
    } else {
      A = l.Cell->PeekRaw();
    }
    if constexpr (RS == TShape::Node) {
      // A held left value goes also when the right operand ends the run.
      try {
        B = r.Node->EvalRaw();
      } catch (...) {
        if constexpr (OwnA) Variant::FreeRaw(A);
        throw;
      }
      if (B.Kind == RawRaise) {
        if constexpr (OwnA) Variant::FreeRaw(A);
        return false;
      }
    } else if constexpr (RS == TShape::Var) {
      B = (*r.Base)[r.Addr].PeekRaw();
    } else {
      B = r.Cell->PeekRaw();
    }
    return true;
  }
  // Loaded operands as cells of their own, for the general rules.
  static Variant TakeA(TRaw a) { return Variant::FromRaw(OwnA ? a : Variant::ShareRaw(a)); }
  static Variant TakeB(TRaw b) { return Variant::FromRaw(OwnB ? b : Variant::ShareRaw(b)); }
};

constexpr std::uint64_t RawFloatKind = static_cast<std::uint64_t>(TVarKind::Float);

// The slow paths take the operands by value, in registers: an operand
// structure in memory would widen the frame of every node that inlines the
// fast path, and a call level of a recursion repeats that frame.
template <class Op, TShape LS, TShape RS>
[[gnu::noinline]] TRaw SlowArithmetic(const TExpr *node, TRaw rawA, TRaw rawB) {
  Variant a = TRawOperands<LS, RS>::TakeA(rawA);
  Variant b = TRawOperands<LS, RS>::TakeB(rawB);
  Variant out;
  Op::Apply(node, a, b, out, LS == TShape::Const ? nullptr : &a);
  return out.TakeRaw();
}

template <TShape LS, TShape RS>
[[gnu::noinline]] int SlowCompareRaw(const TExpr *node, TRaw rawA, TRaw rawB) {
  Variant a = TRawOperands<LS, RS>::TakeA(rawA);
  Variant b = TRawOperands<LS, RS>::TakeB(rawB);
  return CompareValues(node, a, b);
}

// An operator whose operands are read by shape; values pass in registers.
template <class Op, TShape LS, TShape RS>
class TFastArithmeticExpr final : public TBinaryOpExpr {
public:
  TFastArithmeticExpr(TBinaryOpExpr &from, const TOperand &l, const TOperand &r)
      : TBinaryOpExpr(from.Prog, from.Pos, std::move(from.Left), std::move(from.Right)), L(l), R(r) {
    Typ = from.Typ;
  }

  using TOp = Op;

  TExprPtr FuseAssignment(TAssignExpr &assign, const TOperand &target) override;

  TRaw EvalRaw() override { return Compute(); }
  // The operator's work, inlined also into the nodes that fuse it.
  [[gnu::always_inline]] TRaw Compute() {
    TRaw a, b;
    if (!TRawOperands<LS, RS>::Load(L, R, a, b)) return TRaw{RawRaise, 0};
    TRaw result;
    if (Variant::RawIsInteger(a) && Variant::RawIsInteger(b)) {
      if (Op::Int(Variant::RawIntOf(a), Variant::RawIntOf(b), result)) return result;
    } else if (a.Kind == RawFloatKind && b.Kind == RawFloatKind) {
      if (Op::Float(Variant::RawFloatOf(a), Variant::RawFloatOf(b), result)) return result;
    }
    return SlowArithmetic<Op, LS, RS>(this, a, b);
  }

  bool Eval(Variant &out) override {
    const TRaw raw = EvalRaw();
    if (raw.Kind == RawRaise) return false;
    out.AssignRaw(raw);
    return true;
  }

  TOperand L, R;
};

// An operator over a left operand of its own and a right operand of shape
// RS (of its own when a Node), for a flat form.
template <class Op, TShape RS>
TRaw CombineOwned(TExpr *node, TRaw a, TRaw b) {
  TRaw result;
  if (Variant::RawIsInteger(a) && Variant::RawIsInteger(b)) {
    if (Op::Int(Variant::RawIntOf(a), Variant::RawIntOf(b), result)) return result;
  } else if (a.Kind == RawFloatKind && b.Kind == RawFloatKind) {
    if (Op::Float(Variant::RawFloatOf(a), Variant::RawFloatOf(b), result)) return result;
  }
  return SlowArithmetic<Op, TShape::Node, RS>(node, a, b);
}

// The value of a fused operator stored into a variable.
template <class TArith>
[[gnu::always_inline]] inline TFlow ComputeInto(TArith *arith, const TOperand &target) {
  const TRaw value = arith->Compute();
  if (value.Kind == RawRaise) return TFlow::Raise;
  (*target.Base)[target.Addr].AssignRaw(value);
  return TFlow::Normal;
}

// `variable := a op b` in one node: the operator's work is inlined.
template <class TArith>
class TAssignComputedExpr final : public TAssignExpr {
public:
  TAssignComputedExpr(TAssignExpr &from, const TOperand &target)
      : TAssignExpr(from.Prog, from.Pos, std::move(from.Left), std::move(from.Right)),
        Target(target),
        Arith(static_cast<TArith *>(Right.get())) {}

  TFlow Execute() override {
    Step();
    return ComputeInto(Arith, Target);
  }

  bool Flatten(TFlatBuilder &builder) override {
    using Op = typename TArith::TOp;
    builder.Step(this);
    builder.Operand(Arith->L, 0);
    if (Arith->R.Shape == TShape::Node) {
      builder.Operand(Arith->R, 1);
      builder.Apply(Arith, &CombineOwned<Op, TShape::Node>, Target, nullptr);
    } else if (Arith->R.Shape == TShape::Var) {
      builder.Apply(Arith, &CombineOwned<Op, TShape::Var>, Target, &Arith->R);
    } else {
      builder.Apply(Arith, &CombineOwned<Op, TShape::Const>, Target, &Arith->R);
    }
    return true;
  }

  TOperand Target;
  TArith *Arith;
};

// `x := x + c` and `x := x - c`, the variable the target: two Integers change
// the cell in place; any other pair of values (a Float the variable holds
// after an overflow, a Variant) takes the operator's path.
template <class Op>
class TAssignStepExpr final : public TAssignExpr {
public:
  using TArith = TFastArithmeticExpr<Op, TShape::Var, TShape::Const>;
  TAssignStepExpr(TAssignExpr &from, const TOperand &target)
      : TAssignExpr(from.Prog, from.Pos, std::move(from.Left), std::move(from.Right)),
        Target(target),
        Arith(static_cast<TArith *>(Right.get())),
        By(Arith->R.Cell) {}

  TFlow Execute() override {
    Step();
    Variant &cell = (*Target.Base)[Target.Addr];
    const TRaw a = cell.PeekRaw(), b = By->PeekRaw();
    if (Variant::RawIsInteger(a) && Variant::RawIsInteger(b)) [[likely]] {
      TRaw result;
      Op::Int(Variant::RawIntOf(a), Variant::RawIntOf(b), result);
      cell.AssignRaw(result);
      return TFlow::Normal;
    }
    return ComputeInto(Arith, Target);
  }

  TOperand Target;
  TArith *Arith;
  const Variant *By;
};

template <class Op, TShape LS, TShape RS>
TExprPtr TFastArithmeticExpr<Op, LS, RS>::FuseAssignment(TAssignExpr &assign, const TOperand &target) {
  if constexpr ((std::is_same_v<Op, TOpAdd> || std::is_same_v<Op, TOpSub>) && LS == TShape::Var &&
                RS == TShape::Const) {
    if (L.Base == target.Base && L.Addr == target.Addr) return PlaceNode<TAssignStepExpr<Op>>(assign.Prog, assign, target);
  }
  return PlaceNode<TAssignComputedExpr<TFastArithmeticExpr<Op, LS, RS>>>(assign.Prog, assign, target);
}

template <TComparison C, TShape LS, TShape RS>
class TFastCompareExpr final : public TRelOpExpr {
public:
  TFastCompareExpr(TRelOpExpr &from, const TOperand &l, const TOperand &r)
      : TRelOpExpr(from.Prog, from.Pos, std::move(from.Left), std::move(from.Right), C), L(l), R(r) {}

  TExprPtr FuseCondition(TExpr &statement) override;

  bool EvalBool(bool &out) override { return Test(out); }
  // The comparison's work, inlined also into the statements that fuse it.
  [[gnu::always_inline]] bool Test(bool &out) {
    TRaw a, b;
    if (!TRawOperands<LS, RS>::Load(L, R, a, b)) return false;
    if (Variant::RawIsInteger(a) && Variant::RawIsInteger(b)) {
      const std::int32_t x = Variant::RawIntOf(a), y = Variant::RawIntOf(b);
      out = Holds(C, (x > y) - (x < y));
    } else if (a.Kind == RawFloatKind && b.Kind == RawFloatKind) {
      const double x = Variant::RawFloatOf(a), y = Variant::RawFloatOf(b);
      out = Holds(C, x < y ? -1 : (x == y ? 0 : 1));
    } else {
      out = Holds(C, SlowCompareRaw<LS, RS>(this, a, b));
    }
    return true;
  }

  TRaw EvalRaw() override {
    bool b;
    if (!EvalBool(b)) return TRaw{RawRaise, 0};
    return Variant::RawBool(b);
  }

  bool Eval(Variant &out) override {
    bool b;
    if (!EvalBool(b)) return false;
    out = Variant(b);
    return true;
  }

  TOperand L, R;
};

// if, while and repeat with a comparison as condition: the comparison's work
// is inlined. They do what TIfExpr, TWhileExpr and TRepeatExpr do.
template <class TCompare>
class TIfComparedExpr final : public TIfExpr {
public:
  explicit TIfComparedExpr(TIfExpr &from) : TIfExpr(from.Prog, from.Pos) {
    Condition = std::move(from.Condition);
    ThenBranch = std::move(from.ThenBranch);
    ElseBranch = std::move(from.ElseBranch);
    Compare = static_cast<TCompare *>(Condition.get());
  }
  TFlow Execute() override {
    Step();
    bool condition;
    if (!Compare->Test(condition)) return TFlow::Raise;
    TExpr *branch = condition ? ThenBranch.get() : ElseBranch.get();
    return branch ? RunStatement(*branch) : TFlow::Normal;
  }
  TCompare *Compare;
};

template <class TCompare>
class TWhileComparedExpr final : public TWhileExpr {
public:
  explicit TWhileComparedExpr(TLoopExpr &from) : TWhileExpr(from.Prog, from.Pos) {
    Condition = std::move(from.Condition);
    Body = std::move(from.Body);
    Compare = static_cast<TCompare *>(Condition.get());
  }
  TFlow Execute() override {
    for (;;) {
      bool condition;
      if (!Compare->Test(condition)) return TFlow::Raise;
      if (!condition) break;
      TFlow flow;
      if (!RunLoopTurn(*this, *Body, flow)) return flow;
    }
    return TFlow::Normal;
  }
  TCompare *Compare;
};

template <class TCompare>
class TRepeatComparedExpr final : public TRepeatExpr {
public:
  explicit TRepeatComparedExpr(TLoopExpr &from) : TRepeatExpr(from.Prog, from.Pos) {
    Condition = std::move(from.Condition);
    Body = std::move(from.Body);
    Compare = static_cast<TCompare *>(Condition.get());
  }
  TFlow Execute() override {
    for (;;) {
      TFlow flow;
      if (!RunLoopTurn(*this, *Body, flow)) return flow;
      bool condition;
      if (!Compare->Test(condition)) return TFlow::Raise;
      if (condition) break;
    }
    return TFlow::Normal;
  }
  TCompare *Compare;
};

template <TComparison C, TShape LS, TShape RS>
TExprPtr TFastCompareExpr<C, LS, RS>::FuseCondition(TExpr &statement) {
  using TSelf = TFastCompareExpr<C, LS, RS>;
  if (typeid(statement) == typeid(TIfExpr))
    return PlaceNode<TIfComparedExpr<TSelf>>(statement.Prog, static_cast<TIfExpr &>(statement));
  if (typeid(statement) == typeid(TWhileExpr))
    return PlaceNode<TWhileComparedExpr<TSelf>>(statement.Prog, static_cast<TLoopExpr &>(statement));
  if (typeid(statement) == typeid(TRepeatExpr))
    return PlaceNode<TRepeatComparedExpr<TSelf>>(statement.Prog, static_cast<TLoopExpr &>(statement));
  return nullptr;
}

template <class Op>
TExprPtr MakeFastArithmetic(TBinaryOpExpr &node) {
  const TOperand l = ClassifyOperand(node.Left.get());
  const TOperand r = ClassifyOperand(node.Right.get());
  return WithShape(l.Shape, [&]<TShape LS>() {
    return WithShape(r.Shape, [&]<TShape RS>() -> TExprPtr {
      return PlaceNode<TFastArithmeticExpr<Op, LS, RS>>(node.Prog, node, l, r);
    });
  });
}

template <TComparison C>
TExprPtr MakeFastCompare(TRelOpExpr &node) {
  const TOperand l = ClassifyOperand(node.Left.get());
  const TOperand r = ClassifyOperand(node.Right.get());
  return WithShape(l.Shape, [&]<TShape LS>() {
    return WithShape(r.Shape, [&]<TShape RS>() -> TExprPtr {
      return PlaceNode<TFastCompareExpr<C, LS, RS>>(node.Prog, node, l, r);
    });
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Unary and binary bases

TUnaryOpExpr::TUnaryOpExpr(TProgram *prog, TNodePlace pos, TExprPtr operand)
    : TExpr(prog, pos), Operand(std::move(operand)) {}

void TUnaryOpExpr::Prepare() { PrepareNode(Operand); }

TExprPtr TUnaryOpExpr::Optimize() {
  OptimizeNode(Operand);
  return IsConstant(Operand) ? FoldedConstant(this) : nullptr;
}

TBinaryOpExpr::TBinaryOpExpr(TProgram *prog, TNodePlace pos, TExprPtr left, TExprPtr right)
    : TExpr(prog, pos), Left(std::move(left)), Right(std::move(right)) {}

bool TBinaryOpExpr::Eval(Variant &out) { return EvalArithmetic<TOpAdd>(this, out); }

void TBinaryOpExpr::Prepare() {
  PrepareNode(Left);
  PrepareNode(Right);
}

TExprPtr TBinaryOpExpr::Optimize() {
  OptimizeNode(Left);
  OptimizeNode(Right);
  return IsConstant(Left) && IsConstant(Right) ? FoldedConstant(this) : nullptr;
}

// Integer mixed with Float: the Integer side is converted.
void TBinaryOpExpr::CheckTypes() {
  Left->CheckTypes();
  Right->CheckTypes();
  if (!Left->Typ || !Right->Typ) return;
  if (Left->Typ == Prog->IntegerType() && Right->Typ == Prog->FloatType())
    Left = MakeNode<TFloatExpr>(Prog, Pos, std::move(Left));
  else if (Left->Typ == Prog->FloatType() && Right->Typ == Prog->IntegerType())
    Right = MakeNode<TFloatExpr>(Prog, Pos, std::move(Right));
}

// ---------------------------------------------------------------------------
// Comparisons

TRelOpExpr::TRelOpExpr(TProgram *prog, TNodePlace pos, TExprPtr left, TExprPtr right, TComparison comparison)
    : TBinaryOpExpr(prog, pos, std::move(left), std::move(right)), Comparison(comparison) {
  Typ = prog->BooleanType();
}

void TRelOpExpr::CheckTypes() {
  TBinaryOpExpr::CheckTypes();
  if (!TypeAccepts(Left->Typ, Right->Typ)) Prog->Msgs->AddSyntaxStop(SourcePos(), InvalidOperands);
}

bool TRelOpExpr::EvalBool(bool &out) {
  Variant l, r;
  if (!EvalOperands(this, l, r)) return false;
  out = Holds(Comparison, CompareValues(this, l, r));
  return true;
}

bool TRelOpExpr::Eval(Variant &out) {
  bool b;
  if (!EvalBool(b)) return false;
  out = Variant(b);
  return true;
}

TExprPtr TRelOpExpr::Specialize() {
  switch (Comparison) {
    case cmpEqual: return MakeFastCompare<cmpEqual>(*this);
    case cmpNotEqual: return MakeFastCompare<cmpNotEqual>(*this);
    case cmpLess: return MakeFastCompare<cmpLess>(*this);
    case cmpLessEqual: return MakeFastCompare<cmpLessEqual>(*this);
    case cmpGreater: return MakeFastCompare<cmpGreater>(*this);
    case cmpGreaterEqual: return MakeFastCompare<cmpGreaterEqual>(*this);
  }
  return nullptr;
}

void TDataCompareExpr::CheckTypes() {
  TRelOpExpr::CheckTypes();
  if (!DataNode(Left.get()) || !DataNode(Right.get()))
    Prog->Msgs->AddSyntaxStop(SourcePos(), InvalidOperands);
}

bool TDataCompareExpr::EvalBool(bool &out) {
  const Variant *left = static_cast<TDataExpr *>(Left.get())->Ref();
  if (!left) return false;
  // The right operand may run code (a call) that changes the left one's
  // place: the left cells are copied first.
  const TData cells(left, left + Left->Typ->Size);
  const Variant *right = static_cast<TDataExpr *>(Right.get())->Ref();
  if (!right) return false;
  bool equal = true;
  for (std::size_t i = 0; i < cells.size() && equal; ++i) equal = CompareValues(this, cells[i], right[i]) == 0;
  out = equal == (Comparison == cmpEqual);
  return true;
}

// ---------------------------------------------------------------------------
// Type rules of the arithmetic and logic operators

void TNumberOpExpr::CheckTypes() {
  TBinaryOpExpr::CheckTypes();
  if (TypeAccepts(Left->Typ, Right->Typ) && (Left->Typ == Prog->IntegerType() || Left->Typ == Prog->FloatType()))
    Typ = Left->Typ;
  else
    Prog->Msgs->AddSyntaxStop(SourcePos(), InvalidOperands);
}

void TNumberStringOpExpr::CheckTypes() {
  TBinaryOpExpr::CheckTypes();
  if (!TypeAccepts(Left->Typ, Right->Typ)) Prog->Msgs->AddSyntaxStop(SourcePos(), "Incompatible operands");
  Typ = Left->Typ;
}

void TNumberBooleanOpExpr::CheckTypes() {
  TBinaryOpExpr::CheckTypes();
  if (Left->Typ && Left->Typ == Prog->IntegerType() && Right->Typ == Prog->IntegerType())
    IsIntegerOp = true;
  else if (Left->Typ && Left->Typ == Prog->BooleanType() && Right->Typ == Prog->BooleanType())
    IsIntegerOp = false;
  else
    Prog->Msgs->AddSyntaxStop(SourcePos(), InvalidOperands);
  Typ = Left->Typ;
}

// ---------------------------------------------------------------------------
// Arithmetic

bool TAddExpr::Eval(Variant &out) { return EvalArithmetic<TOpAdd>(this, out); }
TExprPtr TAddExpr::Specialize() { return MakeFastArithmetic<TOpAdd>(*this); }

bool TSubExpr::Eval(Variant &out) { return EvalArithmetic<TOpSub>(this, out); }
TExprPtr TSubExpr::Specialize() { return MakeFastArithmetic<TOpSub>(*this); }

bool TMultExpr::Eval(Variant &out) { return EvalArithmetic<TOpMult>(this, out); }
TExprPtr TMultExpr::Specialize() { return MakeFastArithmetic<TOpMult>(*this); }

bool TDivideExpr::Eval(Variant &out) { return EvalArithmetic<TOpDivide>(this, out); }
TExprPtr TDivideExpr::Specialize() { return MakeFastArithmetic<TOpDivide>(*this); }

bool TDivExpr::Eval(Variant &out) { return EvalArithmetic<TOpDiv>(this, out); }
TExprPtr TDivExpr::Specialize() { return MakeFastArithmetic<TOpDiv>(*this); }

bool TModExpr::Eval(Variant &out) { return EvalArithmetic<TOpMod>(this, out); }
TExprPtr TModExpr::Specialize() { return MakeFastArithmetic<TOpMod>(*this); }

// ---------------------------------------------------------------------------
// Logic: bitwise on integers, short-circuit on booleans (xor evaluates both)

// Both operands as integers (converted at this node).
static bool IntegerOperands(TBinaryOpExpr *node, std::int32_t &a, std::int32_t &b) {
  Variant l, r;
  if (!node->Left->Eval(l) || !node->Right->Eval(r)) return false;
  AtNode(node, [&] {
    a = ValueAsInteger(l);
    b = ValueAsInteger(r);
    return 0;
  });
  return true;
}

static bool BooleanOperand(TBinaryOpExpr *, TExpr *operand, bool &value) { return operand->EvalBool(value); }

bool TAndExpr::EvalBool(bool &out) {
  bool a;
  if (!BooleanOperand(this, Left.get(), a)) return false;
  if (!a) {
    out = false;
    return true;
  }
  return BooleanOperand(this, Right.get(), out);
}

bool TAndExpr::Eval(Variant &out) {
  if (IsIntegerOp) {
    std::int32_t a, b;
    if (!IntegerOperands(this, a, b)) return false;
    out = Variant(a & b);
    return true;
  }
  bool v;
  if (!EvalBool(v)) return false;
  out = Variant(v);
  return true;
}

bool TOrExpr::EvalBool(bool &out) {
  bool a;
  if (!BooleanOperand(this, Left.get(), a)) return false;
  if (a) {
    out = true;
    return true;
  }
  return BooleanOperand(this, Right.get(), out);
}

bool TOrExpr::Eval(Variant &out) {
  if (IsIntegerOp) {
    std::int32_t a, b;
    if (!IntegerOperands(this, a, b)) return false;
    out = Variant(a | b);
    return true;
  }
  bool v;
  if (!EvalBool(v)) return false;
  out = Variant(v);
  return true;
}

bool TXorExpr::Eval(Variant &out) {
  if (IsIntegerOp) {
    std::int32_t a, b;
    if (!IntegerOperands(this, a, b)) return false;
    out = Variant(a ^ b);
    return true;
  }
  bool x, y;
  if (!BooleanOperand(this, Left.get(), x) || !BooleanOperand(this, Right.get(), y)) return false;
  out = Variant(x != y);
  return true;
}

// ---------------------------------------------------------------------------
// Unary operators and conversions

bool TNegExpr::Eval(Variant &out) {
  Variant v;
  if (!Operand->Eval(v)) return false;
  if (v.IsIntegerKind() && v.RawInt() != INT32_MIN)
    out = Variant(-v.RawInt());
  else if (v.IsFloat())
    out = Variant(-v.RawDouble());
  else
    out = AtNode(this, [&] { return VarNeg(v); });
  return true;
}

void TNegExpr::CheckTypes() {
  Operand->CheckTypes();
  if (!Operand->Typ || (Operand->Typ != Prog->IntegerType() && Operand->Typ != Prog->FloatType()))
    Prog->Msgs->AddSyntaxStop(SourcePos(), "Numerical operand expected");
  Typ = Operand->Typ;
}

bool TNotExpr::Eval(Variant &out) {
  Variant v;
  if (!Operand->Eval(v)) return false;
  if (v.IsBoolean())
    out = Variant(!v.RawBool());
  else if (v.IsIntegerKind())
    out = Variant(~v.RawInt());
  else
    out = AtNode(this, [&] { return VarNot(v); });
  return true;
}

void TNotExpr::CheckTypes() {
  Operand->CheckTypes();
  if (!Operand->Typ || (Operand->Typ != Prog->BooleanType() && Operand->Typ != Prog->IntegerType()))
    Prog->Msgs->AddSyntaxStop(SourcePos(), "Boolean or integer operand expected");
  Typ = Operand->Typ;
}

TFloatExpr::TFloatExpr(TProgram *prog, TNodePlace pos, TExprPtr operand)
    : TUnaryOpExpr(prog, pos, std::move(operand)) {
  Typ = prog->FloatType();
}

namespace {

// An Integer variable read as a Float.
class TFloatOfVarExpr final : public TFloatExpr {
public:
  TFloatOfVarExpr(TFloatExpr &from, const TOperand &var) : TFloatExpr(from.Prog, from.Pos, std::move(from.Operand)), Var(var) {}
  TRaw EvalRaw() override {
    const Variant &cell = (*Var.Base)[Var.Addr];
    if (cell.IsIntegerKind()) return Variant::RawFloat(static_cast<double>(cell.RawInt()));
    if (cell.IsFloat()) return cell.PeekRaw();
    Variant out;
    if (!TFloatExpr::Eval(out)) return TRaw{RawRaise, 0};
    return out.TakeRaw();
  }
  bool Eval(Variant &out) override {
    out.AssignRaw(EvalRaw());
    return true;
  }
  TOperand Var;
};

}  // namespace

// The conversion of a constant is the constant converted (it cannot fail);
// that of a variable reads the variable in place.
TExprPtr TFloatExpr::Specialize() {
  if (typeid(*this) != typeid(TFloatExpr)) return nullptr;
  const TOperand operand = ClassifyOperand(Operand.get());
  if (operand.Shape == TShape::Const && operand.Cell->IsIntegerKind())
    return TConstExpr::Make(Prog, Pos, Typ, Variant(static_cast<double>(operand.Cell->RawInt())));
  if (operand.Shape == TShape::Var) return PlaceNode<TFloatOfVarExpr>(Prog, *this, operand);
  return nullptr;
}

TRaw TFloatExpr::EvalRaw() {
  const TRaw raw = Operand->EvalRaw();
  if (raw.Kind == RawRaise || raw.Kind == RawFloatKind) return raw;
  if (Variant::RawIsInteger(raw)) return Variant::RawFloat(static_cast<double>(Variant::RawIntOf(raw)));
  const Variant v = Variant::FromRaw(raw);
  return Variant::RawFloat(AtNode(this, [&] { return v.ToFloat(); }));
}

bool TFloatExpr::Eval(Variant &out) {
  Variant v;
  if (!Operand->Eval(v)) return false;
  if (v.IsFloat())
    out = std::move(v);
  else if (v.IsIntegerKind())
    out = Variant(static_cast<double>(v.RawInt()));
  else
    out = Variant(AtNode(this, [&] { return v.ToFloat(); }));
  return true;
}

TDateTimeExpr::TDateTimeExpr(TProgram *prog, TNodePlace pos, TExprPtr operand)
    : TUnaryOpExpr(prog, pos, std::move(operand)) {
  Typ = prog->DateTimeType();
}

bool TDateTimeExpr::Eval(Variant &out) {
  Variant v;
  if (!Operand->Eval(v)) return false;
  out = AtNode(this, [&] { return v.AsDate(); });
  return true;
}
