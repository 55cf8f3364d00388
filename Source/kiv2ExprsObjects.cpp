// kiv2ExprsObjects: structured data. Array elements with their bound checks,
// fields of script objects, and the is and as operators. Records need no node
// of their own: selecting a member adds its offset to the data node.
#include <string>

#include "kiv2Exprs.h"
#include "kiv2ExprsCore.h"
#include "kiv2ExprsObjects.h"
#include "kiv2ExprsOps.h"
#include "kiv2ExprsShapes.h"

// The value of a data node read through its Ref (nullptr: an exception is in
// flight). The final node classes call their own Ref without a dispatch.
static inline bool EvalThroughRef(const Variant *cell, Variant &out) {
  if (!cell) return false;
  out = *cell;
  return true;
}

static inline TRaw EvalRawThroughRef(const Variant *cell) {
  if (!cell) return TRaw{RawRaise, 0};
  return cell->CopyRaw();
}

// A datum as a condition (`if flags[i] then`): a Boolean is read in place;
// another value converts as any condition does, failing at the node.
static inline bool EvalBoolThroughRef(const TExpr *node, const Variant *cell, bool &out) {
  if (!cell) return false;
  if (cell->IsBoolean()) {
    out = cell->RawBool();
    return true;
  }
  const Variant value = *cell;
  out = AtNode(node, [&] { return value.ToBoolean(); });
  return true;
}

static constexpr const char *UpperBoundMessage = "Upper bound exceeded! Index %d";
static constexpr const char *LowerBoundMessage = "Lower bound exceeded! Index %d";
static constexpr const char *InvalidObjectMessage = "Invalid object reference";
static constexpr const char *ObjectExpectedMessage = "Object expected";
static constexpr const char *ClassRefExpectedMessage = "Class reference expected";
static constexpr const char *CastMessage = "Can't cast instance of type \"%s\" to class \"%s\"";

// ---------------------------------------------------------------------------
// TArrayExpr

TArrayExpr::TArrayExpr(TProgram *prog, TNodePlace pos, TDataExprPtr baseNode)
    : TDataExpr(prog, pos, baseNode->Typ), BaseNode(std::move(baseNode)), ArrayType(Typ) {
  IsWritable = BaseNode->IsWritable;
}

void TArrayExpr::AppendIndex(TExprPtr node) {
  IndexNodes.Append(std::move(node));
  Typ = Typ->Typ;
}

void TArrayExpr::Prepare() {
  PrepareDataNode(BaseNode);
  for (auto &index : IndexNodes.Items) PrepareNode(index);
}

bool TArrayExpr::ElementOffset(std::int32_t &offset) {
  offset = 0;
  const std::int32_t count = IndexNodes.Count();
  const TSymbol *dimType = ArrayType;
  for (std::int32_t i = 0; i < count; ++i) {
    TExpr *indexNode = IndexNodes.ExprAt(i);
    Variant value;
    if (!indexNode->Eval(value)) return false;
    const std::int32_t v =
        value.IsIntegerKind() ? value.RawInt() : AtNode(indexNode, [&] { return value.ToInteger(); });
    const auto *dim = static_cast<const TArraySymbol *>(dimType);
    dimType = dim->Typ;
    if (v > dim->HighBound) Prog->Msgs->AddRuntimeStop(indexNode->SourcePos(), Format(UpperBoundMessage, v));
    if (v < dim->LowBound) Prog->Msgs->AddRuntimeStop(indexNode->SourcePos(), Format(LowerBoundMessage, v));
    offset += dimType->Size * (v - dim->LowBound);
  }
  return true;
}

// The indices first, the base second: the indices may run code that frees the
// object holding the array, so its place is taken only when nothing runs any
// more before the access.
Variant *TArrayExpr::Ref() {
  std::int32_t offset;
  if (!ElementOffset(offset)) return nullptr;
  Variant *base = BaseNode->Ref();
  if (!base) return nullptr;
  return base + Addr + offset;
}

bool TArrayExpr::Eval(Variant &out) {
  const Variant *cell = Ref();
  if (!cell) return false;
  out = *cell;
  return true;
}

// ---------------------------------------------------------------------------
// TFieldExpr

