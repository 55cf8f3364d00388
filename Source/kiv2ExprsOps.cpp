// kiv2ExprsOps: unary and binary operators, their type rules and constant
// folding.
//
// The arithmetic is the value model's (VarAdd, VarCompare, ...). Each operator
// handles the common kinds inline (two integers, two floats) and hands every
// other combination, and every case that may fail, to the value model. The
// static type of an operand does not fix the kind in its cell (an Integer
// variable may hold a Float after `/`, or be empty), so every inline path
// tests the kinds first.
#include <cmath>
#include <cstdint>
#include <typeinfo>

#include "kiv2Exprs.h"

static constexpr const char *InvalidOperands = "Invalid Operands";

// A constant of `typ` at `pos` holding the value of `node` (folding).
static TExprPtr FoldedConstant(TExpr *node) {
  return std::make_unique<TConstExpr>(node->Prog, node->Pos, node->Typ, node->Evaluate());
}

static bool IsConstant(const TExprPtr &node) { return dynamic_cast<TConstExpr *>(node.get()) != nullptr; }

// ---------------------------------------------------------------------------
// Unary and binary bases

TUnaryOpExpr::TUnaryOpExpr(TProgram *prog, const TSourcePos &pos, TExprPtr operand)
    : TExpr(prog, pos), Operand(std::move(operand)) {}

void TUnaryOpExpr::Prepare() { Operand->Prepare(); }

TExprPtr TUnaryOpExpr::Optimize() {
  OptimizeNode(Operand);
  return IsConstant(Operand) ? FoldedConstant(this) : nullptr;
}

TBinaryOpExpr::TBinaryOpExpr(TProgram *prog, const TSourcePos &pos, TExprPtr left, TExprPtr right)
    : TExpr(prog, pos), Left(std::move(left)), Right(std::move(right)) {}

bool TBinaryOpExpr::Eval(Variant &out) {
  Variant l, r;
  if (!Left->Eval(l) || !Right->Eval(r)) return false;
  out = AtNode(this, [&] { return VarAdd(l, r); });
  return true;
}

static TBinaryOpExpr::TOperandRef ChooseOperandAccess(TExpr *node) {
  TBinaryOpExpr::TOperandRef ref;
  if (typeid(*node) == typeid(TVarExpr)) {
    ref.Access = TBinaryOpExpr::TOperandAccess::FrameVar;
    ref.Addr = static_cast<TVarExpr *>(node)->Addr;
  } else if (typeid(*node) == typeid(TConstExpr)) {
    auto *c = static_cast<TConstExpr *>(node);
    ref.Access = TBinaryOpExpr::TOperandAccess::Constant;
    ref.Value = &c->Data[static_cast<std::size_t>(c->Addr)];
  }
  return ref;
}

void TBinaryOpExpr::Prepare() {
  Left->Prepare();
  Right->Prepare();
  LeftRef = ChooseOperandAccess(Left.get());
  RightRef = ChooseOperandAccess(Right.get());
}

// The two operand values of a binary node, the left one evaluated completely
// before the right one. Variables and constants are referred to in place; the
// left value is copied when the right operand is a node that may run code (a
// call may change the variable).
class TOperands {
public:
  TOperands() = default;
  TOperands(const TOperands &) = delete;
  TOperands &operator=(const TOperands &) = delete;

  // False when a script exception is in flight.
  [[nodiscard]] bool Load(TBinaryOpExpr *node) {
    TStack *stack = node->Prog->Stack;
    if (node->RightRef.Access == TBinaryOpExpr::TOperandAccess::Node) {
      if (node->LeftRef.Access == TBinaryOpExpr::TOperandAccess::Node) {
        if (!node->Left->Eval(LeftTemp)) return false;
      } else {
        LeftTemp = InPlace(node->LeftRef, stack);
      }
      if (!node->Right->Eval(RightTemp)) return false;
      L = &LeftTemp;
      R = &RightTemp;
      return true;
    }
    if (node->LeftRef.Access == TBinaryOpExpr::TOperandAccess::Node) {
      if (!node->Left->Eval(LeftTemp)) return false;
      L = &LeftTemp;
    } else {
      L = &InPlace(node->LeftRef, stack);
    }
    R = &InPlace(node->RightRef, stack);
    return true;
  }

  // Whether the left value is this object's own copy (it may be changed).
  bool LeftIsOwn() const { return L == &LeftTemp; }

