// kiv2ExprsControl: statements that steer execution (if, case, the loops,
// break, continue, exit), exceptions (raise, try..except with on-clauses,
// try..finally) and the increment node of the optimiser.
//
// break, continue, exit and a raised script exception travel as the TFlow a
// statement's Execute returns: a loop tests it after its body, blocks and
// branches hand it on, try statements handle Raise. The exception in flight
// is held by the run (TProgram::TRootParts::Raised). Host errors are C++ exceptions until
// a try statement or a call turns them into an exception in flight; run-time
// errors already reported unwind as EScriptError and are never caught by
// script code.
#include <exception>

#include <algorithm>
#include <new>
#include <typeinfo>

#include "kiv2Exprs.h"
#include "kiv2ExprsControl.h"
#include "kiv2ExprsFlat.h"
#include "kiv2ExprsCore.h"
#include "kiv2ExprsLimits.h"
#include "kiv2ExprsOps.h"
#include "kiv2ExprsShapes.h"

// The condition's type must accept Boolean (Boolean and Variant conditions).
static void CheckCondition(TProgram *prog, TExpr *condition) {
  condition->CheckTypes();
  if (!TypeAccepts(condition->Typ, prog->BooleanType())) prog->Msgs->AddSyntaxStop(condition->SourcePos(), "Boolean expected");
}

static inline TFlow ExecuteIfPresent(const TExprPtr &statement) {
  return statement ? RunStatement(*statement) : TFlow::Normal;
}

// ---------------------------------------------------------------------------
// if

bool TIfExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

TFlow TIfExpr::Execute() {
  Step();
  bool condition;
  if (!Condition->EvalBool(condition)) return TFlow::Raise;
  return ExecuteIfPresent(condition ? ThenBranch : ElseBranch);
}

bool TIfExpr::Flatten(TFlatBuilder &builder) {
  const std::size_t test = builder.If(this, Condition.get());
  if (ThenBranch) builder.Statement(ThenBranch.get(), true);
  const std::size_t jump = builder.Jump();
  builder.Aim(test);
  if (ElseBranch) builder.Statement(ElseBranch.get(), true);
  builder.Aim(jump);
  return true;
}

void TIfExpr::Prepare() {
  PrepareNode(Condition);
  PrepareNode(ThenBranch);
  PrepareNode(ElseBranch);
}

TExprPtr TIfExpr::Specialize() { return Condition->FuseCondition(*this); }

void TIfExpr::CheckTypes() { CheckCondition(Prog, Condition.get()); }

// ---------------------------------------------------------------------------
// case

void TCaseCondition::Prepare() {
  if (OwnsBranch) PrepareNode(OwnedBranch);  // a shared branch is prepared by its owner
}

void TCaseCondition::Optimize() {
  if (OwnsBranch) OptimizeNode(OwnedBranch);  // the sharers see the result through their slot
}

TCompareCaseCondition::TCompareCaseCondition(TExpr *caseValue, TExprPtr compareValue)
    : TCaseCondition(caseValue), CompareValue(std::move(compareValue)) {}

void TCompareCaseCondition::Prepare() {
  PrepareNode(CompareValue);
  TCaseCondition::Prepare();
}

bool TCompareCaseCondition::Matches(const Variant &value, bool &match) {
  Variant c;
  if (!CompareValue->Eval(c)) return false;
  if (c.IsIntegerKind() && value.IsIntegerKind())
    match = c.RawInt() == value.RawInt();
  else
    match = AtNode(CompareValue.get(), [&] { return VarEquals(c, value); });
  return true;
}

void TCompareCaseCondition::Optimize() { TCaseCondition::Optimize(); }

void TCompareCaseCondition::CheckTypes(TSymbol *caseType) {
  TProgram *prog = CompareValue->Prog;
  if (caseType && caseType == prog->FloatType() && CompareValue->Typ == prog->IntegerType()) {
    const TSourcePos pos = CompareValue->SourcePos();
    CompareValue = MakeNode<TFloatExpr>(prog, pos, std::move(CompareValue));
  }
  if (!TypeAccepts(caseType, CompareValue->Typ))
    prog->Msgs->AddSyntaxError(CompareValue->SourcePos(), Format("Incompatible types: \"%s\" and \"%s\"",
                                                         TypeDisplayName(caseType),
                                                         TypeDisplayName(CompareValue->Typ)));
}