TFieldExpr::TFieldExpr(TProgram *prog, TNodePlace pos, TExprPtr objectNode, TFieldSymbol *field,
                       TSymbol *fieldType)
    : TDataExpr(prog, pos, fieldType), ObjectNode(std::move(objectNode)), Field(field) {
  Addr = field->Offset;
}

void TFieldExpr::Prepare() { PrepareNode(ObjectNode); }

Variant *TFieldExpr::Ref() {
  Variant ref;
  if (!ObjectNode->Eval(ref)) return nullptr;
  TScriptObj *obj = nullptr;
  if (ref.IsIntegerKind()) {
    obj = Prog->FindObject(ref.RawInt());
  } else {
    try {
      obj = Prog->FindObject(ref.ToInteger());
    } catch (const std::exception &) {
      obj = nullptr;
    }
  }
  if (!obj) Prog->Msgs->AddRuntimeStop(SourcePos(), InvalidObjectMessage);
  // A type cast may present an object of another class as this field's class;
  // its cells must then still hold the whole field.
  const std::size_t end = static_cast<std::size_t>(Field->Offset) + static_cast<std::size_t>(Field->Size);
  if (end > obj->Data.size()) {
    const std::string declaring = Field->DeclaringClass ? Field->DeclaringClass->DisplayName() : std::string();
    Prog->Msgs->AddRuntimeStop(SourcePos(), Format(CastMessage, obj->ClassSym->DisplayName(), declaring));
  }
  return obj->Data.data() + Addr;
}

bool TFieldExpr::Eval(Variant &out) {
  const Variant *cell = Ref();
  if (!cell) return false;
  out = *cell;
  return true;
}

// ---------------------------------------------------------------------------
// is and as

// The class a class-reference type refers to.
static TClassSymbol *ReferredClass(TSymbol *classRefType) {
  return static_cast<TClassSymbol *>(static_cast<TClassOfSymbol *>(classRefType)->Typ);
}

// The checks is and as share. Returns the class tested when the right
// operand names it in the text (a constant naming the class its type refers
// to); nullptr when the class is only known at run time.
static const TClassSymbol *CheckObjectAndClassRef(TBinaryOpExpr *node) {
  node->Left->CheckTypes();
  node->Right->CheckTypes();
  if (!SymbolCast<TClassSymbol>(node->Left->Typ))
    node->Prog->Msgs->AddSyntaxStop(node->Left->SourcePos(), ObjectExpectedMessage);
  auto *classRef = SymbolCast<TClassOfSymbol>(node->Right->Typ);
  if (!classRef || !SymbolCast<TClassSymbol>(classRef->Typ))
    node->Prog->Msgs->AddSyntaxStop(node->Right->SourcePos(), ClassRefExpectedMessage);
  const TClassSymbol *referred = ReferredClass(classRef);
  auto *named = dynamic_cast<TConstExpr *>(node->Right.get());
  return named && named->Cells()[0].IsString() && SameName(named->Cells()[0].ToString(), referred->Name) ? referred
                                                                                                  : nullptr;
}

// The class the right operand of is and as stands for: fixed at compile time,
// or the class whose name a class-reference value (a variable, mostly) holds
// when the operator runs.
struct TTestedClass {
  const TClassSymbol *Fixed = nullptr;
  std::string Name;  // when not fixed; empty for the nil class reference

  // Whether `cls` is the class or descends from it.
  bool Holds(const TClassSymbol *cls) const {
    if (Fixed) return Fixed->IsAncestorOf(cls);
    for (; cls && !Name.empty(); cls = cls->Parent)
      if (SameName(cls->Name, Name)) return true;
    return false;
  }
  std::string DisplayName() const { return Fixed ? Fixed->DisplayName() : Name.empty() ? "nil" : Name; }
};

// False when a script exception is in flight.
static bool EvalTestedClass(TBinaryOpExpr *node, const TClassSymbol *fixed, TTestedClass &tested) {
  if (fixed) {
    tested.Fixed = fixed;
    return true;
  }
  Variant ref;
  if (!node->Right->Eval(ref)) return false;
  tested.Name = AtNode(node, [&] { return ref.ToString(); });
  return true;
}

TIsOpExpr::TIsOpExpr(TProgram *prog, TNodePlace pos, TExprPtr left, TExprPtr right)
    : TBinaryOpExpr(prog, pos, std::move(left), std::move(right)) {
  Typ = prog->BooleanType();
}