  const Variant *L = nullptr;
  const Variant *R = nullptr;
  Variant LeftTemp;
  Variant RightTemp;

private:
  static const Variant &InPlace(const TBinaryOpExpr::TOperandRef &ref, TStack *stack) {
    if (ref.Access == TBinaryOpExpr::TOperandAccess::Constant) return *ref.Value;
    return stack->Frame[ref.Addr];
  }
};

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
  if (Left->Typ == Prog->IntegerType && Right->Typ == Prog->FloatType)
    Left = std::make_unique<TFloatExpr>(Prog, Pos, std::move(Left));
  else if (Left->Typ == Prog->FloatType && Right->Typ == Prog->IntegerType)
    Right = std::make_unique<TFloatExpr>(Prog, Pos, std::move(Right));
}

// ---------------------------------------------------------------------------
// Comparisons

TRelOpExpr::TRelOpExpr(TProgram *prog, const TSourcePos &pos, TExprPtr left, TExprPtr right, TComparison comparison)
    : TBinaryOpExpr(prog, pos, std::move(left), std::move(right)), Comparison(comparison) {
  Typ = prog->BooleanType;
}

void TRelOpExpr::CheckTypes() {
  TBinaryOpExpr::CheckTypes();
  if (!TypeAccepts(Left->Typ, Right->Typ)) Prog->Msgs->AddSyntaxStop(Pos, InvalidOperands);
}

// -1, 0 or 1; values without an order give 1 (unequal, "greater").
static inline int CompareValues(const Variant &l, const Variant &r) {
  if (l.IsIntegerKind() && r.IsIntegerKind()) {
    const std::int32_t a = l.RawInt(), b = r.RawInt();
    return (a > b) - (a < b);
  }
  if (l.IsFloat() && r.IsFloat()) {
    const double a = l.RawDouble(), b = r.RawDouble();
    return a < b ? -1 : (a == b ? 0 : 1);
  }
  return VarCompare(l, r);
}

bool TRelOpExpr::EvalBool(bool &out) {
  TOperands operands;
  if (!operands.Load(this)) return false;
  const Variant &l = *operands.L;
  const Variant &r = *operands.R;
  int c;
  if (l.IsIntegerKind() && r.IsIntegerKind()) {
    const std::int32_t a = l.RawInt(), b = r.RawInt();
    c = (a > b) - (a < b);
  } else {
    c = AtNode(this, [&] { return CompareValues(l, r); });
  }
  switch (Comparison) {
    case cmpEqual: out = c == 0; break;
    case cmpNotEqual: out = c != 0; break;
    case cmpLess: out = c < 0; break;
    case cmpLessEqual: out = c <= 0; break;
    case cmpGreater: out = c > 0; break;
    case cmpGreaterEqual: out = c >= 0; break;
  }
  return true;
}

bool TRelOpExpr::Eval(Variant &out) {
  bool b;
  if (!EvalBool(b)) return false;
  out = Variant(b);
  return true;
}

// ---------------------------------------------------------------------------
// Type rules of the arithmetic and logic operators

void TNumberOpExpr::CheckTypes() {
  TBinaryOpExpr::CheckTypes();
  if (TypeAccepts(Left->Typ, Right->Typ) && (Left->Typ == Prog->IntegerType || Left->Typ == Prog->FloatType))
    Typ = Left->Typ;
  else
    Prog->Msgs->AddSyntaxStop(Pos, InvalidOperands);
}

void TNumberStringOpExpr::CheckTypes() {
  TBinaryOpExpr::CheckTypes();
  if (!TypeAccepts(Left->Typ, Right->Typ)) Prog->Msgs->AddSyntaxStop(Pos, "Incompatible operands");
  Typ = Left->Typ;
}

void TNumberBooleanOpExpr::CheckTypes() {
  TBinaryOpExpr::CheckTypes();
  if (Left->Typ && Left->Typ == Prog->IntegerType && Right->Typ == Prog->IntegerType)
    IsIntegerOp = true;
  else if (Left->Typ && Left->Typ == Prog->BooleanType && Right->Typ == Prog->BooleanType)
    IsIntegerOp = false;
  else
    Prog->Msgs->AddSyntaxStop(Pos, InvalidOperands);
  Typ = Left->Typ;
}

// ---------------------------------------------------------------------------
// Arithmetic

bool TAddExpr::Eval(Variant &out) {
  TOperands operands;
  if (!operands.Load(this)) return false;
  const Variant &l = *operands.L;
  const Variant &r = *operands.R;
  if (l.IsIntegerKind() && r.IsIntegerKind()) {
    out = Variant::FromInt64(static_cast<std::int64_t>(l.RawInt()) + r.RawInt());
    return true;
  }
  if (l.IsFloat() && r.IsFloat()) {
    const double sum = l.RawDouble() + r.RawDouble();
    if (std::isfinite(sum)) {
      out = Variant(sum);
      return true;
    }
  } else if (l.IsString() && r.IsString() && operands.LeftIsOwn()) {
    // The left value is often a fresh intermediate result (a + b + c): it
    // grows in place then.
    operands.LeftTemp.AppendString(r.RawString());
    out = std::move(operands.LeftTemp);
    return true;
  }
  out = AtNode(this, [&] { return VarAdd(l, r); });
  return true;
}