TRangeCaseCondition::TRangeCaseCondition(TExpr *caseValue, TExprPtr rangeFrom, TExprPtr rangeTo)
    : TCaseCondition(caseValue), RangeFrom(std::move(rangeFrom)), RangeTo(std::move(rangeTo)) {}

void TRangeCaseCondition::Prepare() {
  PrepareNode(RangeFrom);
  PrepareNode(RangeTo);
  TCaseCondition::Prepare();
}

bool TRangeCaseCondition::Matches(const Variant &value, bool &match) {
  // RangeTo is evaluated only when the value is not below RangeFrom.
  Variant from, to;
  if (!RangeFrom->Eval(from)) return false;
  if (AtNode(RangeFrom.get(), [&] { return VarCompare(value, from); }) < 0) {
    match = false;
    return true;
  }
  if (!RangeTo->Eval(to)) return false;
  match = AtNode(RangeTo.get(), [&] { return VarCompare(value, to); }) <= 0;
  return true;
}

void TRangeCaseCondition::Optimize() { TCaseCondition::Optimize(); }

void TRangeCaseCondition::CheckTypes(TSymbol *caseType) {
  TProgram *prog = RangeFrom->Prog;
  if (caseType && caseType == prog->FloatType()) {
    if (RangeFrom->Typ == prog->IntegerType()) {
      const TSourcePos pos = RangeFrom->SourcePos();
      RangeFrom = MakeNode<TFloatExpr>(prog, pos, std::move(RangeFrom));
    }
    if (RangeTo->Typ == prog->IntegerType()) {
      const TSourcePos pos = RangeTo->SourcePos();
      RangeTo = MakeNode<TFloatExpr>(prog, pos, std::move(RangeTo));
    }
  }
  if (!TypeAccepts(RangeFrom->Typ, RangeTo->Typ))
    prog->Msgs->AddSyntaxError(RangeFrom->SourcePos(),
                               Format("Range start and range stop are of incompatible types: %s and %s",
                                      TypeDisplayName(RangeFrom->Typ), TypeDisplayName(RangeTo->Typ)));
  if (!TypeAccepts(caseType, RangeFrom->Typ))
    prog->Msgs->AddSyntaxError(RangeFrom->SourcePos(), Format("Incompatible types: \"%s\" and \"%s\"",
                                                      TypeDisplayName(caseType), TypeDisplayName(RangeFrom->Typ)));
}

bool TCaseExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

TFlow TCaseExpr::Execute() {
  Step();
  Variant value;
  if (!CaseValue->Eval(value)) return TFlow::Raise;
  for (const auto &condition : Conditions) {
    bool match;
    if (!condition->Matches(value, match)) return TFlow::Raise;
    if (match) {
      TExpr *branch = condition->Branch();
      return branch ? RunStatement(*branch) : TFlow::Normal;
    }
  }
  return ExecuteIfPresent(ElseBranch);
}

namespace {

// A case statement whose labels are all integer constants, once prepared: an
// integer value picks its branch through a table (the first label that
// matches wins, as in the labels' order); any other value is matched label by
// label as usual.
class TTableCaseExpr final : public TCaseExpr {
public:
  TTableCaseExpr(TCaseExpr &from, std::int64_t low, std::vector<std::int32_t> table)
      : TCaseExpr(from.Prog, from.Pos), Low(low), Table(std::move(table)) {
    Conditions = std::move(from.Conditions);
    ElseBranch = std::move(from.ElseBranch);
    CaseValue = std::move(from.CaseValue);
    Typ = from.Typ;
    Value = ClassifyOperand(CaseValue.get());
  }