void TIsOpExpr::CheckTypes() { FixedClass = CheckObjectAndClassRef(this); }

bool TIsOpExpr::Eval(Variant &out) {
  Variant ref;
  if (!Left->Eval(ref)) return false;
  TTestedClass tested;
  if (!EvalTestedClass(this, FixedClass, tested)) return false;
  TScriptObj *obj = Prog->FindObject(AtNode(this, [&] { return ValueAsInteger(ref); }));
  out = Variant(obj != nullptr && tested.Holds(obj->ClassSym));
  return true;
}

TAsOpExpr::TAsOpExpr(TProgram *prog, TNodePlace pos, TExprPtr left, TExprPtr right)
    : TBinaryOpExpr(prog, pos, std::move(left), std::move(right)) {}

void TAsOpExpr::CheckTypes() {
  FixedClass = CheckObjectAndClassRef(this);
  Typ = ReferredClass(Right->Typ);
}

bool TAsOpExpr::Eval(Variant &out) {
  Variant value;
  if (!Left->Eval(value)) return false;
  TTestedClass tested;
  if (!EvalTestedClass(this, FixedClass, tested)) return false;
  TScriptObj *obj = Prog->FindObject(AtNode(this, [&] { return ValueAsInteger(value); }));
  if (obj && !tested.Holds(obj->ClassSym))
    Prog->Msgs->AddRuntimeStop(SourcePos(), Format(CastMessage, obj->ClassSym->DisplayName(), tested.DisplayName()));
  out = std::move(value);
  return true;
}

// ---------------------------------------------------------------------------
// Fields of objects held in variables, specialised

namespace {

// A field of the object a variable of the frame or a global refers to (Self
// in a method, mostly): the reference is read in place.
class TVarFieldExpr final : public TFieldExpr {
public:
  TVarFieldExpr(TFieldExpr &from, const TOperand &object)
      : TFieldExpr(from.Prog, from.Pos, std::move(from.ObjectNode), from.Field, from.Typ), Object(object) {
    Addr = from.Addr;
    IsWritable = from.IsWritable;
  }

  Variant *Ref() override {
    const Variant &ref = (*Object.Base)[Object.Addr];
    TScriptObj *obj = ref.IsIntegerKind() ? Prog->FindObject(ref.RawInt()) : nullptr;
    // The end of the field must lie within the object (a type cast may
    // present an object of a smaller class).
    if (!obj || static_cast<std::size_t>(Field->Offset) + static_cast<std::size_t>(Field->Size) > obj->Data.size())
      return TFieldExpr::Ref();  // reports what is wrong
    return obj->Data.data() + Addr;
  }

  bool Eval(Variant &out) override { return EvalThroughRef(Ref(), out); }
  TRaw EvalRaw() override { return EvalRawThroughRef(Ref()); }
  bool EvalBool(bool &out) override { return EvalBoolThroughRef(this, Ref(), out); }

  TOperand Object;
};

}  // namespace

TExprPtr TFieldExpr::Specialize() {
  if (typeid(*this) != typeid(TFieldExpr)) return nullptr;
  const TOperand object = ClassifyOperand(ObjectNode.get());
  if (object.Shape != TShape::Var) return nullptr;
  return PlaceNode<TVarFieldExpr>(Prog, *this, object);
}

// ---------------------------------------------------------------------------
// Elements of arrays held in variables, specialised

