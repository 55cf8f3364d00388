// kiv2ExprsCore: the node protocol, data nodes that locate script data in the
// data stack, constants, assignments, statement blocks and the push nodes that
// copy call arguments into a callee's frame.
#include <algorithm>
#include <stdexcept>
#include <typeinfo>

#include "kiv2Exprs.h"
#include "kiv2ExprsCalls.h"
#include "kiv2ExprsControl.h"
#include "kiv2ExprsFlat.h"
#include "kiv2ExprsCore.h"
#include "kiv2ExprsLimits.h"
#include "kiv2ExprsOps.h"
#include "kiv2ExprsShapes.h"


// ---------------------------------------------------------------------------
// Node protocol

TExpr::TExpr(TProgram *prog, TNodePlace pos) : Prog(prog), Pos(pos.In(*prog->Positions)) {}

TSourcePos TExpr::SourcePos() const { return Prog->Positions->Decode(Pos); }

void TNodeDelete::operator()(TExpr *node) const noexcept {
  const std::size_t units = node->ArenaUnits;
  if (units == 0) {
    delete node;
    return;
  }
  TNodeArena *arena = node->Prog->NodeArena;
  node->~TExpr();
  arena->Release(node, units);
}

void *TNodeArena::AllocateInNewChunk(std::size_t bytes) {
  // What is left of the current chunk holds the blocks of its size.
  const std::size_t rest = static_cast<std::size_t>(End - Next);
  if (rest >= Unit) {
    const std::size_t units = std::min(rest, Largest) / Unit;
    Unpoison(Next, units * Unit);
    Release(Next, units);
  }
  // A small program takes a small first chunk; the chunks grow to ChunkBytes.
  const std::size_t size = std::min(ChunkBytes, FirstChunkBytes << std::min<std::size_t>(Chunks.size(), 8));
  auto chunk = std::make_unique_for_overwrite<std::byte[]>(size);
  Next = chunk.get();
  End = Next + size;
  Chunks.push_back(std::move(chunk));
  Poison(Next, size);
  void *block = Next;
  Next += bytes;
  Unpoison(block, bytes);
  return block;
}

void TExpr::StepSlow() { Prog->StepSlow(this); }

TExprPtr TExpr::FuseAssignment(TAssignExpr &, const TOperand &) { return nullptr; }

TExprPtr TExpr::FuseCondition(TExpr &) { return nullptr; }

bool TExpr::EvalBool(bool &out) {
  Variant v;
  if (!Eval(v)) return false;
  out = v.IsBoolean() ? v.RawBool() : AtNode(this, [&] { return v.ToBoolean(); });
  return true;
}

TRaw TExpr::EvalRaw() {
  Variant v;
  if (!Eval(v)) return TRaw{RawRaise, 0};
  return v.TakeRaw();
}

TFlow TExpr::Execute() {
  Variant discarded;
  return Eval(discarded) ? TFlow::Normal : TFlow::Raise;
}

Variant TExpr::Evaluate() {
  Variant v;
  if (!Eval(v)) Prog->ThrowRaised();
  return v;
}

bool StatementValue(TFlow flow, Variant &out) {
  out.Clear();
  switch (flow) {
    case TFlow::Normal: return true;
    case TFlow::Raise: return false;
    case TFlow::Break: throw EBreak();
    case TFlow::Continue: throw EContinue();
    case TFlow::Exit: throw EExit();
  }
  return true;
}

std::string TypeDisplayName(const TSymbol *type) { return type ? type->DisplayName() : std::string("Void"); }

void PrepareNode(TExprPtr &node) {
  if (!node) return;
  node->Prepare();
  if (TExprPtr replacement = node->Specialize()) node = std::move(replacement);
}

void OptimizeNode(TExprPtr &node) {
  if (!node) return;
  if (TExprPtr replacement = node->Optimize()) node = std::move(replacement);
}