bool TSubExpr::Eval(Variant &out) {
  TOperands operands;
  if (!operands.Load(this)) return false;
  const Variant &l = *operands.L;
  const Variant &r = *operands.R;
  if (l.IsIntegerKind() && r.IsIntegerKind()) {
    out = Variant::FromInt64(static_cast<std::int64_t>(l.RawInt()) - r.RawInt());
    return true;
  }
  if (l.IsFloat() && r.IsFloat()) {
    const double d = l.RawDouble() - r.RawDouble();
    if (std::isfinite(d)) {
      out = Variant(d);
      return true;
    }
  }
  out = AtNode(this, [&] { return VarSub(l, r); });
  return true;
}

bool TMultExpr::Eval(Variant &out) {
  TOperands operands;
  if (!operands.Load(this)) return false;
  const Variant &l = *operands.L;
  const Variant &r = *operands.R;
  if (l.IsIntegerKind() && r.IsIntegerKind()) {
    out = Variant::FromInt64(static_cast<std::int64_t>(l.RawInt()) * r.RawInt());
    return true;
  }
  if (l.IsFloat() && r.IsFloat()) {
    const double p = l.RawDouble() * r.RawDouble();
    if (std::isfinite(p)) {
      out = Variant(p);
      return true;
    }
  }
  out = AtNode(this, [&] { return VarMul(l, r); });
  return true;
}

bool TDivideExpr::Eval(Variant &out) {
  TOperands operands;
  if (!operands.Load(this)) return false;
  const Variant &l = *operands.L;
  const Variant &r = *operands.R;
  if (l.IsIntegerKind() && r.IsIntegerKind() && r.RawInt() != 0) {
    out = Variant(static_cast<double>(l.RawInt()) / static_cast<double>(r.RawInt()));
    return true;
  }
  if (l.IsFloat() && r.IsFloat() && r.RawDouble() != 0.0) {
    const double q = l.RawDouble() / r.RawDouble();
    if (std::isfinite(q)) {
      out = Variant(q);
      return true;
    }
  }
  out = AtNode(this, [&] { return VarDiv(l, r); });
  return true;
}

bool TDivExpr::Eval(Variant &out) {
  TOperands operands;
  if (!operands.Load(this)) return false;
  const Variant &l = *operands.L;
  const Variant &r = *operands.R;
  if (l.IsIntegerKind() && r.IsIntegerKind() && r.RawInt() != 0 && r.RawInt() != -1) {
    out = Variant(l.RawInt() / r.RawInt());
    return true;
  }
  out = AtNode(this, [&] { return VarIntDiv(l, r); });
  return true;
}

bool TModExpr::Eval(Variant &out) {
  TOperands operands;
  if (!operands.Load(this)) return false;
  const Variant &l = *operands.L;
  const Variant &r = *operands.R;
  if (l.IsIntegerKind() && r.IsIntegerKind() && r.RawInt() != 0 && r.RawInt() != -1) {
    out = Variant(l.RawInt() % r.RawInt());
    return true;
  }
  out = AtNode(this, [&] { return VarMod(l, r); });
  return true;
}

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

static bool BooleanOperand(TBinaryOpExpr *node, TExpr *operand, bool &value) {
  Variant v;
  if (!operand->Eval(v)) return false;
  value = v.IsBoolean() ? v.RawBool() : AtNode(node, [&] { return v.ToBoolean(); });
  return true;
}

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
  if (!Operand->Typ || (Operand->Typ != Prog->IntegerType && Operand->Typ != Prog->FloatType))
    Prog->Msgs->AddSyntaxStop(Pos, "Numerical operand expected");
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
  if (!Operand->Typ || (Operand->Typ != Prog->BooleanType && Operand->Typ != Prog->IntegerType))
    Prog->Msgs->AddSyntaxStop(Pos, "Boolean or integer operand expected");
  Typ = Operand->Typ;
}

TFloatExpr::TFloatExpr(TProgram *prog, const TSourcePos &pos, TExprPtr operand)
    : TUnaryOpExpr(prog, pos, std::move(operand)) {
  Typ = prog->FloatType;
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

TDateTimeExpr::TDateTimeExpr(TProgram *prog, const TSourcePos &pos, TExprPtr operand)
    : TUnaryOpExpr(prog, pos, std::move(operand)) {
  Typ = prog->DateTimeType;
}

bool TDateTimeExpr::Eval(Variant &out) {
  Variant v;
  if (!Operand->Eval(v)) return false;
  out = AtNode(this, [&] { return v.AsDate(); });
  return true;
}