namespace {

// One index of a specialised element: its shape, its bounds, the cells one
// step of it moves.
struct TIndex {
  TOperand Source;
  std::int32_t Low;
  std::int32_t High;
  std::int32_t Stride;
};

[[gnu::noinline]] std::int32_t IndexValueSlow(const TExpr *node, TRaw raw) {
  const Variant value = Variant::FromRaw(raw);
  return AtNode(node, [&] { return value.ToInteger(); });
}

// The message names the index value that missed the bounds.
[[gnu::noinline, noreturn]] void OutOfBounds(TProgram *prog, const TExpr *node, std::int32_t v, std::int32_t low) {
  if (v > low) prog->Msgs->AddRuntimeStop(node->SourcePos(), Format(UpperBoundMessage, v));
  prog->Msgs->AddRuntimeStop(node->SourcePos(), Format(LowerBoundMessage, v));
}

// An element of an array variable of the frame or a global, with N indices:
// the indices are read by shape, checked against their bounds as integers,
// and the element's cell is found by one multiplication per index.
template <std::size_t N, TShape S0, TShape S1>
class TFastElementExpr final : public TArrayExpr {
public:
  TFastElementExpr(TArrayExpr &from, const TOperand &base, const TIndex (&indices)[N])
      : TArrayExpr(from.Prog, from.Pos, std::move(from.BaseNode)), Base(base) {
    IndexNodes.Items = std::move(from.IndexNodes.Items);
    ArrayType = from.ArrayType;
    Typ = from.Typ;
    Addr = from.Addr;
    IsWritable = from.IsWritable;
    for (std::size_t i = 0; i < N; ++i) Indices[i] = indices[i];
  }

  Variant *Ref() override {
    std::int32_t offset = 0;
    if (!Step<0, S0>(offset)) return nullptr;
    if constexpr (N == 2) {
      if (!Step<1, S1>(offset)) return nullptr;
    }
    return *Base.Base + Base.Addr + Addr + offset;
  }

  bool Eval(Variant &out) override { return EvalThroughRef(Ref(), out); }
  TRaw EvalRaw() override { return EvalRawThroughRef(Ref()); }
  bool EvalBool(bool &out) override { return EvalBoolThroughRef(this, Ref(), out); }

private:
  template <std::size_t I, TShape S>
  [[gnu::always_inline]] bool Step(std::int32_t &offset) {
    const TIndex &index = Indices[I];
    TRaw raw;
    if constexpr (S == TShape::Var)
      raw = (*index.Source.Base)[index.Source.Addr].PeekRaw();
    else if constexpr (S == TShape::Const)
      raw = index.Source.Cell->PeekRaw();
    else {
      raw = index.Source.Node->EvalRaw();
      if (raw.Kind == RawRaise) return false;
    }
    // A value that is no integer converts (and may fail) as the value model
    // says; the conversion takes the value over when it was evaluated.
    std::int32_t v;
    if (Variant::RawIsInteger(raw))
      v = Variant::RawIntOf(raw);
    else
      v = IndexValueSlow(index.Source.Node, S == TShape::Node ? raw : Variant::ShareRaw(raw));
    const std::uint32_t position = static_cast<std::uint32_t>(v) - static_cast<std::uint32_t>(index.Low);
    if (position > static_cast<std::uint32_t>(index.High) - static_cast<std::uint32_t>(index.Low))
      OutOfBounds(Prog, index.Source.Node, v, index.Low);
    offset += static_cast<std::int32_t>(position) * index.Stride;
    return true;
  }

  TOperand Base;
  TIndex Indices[N];
};

}  // namespace

TExprPtr TArrayExpr::Specialize() {
  if (typeid(*this) != typeid(TArrayExpr)) return nullptr;
  const std::size_t count = static_cast<std::size_t>(IndexNodes.Count());
  if (count < 1 || count > 2) return nullptr;
  const TOperand base = ClassifyOperand(BaseNode.get());
  if (base.Shape != TShape::Var) return nullptr;
  TIndex indices[2];
  const TSymbol *dimType = ArrayType;
  for (std::size_t i = 0; i < count; ++i) {
    const auto *dim = static_cast<const TArraySymbol *>(dimType);
    dimType = dim->Typ;
    indices[i] = {ClassifyOperand(IndexNodes.ExprAt(static_cast<std::int32_t>(i))), dim->LowBound, dim->HighBound,
                  dimType->Size};
  }
  if (count == 1) {
    const TIndex one[1] = {indices[0]};
    return WithShape(indices[0].Source.Shape, [&]<TShape S0>() -> TExprPtr {
      return PlaceNode<TFastElementExpr<1, S0, TShape::Node>>(Prog, *this, base, one);
    });
  }
  return WithShape(indices[0].Source.Shape, [&]<TShape S0>() {
    return WithShape(indices[1].Source.Shape, [&]<TShape S1>() -> TExprPtr {
      return PlaceNode<TFastElementExpr<2, S0, S1>>(Prog, *this, base, indices);
    });
  });
}
