// kiv2ExprsCore: the node protocol, data nodes that locate script data in the
// data stack, constants, assignments, statement blocks and the push nodes that
// copy call arguments into a callee's frame.
#include <stdexcept>
#include <typeinfo>

#include "kiv2Exprs.h"

static inline Variant &CellAt(TData &data, std::int32_t index) { return data[static_cast<std::size_t>(index)]; }

// ---------------------------------------------------------------------------
// Node protocol

TExpr::TExpr(TProgram *prog, const TSourcePos &pos) : Pos(pos), Prog(prog) {}

Variant StatementValue(TFlow flow) {
  switch (flow) {
    case TFlow::Normal: break;
    case TFlow::Break: throw EBreak();
    case TFlow::Continue: throw EContinue();
    case TFlow::Exit: throw EExit();
  }
  return Variant();
}

std::string TypeDisplayName(const TSymbol *type) { return type ? type->DisplayName() : std::string("Void"); }

void OptimizeNode(TExprPtr &node) {
  if (!node) return;
  if (TExprPtr replacement = node->Optimize()) node = std::move(replacement);
}

void RaiseDataNodeReplaced() { throw std::logic_error("A data node was optimised into a node without data"); }

void TExprList::OptimizeAll() {
  for (std::int32_t i = Count() - 1; i >= 0; --i) {
    TExprPtr &item = Items[static_cast<std::size_t>(i)];
    OptimizeNode(item);
    if (dynamic_cast<TNullExpr *>(item.get())) Items.erase(Items.begin() + i);
  }
}

// ---------------------------------------------------------------------------
// Data nodes

TDataExpr::TDataExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ) : TExpr(prog, pos), Stack(prog->Stack) {
  Typ = typ;
}

Variant TDataExpr::Evaluate() {
  TData &data = GetDataArray();
  return CellAt(data, GetAddress());
}

void TDataExpr::AssignValue(const Variant &value) {
  TData &data = GetDataArray();
  CellAt(data, GetAddress()) = value;
}

TVarExpr::TVarExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TDataSymbol *variable)
    : TDataExpr(prog, pos, typ), Variable(variable) {
  Addr = variable->StackAddr;
}

Variant TVarExpr::Evaluate() { return CellAt(Stack->Data, Stack->BasePointer + Addr); }

std::int32_t TVarExpr::GetAddress() { return Stack->BasePointer + Addr; }

TData &TVarExpr::GetDataArray() { return Stack->Data; }

void TVarExpr::AssignValue(const Variant &value) { CellAt(Stack->Data, Stack->BasePointer + Addr) = value; }

TVarParentExpr::TVarParentExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TDataSymbol *variable)
    : TVarExpr(prog, pos, typ, variable), Level(variable->Level) {}

Variant TVarParentExpr::Evaluate() { return CellAt(Stack->Data, Stack->LevelBase(Level) + Addr); }

std::int32_t TVarParentExpr::GetAddress() { return Stack->LevelBase(Level) + Addr; }

void TVarParentExpr::AssignValue(const Variant &value) { CellAt(Stack->Data, Stack->LevelBase(Level) + Addr) = value; }

// The absolute stack index a var parameter's cell holds.
static inline std::int32_t ReferencedIndex(const Variant &cell) {
  return cell.IsIntegerKind() ? cell.RawInt() : cell.ToInteger();
}

Variant TVarParamExpr::Evaluate() { return CellAt(Stack->Data, GetAddress()); }

std::int32_t TVarParamExpr::GetAddress() {
  return ReferencedIndex(CellAt(Stack->Data, Stack->BasePointer + Addr)) + MemberOffset;
}

void TVarParamExpr::AssignValue(const Variant &value) { CellAt(Stack->Data, GetAddress()) = value; }

TVarParamParentExpr::TVarParamParentExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ,
                                         TDataSymbol *variable)
    : TVarParamExpr(prog, pos, typ, variable), Level(variable->Level) {}

Variant TVarParamParentExpr::Evaluate() { return CellAt(Stack->Data, GetAddress()); }

std::int32_t TVarParamParentExpr::GetAddress() {
  return ReferencedIndex(CellAt(Stack->Data, Stack->LevelBase(Level) + Addr)) + MemberOffset;
}