  TFlow Execute() override {
    Step();
    TRaw raw;
    if (Value.Shape == TShape::Var) {
      raw = (*Value.Base)[Value.Addr].PeekRaw();
    } else {
      raw = CaseValue->EvalRaw();
      if (raw.Kind == RawRaise) return TFlow::Raise;
    }
    if (!Variant::RawIsInteger(raw)) return MatchOneByOne(Value.Shape == TShape::Var ? Variant::ShareRaw(raw) : raw);
    const std::uint64_t at = static_cast<std::uint64_t>(Variant::RawIntOf(raw) - Low);
    TExpr *branch = ElseBranch.get();
    if (at < Table.size()) {
      const std::int32_t index = Table[at];
      if (index >= 0) branch = Conditions[static_cast<std::size_t>(index)]->Branch();
    }
    return branch ? RunStatement(*branch) : TFlow::Normal;
  }

private:
  [[gnu::noinline]] TFlow MatchOneByOne(TRaw raw) {
    const Variant value = Variant::FromRaw(raw);
    for (const auto &condition : Conditions) {
      bool match;
      if (!condition->Matches(value, match)) return TFlow::Raise;
      if (match) {
        TExpr *branch = condition->Branch();
        return branch ? RunStatement(*branch) : TFlow::Normal;
      }
    }
    return ElseBranch ? RunStatement(*ElseBranch) : TFlow::Normal;
  }

  TOperand Value;
  std::int64_t Low;
  std::vector<std::int32_t> Table;  // branch index per value from Low, -1 for none
};

// The integer value of a constant label node.
bool IntegerLabel(const TExprPtr &node, std::int64_t &value) {
  auto *c = dynamic_cast<TConstExpr *>(node.get());
  if (!c) return false;
  const Variant &v = c->Cells()[c->Addr];
  if (!v.IsIntegerKind()) return false;
  value = v.RawInt();
  return true;
}

}  // namespace

// Tables up to this many entries are worth their memory.
static constexpr std::int64_t MaxCaseTable = 4096;

TExprPtr TCaseExpr::Specialize() {
  if (typeid(*this) != typeid(TCaseExpr) || Conditions.empty()) return nullptr;
  struct TLabel {
    std::int64_t From, To;
  };
  std::vector<TLabel> labels;
  for (const auto &condition : Conditions) {
    TLabel label;
    if (auto *compare = dynamic_cast<TCompareCaseCondition *>(condition.get())) {
      if (!IntegerLabel(compare->CompareValue, label.From)) return nullptr;
      label.To = label.From;
    } else if (auto *range = dynamic_cast<TRangeCaseCondition *>(condition.get())) {
      if (!IntegerLabel(range->RangeFrom, label.From) || !IntegerLabel(range->RangeTo, label.To)) return nullptr;
    } else {
      return nullptr;
    }
    labels.push_back(label);
  }
  std::int64_t low = INT64_MAX, high = INT64_MIN;
  for (const TLabel &label : labels) {
    if (label.From > label.To) continue;  // matches nothing
    low = std::min(low, label.From);
    high = std::max(high, label.To);
  }
  if (low > high || high - low >= MaxCaseTable) return nullptr;
  std::vector<std::int32_t> table(static_cast<std::size_t>(high - low + 1), -1);
  for (std::size_t i = 0; i < labels.size(); ++i)
    for (std::int64_t v = labels[i].From; v <= labels[i].To; ++v) {
      std::int32_t &slot = table[static_cast<std::size_t>(v - low)];
      if (slot < 0) slot = static_cast<std::int32_t>(i);
    }
  return PlaceNode<TTableCaseExpr>(Prog, *this, low, std::move(table));
}

void TCaseExpr::Prepare() {
  PrepareNode(CaseValue);
  for (const auto &condition : Conditions) condition->Prepare();
  PrepareNode(ElseBranch);
}

TExprPtr TCaseExpr::Optimize() {
  OptimizeNode(CaseValue);
  for (const auto &condition : Conditions) {
    condition->CaseValue = CaseValue.get();
    condition->Optimize();
  }
  OptimizeNode(ElseBranch);
  return nullptr;
}

void TCaseExpr::CheckTypes() {
  for (const auto &condition : Conditions) condition->CheckTypes(CaseValue->Typ);
}

// ---------------------------------------------------------------------------
// for

bool TForExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

