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

Variant TBinaryOpExpr::Evaluate() {
  Variant l = Left->Evaluate();
  Variant r = Right->Evaluate();
  return VarAdd(l, r);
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
// before the right one. Variables and constants are referred to in place; a
// reference into the stack is only safe while no code runs, so the left value
// is copied when the right operand is a node that may run code (a call may
// move the stack's cells or change the variable).
class TOperands {
public:
  explicit TOperands(TBinaryOpExpr *node) {
    TStack *stack = node->Prog->Stack;
    if (node->RightRef.Access == TBinaryOpExpr::TOperandAccess::Node) {
      LeftTemp = node->LeftRef.Access == TBinaryOpExpr::TOperandAccess::Node ? node->Left->Evaluate()
                                                                             : InPlace(node->LeftRef, stack);
      RightTemp = node->Right->Evaluate();
      L = &LeftTemp;
      R = &RightTemp;
      return;
    }
    if (node->LeftRef.Access == TBinaryOpExpr::TOperandAccess::Node) {
      LeftTemp = node->Left->Evaluate();
      L = &LeftTemp;
    } else {
      L = &InPlace(node->LeftRef, stack);
    }
    R = &InPlace(node->RightRef, stack);
  }
  TOperands(const TOperands &) = delete;
  TOperands &operator=(const TOperands &) = delete;

  // Whether the left value is this object's own copy (it may be changed).
  bool LeftIsOwn() const { return L == &LeftTemp; }

  const Variant *L;
  const Variant *R;
  Variant LeftTemp;
  Variant RightTemp;

private:
  static const Variant &InPlace(const TBinaryOpExpr::TOperandRef &ref, TStack *stack) {
    if (ref.Access == TBinaryOpExpr::TOperandAccess::Constant) return *ref.Value;
    return stack->Data[static_cast<std::size_t>(stack->BasePointer + ref.Addr)];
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

Variant TRelOpExpr::Evaluate() {
  TOperands operands(this);
  const Variant &l = *operands.L;
  const Variant &r = *operands.R;
  const int c = CompareValues(l, r);
  switch (Comparison) {
    case cmpEqual: return Variant(c == 0);
    case cmpNotEqual: return Variant(c != 0);
    case cmpLess: return Variant(c < 0);
    case cmpLessEqual: return Variant(c <= 0);
    case cmpGreater: return Variant(c > 0);
    case cmpGreaterEqual: return Variant(c >= 0);
  }
  return Variant(false);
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

Variant TAddExpr::Evaluate() {
  TOperands operands(this);
  const Variant &l = *operands.L;
  const Variant &r = *operands.R;
  if (l.IsIntegerKind() && r.IsIntegerKind())
    return Variant::FromInt64(static_cast<std::int64_t>(l.RawInt()) + r.RawInt());
  if (l.IsFloat() && r.IsFloat()) {
    const double s = l.RawDouble() + r.RawDouble();
    if (std::isfinite(s)) return Variant(s);
  } else if (l.IsString() && r.IsString() && operands.LeftIsOwn()) {
    // The left value is often a fresh intermediate result (a + b + c): it
    // grows in place then.
    operands.LeftTemp.AppendString(r.RawString());
    return std::move(operands.LeftTemp);
  }
  return VarAdd(l, r);
}

Variant TSubExpr::Evaluate() {
  TOperands operands(this);
  const Variant &l = *operands.L;
  const Variant &r = *operands.R;
  if (l.IsIntegerKind() && r.IsIntegerKind())
    return Variant::FromInt64(static_cast<std::int64_t>(l.RawInt()) - r.RawInt());
  if (l.IsFloat() && r.IsFloat()) {
    const double d = l.RawDouble() - r.RawDouble();
    if (std::isfinite(d)) return Variant(d);
  }
  return VarSub(l, r);
}

Variant TMultExpr::Evaluate() {
  TOperands operands(this);
  const Variant &l = *operands.L;
  const Variant &r = *operands.R;
  if (l.IsIntegerKind() && r.IsIntegerKind())
    return Variant::FromInt64(static_cast<std::int64_t>(l.RawInt()) * r.RawInt());
  if (l.IsFloat() && r.IsFloat()) {
    const double p = l.RawDouble() * r.RawDouble();
    if (std::isfinite(p)) return Variant(p);
  }
  return VarMul(l, r);
}

Variant TDivideExpr::Evaluate() {
  TOperands operands(this);
  const Variant &l = *operands.L;
  const Variant &r = *operands.R;
  if (l.IsIntegerKind() && r.IsIntegerKind() && r.RawInt() != 0)
    return Variant(static_cast<double>(l.RawInt()) / static_cast<double>(r.RawInt()));
  if (l.IsFloat() && r.IsFloat() && r.RawDouble() != 0.0) {
    const double q = l.RawDouble() / r.RawDouble();
    if (std::isfinite(q)) return Variant(q);
  }
  return VarDiv(l, r);
}

Variant TDivExpr::Evaluate() {
  TOperands operands(this);
  const Variant &l = *operands.L;
  const Variant &r = *operands.R;
  if (l.IsIntegerKind() && r.IsIntegerKind() && r.RawInt() != 0 && r.RawInt() != -1)
    return Variant(l.RawInt() / r.RawInt());
  return VarIntDiv(l, r);
}

Variant TModExpr::Evaluate() {
  TOperands operands(this);
  const Variant &l = *operands.L;
  const Variant &r = *operands.R;
  if (l.IsIntegerKind() && r.IsIntegerKind() && r.RawInt() != 0 && r.RawInt() != -1)
    return Variant(l.RawInt() % r.RawInt());
  return VarMod(l, r);
}

// ---------------------------------------------------------------------------
// Logic: bitwise on integers, short-circuit on booleans (xor evaluates both)

Variant TAndExpr::Evaluate() {
  if (IsIntegerOp) {
    const std::int32_t a = ValueAsInteger(Left->Evaluate());
    const std::int32_t b = ValueAsInteger(Right->Evaluate());
    return Variant(a & b);
  }
  if (!ValueAsBoolean(Left->Evaluate())) return Variant(false);
  return Variant(ValueAsBoolean(Right->Evaluate()));
}

Variant TOrExpr::Evaluate() {
  if (IsIntegerOp) {
    const std::int32_t a = ValueAsInteger(Left->Evaluate());
    const std::int32_t b = ValueAsInteger(Right->Evaluate());
    return Variant(a | b);
  }
  if (ValueAsBoolean(Left->Evaluate())) return Variant(true);
  return Variant(ValueAsBoolean(Right->Evaluate()));
}

Variant TXorExpr::Evaluate() {
  if (IsIntegerOp) {
    const std::int32_t a = ValueAsInteger(Left->Evaluate());
    const std::int32_t b = ValueAsInteger(Right->Evaluate());
    return Variant(a ^ b);
  }
  const bool x = ValueAsBoolean(Left->Evaluate());
  const bool y = ValueAsBoolean(Right->Evaluate());
  return Variant(x != y);
}

// ---------------------------------------------------------------------------
// Unary operators and conversions

Variant TNegExpr::Evaluate() {
  Variant v = Operand->Evaluate();
  if (v.IsIntegerKind() && v.RawInt() != INT32_MIN) return Variant(-v.RawInt());
  if (v.IsFloat()) return Variant(-v.RawDouble());
  return VarNeg(v);
}

void TNegExpr::CheckTypes() {
  Operand->CheckTypes();
  if (!Operand->Typ || (Operand->Typ != Prog->IntegerType && Operand->Typ != Prog->FloatType))
    Prog->Msgs->AddSyntaxStop(Pos, "Numerical operand expected");
  Typ = Operand->Typ;
}

Variant TNotExpr::Evaluate() {
  Variant v = Operand->Evaluate();
  if (v.IsBoolean()) return Variant(!v.RawBool());
  if (v.IsIntegerKind()) return Variant(~v.RawInt());
  return VarNot(v);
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

Variant TFloatExpr::Evaluate() {
  Variant v = Operand->Evaluate();
  if (v.IsFloat()) return v;
  if (v.IsIntegerKind()) return Variant(static_cast<double>(v.RawInt()));
  return Variant(v.ToFloat());
}

TDateTimeExpr::TDateTimeExpr(TProgram *prog, const TSourcePos &pos, TExprPtr operand)
    : TUnaryOpExpr(prog, pos, std::move(operand)) {
  Typ = prog->DateTimeType;
}

Variant TDateTimeExpr::Evaluate() { return Operand->Evaluate().AsDate(); }