void TVarParamParentExpr::AssignValue(const Variant &value) { CellAt(Stack->Data, GetAddress()) = value; }

// ---------------------------------------------------------------------------
// Constants

TConstExpr::TConstExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, const Variant &value)
    : TDataExpr(prog, pos, typ), Data(static_cast<std::size_t>(typ && typ->Size > 1 ? typ->Size : 1)) {
  IsWritable = false;
  Data[0] = value;
}

TConstExpr::TConstExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TData data)
    : TDataExpr(prog, pos, typ), Data(std::move(data)) {
  IsWritable = false;
  if (Data.empty()) Data.resize(1);
}

// ---------------------------------------------------------------------------
// Empty statement

Variant TNullExpr::Evaluate() {
  Prog->Step(this);
  return Variant();
}

TFlow TNullExpr::Execute() {
  Prog->Step(this);
  return TFlow::Normal;
}

// ---------------------------------------------------------------------------
// Assignment

TAssignExpr::TAssignExpr(TProgram *prog, const TSourcePos &pos, TDataExprPtr left, TExprPtr right)
    : TExpr(prog, pos), Left(std::move(left)), Right(std::move(right)) {}

Variant TAssignExpr::Evaluate() { return StatementValue(Execute()); }

TFlow TAssignExpr::Execute() {
  Prog->Step(this);
  if (TargetIsFrameVar) {
    Variant value = Right->Evaluate();
    TStack *stack = Left->Stack;
    CellAt(stack->Data, stack->BasePointer + Left->Addr) = std::move(value);
  } else {
    Left->AssignValue(Right->Evaluate());
  }
  return TFlow::Normal;
}

void TAssignExpr::Prepare() {
  Left->Prepare();
  Right->Prepare();
  TargetIsFrameVar = typeid(*Left) == typeid(TVarExpr);
}

void TAssignExpr::CheckTypes() {
  Right->CheckTypes();
  const std::string target = TypeDisplayName(Left->Typ);
  const std::string source = TypeDisplayName(Right->Typ);
  const char *const pattern = "Incompatible types: Cannot assign \"%s\" to \"%s\"";
  if (!Left->Typ || !Right->Typ) Prog->Msgs->AddSyntaxStop(Pos, Format(pattern, source, target));
  if (Left->Typ == Prog->FloatType && Right->Typ == Prog->IntegerType) {
    const TSourcePos pos = Right->Pos;
    Right = std::make_unique<TFloatExpr>(Prog, pos, std::move(Right));
  }
  if (!Left->Typ->Accepts(Right->Typ)) Prog->Msgs->AddSyntaxError(Pos, Format(pattern, source, target));
}

// Whether `node` denotes the same variable cell as `target`: the same data
// symbol reached the same way, with the same member offset.
static bool SameVariable(TVarExpr *target, TExpr *node) {
  auto *var = dynamic_cast<TVarExpr *>(node);
  if (!var || typeid(*var) != typeid(*target) || var->Variable != target->Variable || var->Addr != target->Addr)
    return false;
  auto *targetParam = dynamic_cast<TVarParamExpr *>(target);
  return !targetParam || static_cast<TVarParamExpr *>(var)->MemberOffset == targetParam->MemberOffset;
}

TExprPtr TAssignExpr::Optimize() {
  OptimizeDataNode(Left);
  OptimizeNode(Right);
  auto *target = dynamic_cast<TVarExpr *>(Left.get());
  auto *add = dynamic_cast<TAddExpr *>(Right.get());
  if (!target || !add) return nullptr;
  // x := x + y and x := y + x become one increment of x.
  if (SameVariable(target, add->Left.get()))
    return std::make_unique<TIncrExpr>(Prog, Pos, std::move(Left), std::move(add->Right));
  if (SameVariable(target, add->Right.get()))
    return std::make_unique<TIncrExpr>(Prog, Pos, std::move(Left), std::move(add->Left));
  return nullptr;
}

TAssignDataExpr::TAssignDataExpr(TProgram *prog, const TSourcePos &pos, TDataExprPtr left, TDataExprPtr right)
    : TAssignExpr(prog, pos, std::move(left), std::move(right)) {
  Size = Left->Typ ? Left->Typ->Size : 1;
}