TFlow TForExpr::Execute() {
  // The loop runs only when the bounds are in order; then both bounds are
  // evaluated again and fixed as integers.
  {
    Variant from, to;
    if (!FromValue->Eval(from) || !ToValue->Eval(to)) return TFlow::Raise;
    const int c = AtNode(this, [&] { return VarCompare(from, to); });
    if (IsUpward ? c > 0 : c < 0) return TFlow::Normal;
  }
  Variant bound;
  if (!FromValue->Eval(bound)) return TFlow::Raise;
  std::int64_t i = AtNode(FromValue.get(), [&] { return ValueAsInteger(bound); });
  if (!SetLoopVariable(Variant(static_cast<std::int32_t>(i)))) return TFlow::Raise;
  if (!ToValue->Eval(bound)) return TFlow::Raise;
  const std::int64_t stop = AtNode(ToValue.get(), [&] { return ValueAsInteger(bound); });
  const std::int64_t delta = IsUpward ? 1 : -1;
  if (IsUpward ? i > stop : i < stop) return TFlow::Normal;
  for (;;) {
    Step();
    const TFlow flow = RunInnerStatement(*Body);
    if (flow == TFlow::Break) break;
    if (flow == TFlow::Exit || flow == TFlow::Raise) return flow;
    i += delta;
    if (!SetLoopVariable(Variant::FromInt64(i))) return TFlow::Raise;
    if (IsUpward ? i > stop : i < stop) break;
  }
  return TFlow::Normal;
}

void TForExpr::Prepare() {
  PrepareDataNode(LoopVariable);
  LoopCell = ClassifyOperand(LoopVariable.get());
  PrepareNode(FromValue);
  PrepareNode(ToValue);
  PrepareNode(Body);
}

TExprPtr TForExpr::Optimize() {
  OptimizeNode(FromValue);
  OptimizeNode(ToValue);
  OptimizeNode(Body);
  return nullptr;
}

void TForExpr::CheckTypes() {
  FromValue->CheckTypes();
  if (!TypeAccepts(FromValue->Typ, Prog->IntegerType()))
    Prog->Msgs->AddSyntaxStop(FromValue->SourcePos(), "Integer expression expected");
  ToValue->CheckTypes();
  if (!TypeAccepts(ToValue->Typ, Prog->IntegerType()))
    Prog->Msgs->AddSyntaxStop(ToValue->SourcePos(), "Integer expression expected");
}

// ---------------------------------------------------------------------------
// while and repeat

bool TLoopExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

void TLoopExpr::Prepare() {
  PrepareNode(Condition);
  PrepareNode(Body);
}

TExprPtr TLoopExpr::Specialize() { return Condition->FuseCondition(*this); }

void TLoopExpr::CheckTypes() { CheckCondition(Prog, Condition.get()); }

TFlow TWhileExpr::Execute() {
  for (;;) {
    bool condition;
    if (!Condition->EvalBool(condition)) return TFlow::Raise;
    if (!condition) break;
    TFlow flow;
    if (!RunLoopTurn(*this, *Body, flow)) return flow;
  }
  return TFlow::Normal;
}

TFlow TRepeatExpr::Execute() {
  for (;;) {
    TFlow flow;
    if (!RunLoopTurn(*this, *Body, flow)) return flow;
    bool condition;
    if (!Condition->EvalBool(condition)) return TFlow::Raise;
    if (condition) break;
  }
  return TFlow::Normal;
}

// ---------------------------------------------------------------------------
// break, continue, exit

bool TBreakExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

TFlow TBreakExpr::Execute() {
  Step();
  return TFlow::Break;
}

bool TContinueExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

TFlow TContinueExpr::Execute() {
  Step();
  return TFlow::Continue;
}

bool TExitExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

TFlow TExitExpr::Execute() {
  Step();
  return TFlow::Exit;
}

// ---------------------------------------------------------------------------
// raise

bool TRaiseExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

TFlow TRaiseExpr::Execute() {
  Step();
  Variant created;
  if (!ExceptionValue->Eval(created)) return TFlow::Raise;  // the constructor raised instead
  return Prog->RaiseObject(ValueAsInteger(created), SourcePos());
}

void TRaiseExpr::Prepare() { PrepareNode(ExceptionValue); }

void TRaiseExpr::CheckTypes() { ExceptionValue->CheckTypes(); }

// ---------------------------------------------------------------------------
// try

bool TExceptionExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

bool TExceptDoExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

TFlow TExceptDoExpr::Execute() { return ExecuteIfPresent(DoBlock); }

void TExceptDoExpr::Prepare() {
  PrepareNode(DoBlock);
  Variable->Resolve();
}