void RethrowAt(const TSourcePos &pos) {
  try {
    throw;
  } catch (const EScriptError &) {
    throw;
  } catch (const EFlowControl &) {
    throw;
  } catch (const EScriptException &) {
    throw;
  } catch (const EHostErrorAt &) {
    throw;
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &e) {
    throw EHostErrorAt(HostExceptionClassName(e), e.what(), pos);
  }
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

TDataExpr::TDataExpr(TProgram *prog, TNodePlace pos, TSymbol *typ) : TExpr(prog, pos) {
  Typ = typ;
}

bool TDataExpr::Eval(Variant &out) {
  const Variant *cell = Ref();
  if (!cell) return false;
  out = *cell;
  return true;
}

TRaw TDataExpr::EvalRaw() {
  const Variant *cell = Ref();
  if (!cell) return TRaw{RawRaise, 0};
  return cell->CopyRaw();
}

bool TDataExpr::Assign(const Variant &value) {
  Variant *cell = Ref();
  if (!cell) return false;
  *cell = value;
  return true;
}

TVarExpr::TVarExpr(TProgram *prog, TNodePlace pos, TSymbol *typ, TDataSymbol *variable)
    : TDataExpr(prog, pos, typ) {
  Addr = variable->StackAddr;
}

bool TVarExpr::Eval(Variant &out) {
  out = Stack()->Frame[Addr];
  return true;
}

Variant *TVarExpr::Ref() { return Stack()->Frame + Addr; }

bool TVarExpr::Assign(const Variant &value) {
  Stack()->Frame[Addr] = value;
  return true;
}

TVarParentExpr::TVarParentExpr(TProgram *prog, TNodePlace pos, TSymbol *typ, TDataSymbol *variable)
    : TVarExpr(prog, pos, typ, variable), Level(variable->Level) {}

bool TVarParentExpr::Eval(Variant &out) {
  out = *Ref();
  return true;
}

Variant *TVarParentExpr::Ref() { return Stack()->Cells + Stack()->LevelBase(Level) + Addr; }

bool TVarParentExpr::Assign(const Variant &value) {
  *Ref() = value;
  return true;
}

// The absolute stack index a var parameter's cell holds.
static inline std::int32_t ReferencedIndex(const Variant &cell) {
  return cell.IsIntegerKind() ? cell.RawInt() : cell.ToInteger();
}

bool TVarParamExpr::Eval(Variant &out) {
  out = *Ref();
  return true;
}

Variant *TVarParamExpr::Ref() { return Stack()->Cells + ReferencedIndex(Stack()->Frame[Addr]) + MemberOffset; }

bool TVarParamExpr::Assign(const Variant &value) {
  *Ref() = value;
  return true;
}

TVarParamParentExpr::TVarParamParentExpr(TProgram *prog, TNodePlace pos, TSymbol *typ,
                                         TDataSymbol *variable)
    : TVarParamExpr(prog, pos, typ, variable), Level(variable->Level) {}

bool TVarParamParentExpr::Eval(Variant &out) {
  out = *Ref();
  return true;
}

Variant *TVarParamParentExpr::Ref() {
  const Variant &cell = Stack()->Cells[Stack()->LevelBase(Level) + Addr];
  return Stack()->Cells + ReferencedIndex(cell) + MemberOffset;
}

bool TVarParamParentExpr::Assign(const Variant &value) {
  *Ref() = value;
  return true;
}

// ---------------------------------------------------------------------------
// Constants

TConstExpr::TConstExpr(TProgram *prog, TNodePlace pos, TSymbol *typ, Variant *cells)
    : TDataExpr(prog, pos, typ), CellsAt(cells) {
  IsWritable = false;
}

TConstValueExpr::TConstValueExpr(TProgram *prog, TNodePlace pos, TSymbol *typ, const Variant &value)
    : TConstExpr(prog, pos, typ, nullptr), One(value) {
  Hold(&One);
}

TConstBlockExpr::TConstBlockExpr(TProgram *prog, TNodePlace pos, TSymbol *typ, const Variant *cells,
                                 std::size_t count)
    : TConstExpr(prog, pos, typ, nullptr), Block(std::make_unique<Variant[]>(std::max<std::size_t>(count, 1))) {
  std::copy(cells, cells + count, Block.get());
  Hold(Block.get());
}

TNodePtr<TConstExpr> TConstExpr::Make(TProgram *prog, TNodePlace pos, TSymbol *typ, const Variant &value) {
  if (typ && typ->Size > 1) {
    TData cells(static_cast<std::size_t>(typ->Size));
    cells[0] = value;
    return Make(prog, pos, typ, cells);
  }
  if (Variant *cell = prog->NodeArena->LiteralCell(value)) return PlaceNode<TConstExpr>(prog, prog, pos, typ, cell);
  return PlaceNode<TConstValueExpr>(prog, prog, pos, typ, value);
}

TNodePtr<TConstExpr> TConstExpr::Make(TProgram *prog, TNodePlace pos, TSymbol *typ, const TData &data) {
  if (data.size() == 1) return Make(prog, pos, typ, data[0]);
  return PlaceNode<TConstBlockExpr>(prog, prog, pos, typ, data.data(), data.size());
}

Variant *TNodeArena::LiteralCell(const Variant &value) {
  // The key: the kind, then the text of a string or the bits of any other
  // value (so 0 and -0.0, or 1 and True, stay apart).
  std::string key(1, static_cast<char>(value.Kind()));
  if (value.IsString()) {
    key += value.RawString();
  } else {
    const std::uint64_t bits = value.PeekRaw().Bits;
    key.append(reinterpret_cast<const char *>(&bits), sizeof bits);
  }
  if (auto found = LiteralIndex.find(key); found != LiteralIndex.end()) return found->second;
  if (Literals.size() >= MaxLiterals) return nullptr;
  Variant *cell = &Literals.emplace_back(value);
  LiteralIndex.emplace(std::move(key), cell);
  return cell;
}

// ---------------------------------------------------------------------------
// Empty statement

bool TNullExpr::Eval(Variant &out) {
  Step();
  out.Clear();
  return true;
}

TFlow TNullExpr::Execute() {
  Step();
  return TFlow::Normal;
}

// ---------------------------------------------------------------------------
// Assignment

TAssignExpr::TAssignExpr(TProgram *prog, TNodePlace pos, TDataExprPtr left, TExprPtr right)
    : TExpr(prog, pos), Left(std::move(left)), Right(std::move(right)) {}

bool TAssignExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

// The value first, then the target's place (its indices are evaluated after
// the value).
TFlow TAssignExpr::Execute() {
  Step();
  Variant value;
  if (!Right->Eval(value)) return TFlow::Raise;
  if (TargetIsFrameVar) {
    Left->Stack()->Frame[Left->Addr] = std::move(value);
    return TFlow::Normal;
  }
  Variant *cell = Left->Ref();
  if (!cell) return TFlow::Raise;
  *cell = std::move(value);
  return TFlow::Normal;
}

namespace {

// An assignment to a variable of the frame or a global, its value read by
// shape.
template <TShape RS>
class TFastAssignExpr final : public TAssignExpr {
public:
  TFastAssignExpr(TAssignExpr &from, const TOperand &target, const TOperand &value)
      : TAssignExpr(from.Prog, from.Pos, std::move(from.Left), std::move(from.Right)), Target(target), Value(value) {}

  bool Flatten(TFlatBuilder &builder) override {
    if constexpr (RS != TShape::Node) return false;
    builder.Step(this);
    builder.Operand(Value, 0);
    builder.Store(Target);
    return true;
  }

  TFlow Execute() override {
    Step();
    if constexpr (RS == TShape::Node) {
      const TRaw value = Value.Node->EvalRaw();
      if (value.Kind == RawRaise) return TFlow::Raise;
      (*Target.Base)[Target.Addr].AssignRaw(value);
    } else {
      Variant temp;
      const Variant *value;
      (void)TRead<RS>::Get(Value, temp, value);
      (*Target.Base)[Target.Addr] = *value;
    }
    return TFlow::Normal;
  }

  TOperand Target, Value;
};

// An assignment to a place that is no plain variable (an array element, a
// field, a var parameter), its value read by shape. As in every assignment
// the value is taken first, then the place (whose indices may run code that
// changes the value's variable).
template <TShape RS>
class TAssignPlaceExpr final : public TAssignExpr {
public:
  TAssignPlaceExpr(TAssignExpr &from, const TOperand &value)
      : TAssignExpr(from.Prog, from.Pos, std::move(from.Left), std::move(from.Right)), Value(value) {}

  TFlow Execute() override {
    Step();
    if constexpr (RS == TShape::Const) {
      // A constant is the same before and after the place is found.
      Variant *cell = Left->Ref();
      if (!cell) return TFlow::Raise;
      cell->AssignRaw(Value.Cell->CopyRaw());
    } else {
      TRaw value;
      if constexpr (RS == TShape::Node) {
        value = Value.Node->EvalRaw();
        if (value.Kind == RawRaise) return TFlow::Raise;
      } else {
        value = (*Value.Base)[Value.Addr].CopyRaw();
      }
      Variant *cell;
      try {
        cell = Left->Ref();
      } catch (...) {
        Variant::FreeRaw(value);
        throw;
      }
      if (!cell) {
        Variant::FreeRaw(value);
        return TFlow::Raise;
      }
      cell->AssignRaw(value);
    }
    return TFlow::Normal;
  }

  TOperand Value;
};

}  // namespace

TExprPtr TAssignExpr::Specialize() {
  if (typeid(*this) != typeid(TAssignExpr)) return nullptr;
  const TOperand target = ClassifyOperand(Left.get());
  const TOperand value = ClassifyOperand(Right.get());
  if (target.Shape != TShape::Var) {
    return WithShape(value.Shape, [&]<TShape RS>() -> TExprPtr {
      return PlaceNode<TAssignPlaceExpr<RS>>(Prog, *this, value);
    });
  }
  if (TExprPtr fused = Right->FuseAssignment(*this, target)) return fused;
  return WithShape(value.Shape, [&]<TShape RS>() -> TExprPtr {
    return PlaceNode<TFastAssignExpr<RS>>(Prog, *this, target, value);
  });
}

void TAssignExpr::Prepare() {
  PrepareDataNode(Left);
  PrepareNode(Right);
  const TExpr &left = *Left;
  TargetIsFrameVar = typeid(left) == typeid(TVarExpr);
}

void TAssignExpr::CheckTypes() {
  Right->CheckTypes();
  const std::string target = TypeDisplayName(Left->Typ);
  const std::string source = TypeDisplayName(Right->Typ);
  const char *const pattern = "Incompatible types: Cannot assign \"%s\" to \"%s\"";
  if (!Left->Typ || !Right->Typ) Prog->Msgs->AddSyntaxStop(SourcePos(), Format(pattern, source, target));
  if (Left->Typ == Prog->FloatType() && Right->Typ == Prog->IntegerType()) {
    const TSourcePos pos = Right->SourcePos();
    Right = MakeNode<TFloatExpr>(Prog, pos, std::move(Right));
  }
  if (!Left->Typ->Accepts(Right->Typ)) Prog->Msgs->AddSyntaxError(SourcePos(), Format(pattern, source, target));
}

// The level of the frame a variable node of an outer frame reads; -1 for the
// running frame.
static std::int32_t OuterLevel(const TVarExpr *var) {
  if (auto *outer = dynamic_cast<const TVarParentExpr *>(var)) return outer->Level;
  if (auto *outer = dynamic_cast<const TVarParamParentExpr *>(var)) return outer->Level;
  return -1;
}

// Whether `node` denotes the same variable cell as `target`: the same address
// of the same frame reached the same way, with the same member offset.
static bool SameVariable(TVarExpr *target, TExpr *node) {
  auto *var = dynamic_cast<TVarExpr *>(node);
  if (!var || typeid(*var) != typeid(*target) || var->Addr != target->Addr || OuterLevel(var) != OuterLevel(target))
    return false;
  auto *targetParam = dynamic_cast<TVarParamExpr *>(target);
  return !targetParam || static_cast<TVarParamExpr *>(var)->MemberOffset == targetParam->MemberOffset;
}

// Whether evaluating `node` runs no code that could change a variable: a
// constant or a plain variable read.
static bool ReadsOnly(TExpr *node) {
  return dynamic_cast<TConstExpr *>(node) != nullptr || dynamic_cast<TVarExpr *>(node) != nullptr;
}

TExprPtr TAssignExpr::Optimize() {
  OptimizeDataNode(Left);
  OptimizeNode(Right);
  auto *target = dynamic_cast<TVarExpr *>(Left.get());
  auto *add = dynamic_cast<TAddExpr *>(Right.get());
  if (!target || !add) return nullptr;
  // A variable of the frame or a global keeps the sum: prepared, the
  // assignment and the sum become one node that adds in place, which the
  // increment is slower than.
  if (ClassifyOperand(target).Shape == TShape::Var) return nullptr;
  // The increment reads x first and appends the other operand, so it must
  // give what the sum gives. x := x + y does, for numbers and strings (a
  // string grows at its end). x := y + x only for numbers, and only when y
  // runs no code that could change x before the sum reads it.
  const TSymbol *typ = Left->Typ;
  const bool isNumber = typ == Prog->IntegerType() || typ == Prog->FloatType();
  if (!isNumber && typ != Prog->StringType()) return nullptr;
  const TSourcePos sumPos = add->SourcePos();
  if (SameVariable(target, add->Left.get()))
    return MakeNode<TIncrExpr>(Prog, Pos, sumPos, std::move(Left), std::move(add->Right));
  if (isNumber && SameVariable(target, add->Right.get()) && ReadsOnly(add->Left.get()))
    return MakeNode<TIncrExpr>(Prog, Pos, sumPos, std::move(Left), std::move(add->Left));
  return nullptr;
}

TInitVarExpr::TInitVarExpr(TProgram *prog, TNodePlace pos, TDataSymbol *variable)
    : TExpr(prog, pos), Variable(variable), Stack(prog->Stack) {}

bool TInitVarExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

TFlow TInitVarExpr::Execute() {
  Variable->InitCells(Stack->Frame + Variable->StackAddr);
  return TFlow::Normal;
}

TAssignDataExpr::TAssignDataExpr(TProgram *prog, TNodePlace pos, TDataExprPtr left, TDataExprPtr right)
    : TAssignExpr(prog, pos, std::move(left), std::move(right)) {
  Size = Left->Typ ? Left->Typ->Size : 1;
}

// The source's cells are copied out before the target's place is taken: the
// target's indices may run code that changes or frees the source.
TFlow TAssignDataExpr::Execute() {
  Step();
  auto *source = static_cast<TDataExpr *>(Right.get());
  const Variant *from = source->Ref();
  if (!from) return TFlow::Raise;
  const TExpr &left = *Left;
  if (Left->IsStackData() && typeid(left) == typeid(TVarExpr)) {
    // A variable of the frame: nothing runs between the two places.
    Variant *to = Left->Ref();
    if (to != from)
      for (std::int32_t i = 0; i < Size; ++i) to[i] = from[i];
    return TFlow::Normal;
  }
  TData cells(from, from + Size);
  Variant *to = Left->Ref();
  if (!to) return TFlow::Raise;
  for (std::int32_t i = 0; i < Size; ++i) to[i] = std::move(cells[static_cast<std::size_t>(i)]);
  return TFlow::Normal;
}

TExprPtr TAssignDataExpr::Optimize() {
  OptimizeDataNode(Left);
  OptimizeNode(Right);
  if (!DataNode(Right.get())) RaiseDataNodeReplaced();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Blocks

TBlockExpr::TBlockExpr(TProgram *prog, TNodePlace pos) : TExpr(prog, pos) {}

TBlockExpr::~TBlockExpr() {
  Statements.Clear();
  Table.reset();
}

bool TBlockExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

TFlow TBlockExpr::Execute() {
  const std::vector<TExprPtr> &items = Statements.Items;
  if (items.empty()) return TFlow::Normal;
  // The last statement is a tail call: the block's frame does not stay
  // under it.
  const std::size_t last = items.size() - 1;
  // Each statement is noted before it runs (as RunStatement does); the place
  // of the note is found once for the block.
  TExpr *&noted = Prog->Root->Statement;
  for (std::size_t i = 0; i < last; ++i) {
    TExpr &statement = *items[i];
    noted = &statement;
    const TFlow flow = statement.Execute();
    if (flow != TFlow::Normal) return flow;
  }
  TExpr &statement = *items[last];
  noted = &statement;
  return statement.Execute();
}

bool TBlockExpr::Flatten(TFlatBuilder &builder) {
  const std::vector<TExprPtr> &items = Statements.Items;
  if (typeid(*this) != typeid(TBlockExpr) || items.empty()) return false;
  for (const TExprPtr &statement : items) builder.Statement(statement.get(), true);
  return true;
}

void TBlockExpr::Prepare() {
  for (TExprPtr &statement : Statements.Items) PrepareNode(statement);
}

// A block of one statement is that statement once prepared: entering a block
// costs nothing (its declarations, if any, were resolved at compile time).
TExprPtr TBlockExpr::Specialize() {
  if (Statements.Count() != 1 || KeepsScope()) return nullptr;
  return Statements.Detach(0);
}

TExprPtr TBlockExpr::Optimize() {
  Statements.OptimizeAll();
  // A block that keeps a scope stays: its symbols and its table must outlive
  // the nodes that refer to them.
  if (KeepsScope()) return nullptr;
  if (Statements.Count() == 0) return MakeNode<TNullExpr>(Prog, Pos);
  if (Statements.Count() == 1) return Statements.Detach(0);
  return nullptr;
}

