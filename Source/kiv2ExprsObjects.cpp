// kiv2ExprsObjects: structured data. Array elements with their bound checks,
// fields of script objects, and the is and as operators. Records need no node
// of their own: selecting a member adds its offset to the data node.
#include <string>

#include "kiv2Exprs.h"

static constexpr const char *UpperBoundMessage = "Upper bound exceeded! Index %d";
static constexpr const char *LowerBoundMessage = "Lower bound exceeded! Index %d";
static constexpr const char *InvalidObjectMessage = "Invalid object reference";
static constexpr const char *ObjectExpectedMessage = "Object expected";
static constexpr const char *ClassRefExpectedMessage = "Class reference expected";
static constexpr const char *CastMessage = "Can't cast instance of type \"%s\" to class \"%s\"";

// ---------------------------------------------------------------------------
// TArrayExpr

TArrayExpr::TArrayExpr(TProgram *prog, const TSourcePos &pos, TDataExprPtr baseNode)
    : TDataExpr(prog, pos, baseNode->Typ), BaseNode(std::move(baseNode)) {
  IsWritable = BaseNode->IsWritable;
  DimensionTypes.push_back(Typ);
}

void TArrayExpr::AppendIndex(TExprPtr node) {
  IndexNodes.Append(std::move(node));
  Typ = Typ->Typ;
  DimensionTypes.push_back(Typ);
  Indices.push_back(0);
}

void TArrayExpr::Prepare() {
  BaseNode->Prepare();
  for (auto &index : IndexNodes.Items) index->Prepare();
}

std::int32_t TArrayExpr::GetAddress() {
  // The offset is summed as the indices are checked, not kept in Indices
  // alone: an index expression may run this very node again (recursion) and
  // overwrite the scratch array before the address is complete.
  std::int32_t offset = 0;
  const std::int32_t count = IndexNodes.Count();
  for (std::int32_t i = 0; i < count; ++i) {
    TExpr *indexNode = IndexNodes.ExprAt(i);
    const std::int32_t v = indexNode->Evaluate().ToInteger();
    const auto *dim = static_cast<const TArraySymbol *>(DimensionTypes[static_cast<std::size_t>(i)]);
    if (v > dim->HighBound) Prog->Msgs->AddRuntimeStop(indexNode->Pos, Format(UpperBoundMessage, i));
    if (v < dim->LowBound) Prog->Msgs->AddRuntimeStop(indexNode->Pos, Format(LowerBoundMessage, i));
    const std::int32_t position = v - dim->LowBound;
    Indices[static_cast<std::size_t>(i)] = position;
    offset += DimensionTypes[static_cast<std::size_t>(i) + 1]->Size * position;
  }
  return BaseNode->GetAddress() + Addr + offset;
}

TData &TArrayExpr::GetDataArray() { return BaseNode->GetDataArray(); }

// The address first, the data array second: the indices may run code that
// moves the stack's cells or frees the object holding the array, so the array
// is fetched only when nothing runs any more before the access.
Variant TArrayExpr::Evaluate() {
  const std::int32_t addr = GetAddress();
  return GetDataArray()[static_cast<std::size_t>(addr)];
}

void TArrayExpr::AssignValue(const Variant &value) {
  const std::int32_t addr = GetAddress();
  GetDataArray()[static_cast<std::size_t>(addr)] = value;
}

// ---------------------------------------------------------------------------
// TFieldExpr

TFieldExpr::TFieldExpr(TProgram *prog, const TSourcePos &pos, TExprPtr objectNode, TFieldSymbol *field,
                       TSymbol *fieldType)
    : TDataExpr(prog, pos, fieldType), ObjectNode(std::move(objectNode)), Field(field) {
  Addr = field->Offset;
}

void TFieldExpr::Prepare() { ObjectNode->Prepare(); }

TData &TFieldExpr::GetDataArray() {
  TScriptObj *obj = nullptr;
  try {
    obj = Prog->FindObject(ObjectNode->Evaluate().ToInteger());
  } catch (const EScriptError &) {
    throw;  // already reported
  } catch (const std::exception &) {
    obj = nullptr;
  }
  if (!obj) Prog->Msgs->AddRuntimeStop(Pos, InvalidObjectMessage);
  // A type cast may present an object of another class as this field's class;
  // its cells must then still hold the whole field.
  const std::size_t end = static_cast<std::size_t>(Field->Offset) + static_cast<std::size_t>(Field->Size);
  if (end > obj->Data.size()) {
    const std::string declaring = Field->DeclaringClass ? Field->DeclaringClass->DisplayName() : std::string();
    Prog->Msgs->AddRuntimeStop(Pos, Format(CastMessage, obj->ClassSym->DisplayName(), declaring));
  }
  return obj->Data;
}

Variant TFieldExpr::Evaluate() { return GetDataArray()[static_cast<std::size_t>(Addr)]; }

void TFieldExpr::AssignValue(const Variant &value) { GetDataArray()[static_cast<std::size_t>(Addr)] = value; }

// ---------------------------------------------------------------------------
// is and as

// The class a class-reference type refers to.
static TClassSymbol *ReferredClass(TSymbol *classRefType) {
  return static_cast<TClassSymbol *>(static_cast<TClassOfSymbol *>(classRefType)->Typ);
}

// The checks is and as share.
static void CheckObjectAndClassRef(TBinaryOpExpr *node) {
  node->Left->CheckTypes();
  node->Right->CheckTypes();
  if (!dynamic_cast<TClassSymbol *>(node->Left->Typ))
    node->Prog->Msgs->AddSyntaxStop(node->Left->Pos, ObjectExpectedMessage);
  auto *classRef = dynamic_cast<TClassOfSymbol *>(node->Right->Typ);
  if (!classRef || !dynamic_cast<TClassSymbol *>(classRef->Typ))
    node->Prog->Msgs->AddSyntaxStop(node->Right->Pos, ClassRefExpectedMessage);
}

TIsOpExpr::TIsOpExpr(TProgram *prog, const TSourcePos &pos, TExprPtr left, TExprPtr right)
    : TBinaryOpExpr(prog, pos, std::move(left), std::move(right)) {
  Typ = prog->BooleanType;
}

void TIsOpExpr::CheckTypes() { CheckObjectAndClassRef(this); }

// The class tested is the one the right operand's type fixes at compile time;
// the right operand is not evaluated.
Variant TIsOpExpr::Evaluate() {
  TScriptObj *obj = Prog->FindObject(Left->Evaluate().ToInteger());
  if (!obj) return Variant(false);
  return Variant(ReferredClass(Right->Typ)->Accepts(obj->ClassSym));
}

TAsOpExpr::TAsOpExpr(TProgram *prog, const TSourcePos &pos, TExprPtr left, TExprPtr right)
    : TBinaryOpExpr(prog, pos, std::move(left), std::move(right)) {}

void TAsOpExpr::CheckTypes() {
  CheckObjectAndClassRef(this);
  Typ = ReferredClass(Right->Typ);
}

Variant TAsOpExpr::Evaluate() {
  Variant value = Left->Evaluate();
  TScriptObj *obj = Prog->FindObject(value.ToInteger());
  if (!obj) return value;
  TClassSymbol *target = ReferredClass(Right->Typ);
  if (!target->Accepts(obj->ClassSym))
    Prog->Msgs->AddRuntimeStop(Pos, Format(CastMessage, obj->ClassSym->DisplayName(), target->DisplayName()));
  return value;
}