TFlow TAssignDataExpr::Execute() {
  Prog->Step(this);
  auto *source = static_cast<TDataExpr *>(Right.get());
  const std::int32_t sourceAddr = source->GetAddress();
  TData &sourceData = source->GetDataArray();
  const std::int32_t targetAddr = Left->GetAddress();
  TData &targetData = Left->GetDataArray();
  for (std::int32_t i = 0; i < Size; ++i) CellAt(targetData, targetAddr + i) = CellAt(sourceData, sourceAddr + i);
  return TFlow::Normal;
}

TExprPtr TAssignDataExpr::Optimize() {
  OptimizeDataNode(Left);
  OptimizeNode(Right);
  if (!dynamic_cast<TDataExpr *>(Right.get())) RaiseDataNodeReplaced();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Blocks

TBlockExpr::TBlockExpr(TProgram *prog, const TSourcePos &pos)
    : TExpr(prog, pos), Table(std::make_unique<TSymbolTable>(prog->Table, prog->Table ? prog->Table->AddrGen : nullptr)) {}

TBlockExpr::~TBlockExpr() {
  Statements.Clear();
  Table.reset();
}

Variant TBlockExpr::Evaluate() { return StatementValue(Execute()); }

TFlow TBlockExpr::Execute() {
  // The block's scope is the program's current table while it runs (class
  // references are resolved by name in it), also when an error leaves it.
  struct TRestoreTable {
    TProgram *Prog;
    TSymbolTable *Saved;
    ~TRestoreTable() { Prog->Table = Saved; }
  } restore{Prog, Prog->Table};
  Prog->Table = Table.get();
  for (const TExprPtr &statement : Statements.Items) {
    const TFlow flow = statement->Execute();
    if (flow != TFlow::Normal) return flow;
  }
  return TFlow::Normal;
}

void TBlockExpr::Prepare() {
  for (const TExprPtr &statement : Statements.Items) statement->Prepare();
}

TExprPtr TBlockExpr::Optimize() {
  Statements.OptimizeAll();
  // A block whose scope declares something stays: its symbols must outlive
  // the nodes that refer to them, and its table is the current scope while it
  // runs.
  if (Table->Count() > 0) return nullptr;
  if (Statements.Count() == 0) return std::make_unique<TNullExpr>(Prog, Pos);
  if (Statements.Count() == 1) return Statements.Detach(0);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Push nodes

TPushExpr::TPushExpr(TProgram *prog, const TSourcePos &pos, std::int32_t stackAddr, TExpr *argument)
    : TExpr(prog, pos), StackAddr(stackAddr), Argument(argument), DataArgument(dynamic_cast<TDataExpr *>(argument)),
      Stack(prog->Stack) {}

Variant TPushExpr::Evaluate() { throw std::logic_error("A push node is never evaluated"); }

void TPushAddrExpr::PushArgument() {
  if (!DataArgument) {  // not data: the value stands where the address would
    Variant value = Argument->Evaluate();
    CellAt(Stack->Data, Stack->StackPointer + StackAddr) = std::move(value);
    return;
  }
  const std::int32_t address = DataArgument->GetAddress();
  CellAt(Stack->Data, Stack->StackPointer + StackAddr) = Variant(address);
}

void TPushResultExpr::PushArgument() {
  Variant value = Argument->Evaluate();
  CellAt(Stack->Data, Stack->StackPointer + StackAddr) = std::move(value);
}

TPushDataExpr::TPushDataExpr(TProgram *prog, const TSourcePos &pos, std::int32_t stackAddr, TExpr *argument)
    : TPushExpr(prog, pos, stackAddr, argument), Size(argument->Typ ? argument->Typ->Size : 1) {}

void TPushDataExpr::PushArgument() {
  if (!DataArgument) {
    Variant value = Argument->Evaluate();
    CellAt(Stack->Data, Stack->StackPointer + StackAddr) = std::move(value);
    return;
  }
  const std::int32_t address = DataArgument->GetAddress();
  TData &data = DataArgument->GetDataArray();
  const std::int32_t target = Stack->StackPointer + StackAddr;
  for (std::int32_t i = 0; i < Size; ++i) CellAt(Stack->Data, target + i) = CellAt(data, address + i);
}