// Runs a try part. A host error inside it becomes the exception in flight
// (an EOrlo object) at the place it carries, or else at the try statement.
static TFlow ExecuteTryPart(TExceptionExpr *node) {
  TExpr *&noted = node->Prog->Root->Statement;
  TExpr *const outer = noted;
  try {
    return RunInnerStatement(*node->TryBlock);
  } catch (const EScriptError &) {
    throw;  // a limit goes on to be reported at the statement noted inside
  } catch (const std::bad_alloc &) {
    throw;
  } catch (...) {
    noted = outer;
    node->Prog->RaiseCurrentException(node->SourcePos());  // run-time errors pass on
    return TFlow::Raise;
  }
}

TFlow TExceptExpr::Execute() {
  const TFlow flow = ExecuteTryPart(this);
  if (flow != TFlow::Raise || Prog->IsEnding()) return flow;

  // The handler owns the exception while it runs (it may raise and handle
  // others) and releases its object when it ends, however it ends.
  TProgram::TRaised raised = Prog->TakeRaised();
  const std::int32_t id = raised.ObjectID;
  TScriptObj *obj = Prog->FindObject(id);
  TExpr *handler = nullptr;
  if (OnClauses.empty()) {
    handler = HandlerBlock.get();
  } else {
    if (obj) {
      for (const auto &clause : OnClauses) {
        if (!TypeAccepts(clause->Variable->Typ, obj->GetClassSym())) continue;
        Prog->Stack->Frame[clause->Variable->StackAddr] = Variant(id);
        handler = clause.get();
        break;
      }
    }
    if (!handler) {
      if (!ElseBranch) {
        // No clause takes it: it goes on to the handlers further out.
        Prog->RestoreRaised(std::move(raised));
        return TFlow::Raise;
      }
      handler = ElseBranch.get();
    }
  }
  struct TRelease {
    TProgram *Prog;
    std::int32_t Id;
    ~TRelease() { Prog->ReleaseObject(Id); }
  } release{Prog, id};
  return handler ? RunStatement(*handler) : TFlow::Normal;
}

void TExceptExpr::Prepare() {
  PrepareNode(TryBlock);
  PrepareNode(HandlerBlock);
  for (const auto &clause : OnClauses) clause->Prepare();
  PrepareNode(ElseBranch);
}

// The handler runs however the try part ends: normally, by break, continue or
// exit (which then go on) and by an exception (which then goes on, unless the
// handler itself leaves by break, continue, exit or another exception).
TFlow TFinallyExpr::Execute() {
  const TFlow flow = ExecuteTryPart(this);
  if (flow == TFlow::Raise && Prog->IsEnding()) return flow;
  TProgram::TRaised pending;
  if (flow == TFlow::Raise) pending = Prog->TakeRaised();
  const TFlow handlerFlow = ExecuteIfPresent(HandlerBlock);
  if (handlerFlow != TFlow::Normal) {
    if (flow == TFlow::Raise) Prog->ReleaseObject(pending.ObjectID);
    return handlerFlow;
  }
  if (flow == TFlow::Raise) Prog->RestoreRaised(std::move(pending));
  return flow;
}

void TFinallyExpr::Prepare() {
  PrepareNode(TryBlock);
  PrepareNode(HandlerBlock);
}

// ---------------------------------------------------------------------------
// Increment (x := x + y after optimisation)

TIncrExpr::TIncrExpr(TProgram *prog, TNodePlace pos, const TSourcePos &sumPos, TDataExprPtr target,
                     TExprPtr increment)
    : TExpr(prog, pos), SumPos(sumPos), Target(std::move(target)), Increment(std::move(increment)) {}

bool TIncrExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

// The assignment it replaces is a statement: it takes its step as well.
TFlow TIncrExpr::Execute() {
  Step();
  Variant a, b;
  if (!Target->Eval(a) || !Increment->Eval(b)) return TFlow::Raise;
  Variant sum;
  if (a.IsIntegerKind() && b.IsIntegerKind()) {
    sum = Variant::FromInt64(static_cast<std::int64_t>(a.RawInt()) + b.RawInt());
  } else {
    // A failing sum is reported where the sum was written.
    try {
      sum = VarAdd(a, b);
    } catch (...) {
      RethrowAt(SumPos);
    }
  }
  return Target->Assign(sum) ? TFlow::Normal : TFlow::Raise;
}

void TIncrExpr::Prepare() {
  PrepareDataNode(Target);
  PrepareNode(Increment);
}
