// kiv2ExprsControl: statements that steer execution (if, case, the loops,
// break, continue, exit), exceptions (raise, try..except with on-clauses,
// try..finally) and the increment node of the optimiser.
//
// break, continue and exit travel as the TFlow a statement's Execute returns:
// a loop tests it after its body, blocks and branches hand it on. Script
// exceptions travel as EScriptException, run-time errors already reported as
// EScriptError (never caught by script code).
#include <exception>

#include "kiv2Exprs.h"

// The condition's type must accept Boolean (Boolean and Variant conditions).
static void CheckCondition(TProgram *prog, TExpr *condition) {
  condition->CheckTypes();
  if (!TypeAccepts(condition->Typ, prog->BooleanType)) prog->Msgs->AddSyntaxStop(condition->Pos, "Boolean expected");
}

static inline TFlow ExecuteIfPresent(const TExprPtr &statement) {
  return statement ? statement->Execute() : TFlow::Normal;
}

static inline void PrepareIfPresent(const TExprPtr &node) {
  if (node) node->Prepare();
}

// ---------------------------------------------------------------------------
// if

Variant TIfExpr::Evaluate() { return StatementValue(Execute()); }

TFlow TIfExpr::Execute() {
  Prog->Step(this);
  if (ValueAsBoolean(Condition->Evaluate())) return ExecuteIfPresent(ThenBranch);
  return ExecuteIfPresent(ElseBranch);
}

void TIfExpr::Prepare() {
  Condition->Prepare();
  PrepareIfPresent(ThenBranch);
  PrepareIfPresent(ElseBranch);
}

void TIfExpr::CheckTypes() { CheckCondition(Prog, Condition.get()); }

// ---------------------------------------------------------------------------
// case

void TCaseCondition::Prepare() {
  if (OwnsBranch) PrepareIfPresent(OwnedBranch);  // a shared branch is prepared by its owner
}

void TCaseCondition::Optimize() {
  if (OwnsBranch) OptimizeNode(OwnedBranch);  // the sharers see the result through their slot
}

TCompareCaseCondition::TCompareCaseCondition(TExpr *caseValue, TExprPtr compareValue)
    : TCaseCondition(caseValue), CompareValue(std::move(compareValue)) {}

void TCompareCaseCondition::Prepare() {
  CompareValue->Prepare();
  TCaseCondition::Prepare();
}

bool TCompareCaseCondition::Matches(const Variant &value) {
  Variant c = CompareValue->Evaluate();
  if (c.IsIntegerKind() && value.IsIntegerKind()) return c.RawInt() == value.RawInt();
  return VarEquals(c, value);
}

void TCompareCaseCondition::Optimize() { TCaseCondition::Optimize(); }

void TCompareCaseCondition::CheckTypes(TSymbol *caseType) {
  TProgram *prog = CompareValue->Prog;
  if (caseType && caseType == prog->FloatType && CompareValue->Typ == prog->IntegerType) {
    const TSourcePos pos = CompareValue->Pos;
    CompareValue = std::make_unique<TFloatExpr>(prog, pos, std::move(CompareValue));
  }
  if (!TypeAccepts(caseType, CompareValue->Typ))
    prog->Msgs->AddSyntaxError(CompareValue->Pos, Format("Incompatible types: \"%s\" and \"%s\"",
                                                         TypeDisplayName(caseType),
                                                         TypeDisplayName(CompareValue->Typ)));
}

TRangeCaseCondition::TRangeCaseCondition(TExpr *caseValue, TExprPtr rangeFrom, TExprPtr rangeTo)
    : TCaseCondition(caseValue), RangeFrom(std::move(rangeFrom)), RangeTo(std::move(rangeTo)) {}

void TRangeCaseCondition::Prepare() {
  RangeFrom->Prepare();
  RangeTo->Prepare();
  TCaseCondition::Prepare();
}

bool TRangeCaseCondition::Matches(const Variant &value) {
  // RangeTo is evaluated only when the value is not below RangeFrom.
  Variant from = RangeFrom->Evaluate();
  if (VarCompare(value, from) < 0) return false;
  Variant to = RangeTo->Evaluate();
  return VarCompare(value, to) <= 0;
}

void TRangeCaseCondition::Optimize() { TCaseCondition::Optimize(); }

void TRangeCaseCondition::CheckTypes(TSymbol *caseType) {
  TProgram *prog = RangeFrom->Prog;
  if (caseType && caseType == prog->FloatType) {
    if (RangeFrom->Typ == prog->IntegerType) {
      const TSourcePos pos = RangeFrom->Pos;
      RangeFrom = std::make_unique<TFloatExpr>(prog, pos, std::move(RangeFrom));
    }
    if (RangeTo->Typ == prog->IntegerType) {
      const TSourcePos pos = RangeTo->Pos;
      RangeTo = std::make_unique<TFloatExpr>(prog, pos, std::move(RangeTo));
    }
  }
  if (!TypeAccepts(RangeFrom->Typ, RangeTo->Typ))
    prog->Msgs->AddSyntaxError(RangeFrom->Pos,
                               Format("Range start and range stop are of incompatible types: %s and %s",
                                      TypeDisplayName(RangeFrom->Typ), TypeDisplayName(RangeTo->Typ)));
  if (!TypeAccepts(caseType, RangeFrom->Typ))
    prog->Msgs->AddSyntaxError(RangeFrom->Pos, Format("Incompatible types: \"%s\" and \"%s\"",
                                                      TypeDisplayName(caseType), TypeDisplayName(RangeFrom->Typ)));
}

Variant TCaseExpr::Evaluate() { return StatementValue(Execute()); }

TFlow TCaseExpr::Execute() {
  Prog->Step(this);
  const Variant value = CaseValue->Evaluate();
  for (const auto &condition : Conditions) {
    if (condition->Matches(value)) {
      TExpr *branch = condition->Branch();
      return branch ? branch->Execute() : TFlow::Normal;
    }
  }
  return ExecuteIfPresent(ElseBranch);
}

void TCaseExpr::Prepare() {
  CaseValue->Prepare();
  for (const auto &condition : Conditions) condition->Prepare();
  PrepareIfPresent(ElseBranch);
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

Variant TForExpr::Evaluate() { return StatementValue(Execute()); }

TFlow TForExpr::Execute() {
  // The loop runs only when the bounds are in order; then both bounds are
  // evaluated again and fixed as integers.
  {
    Variant from = FromValue->Evaluate();
    Variant to = ToValue->Evaluate();
    const int c = VarCompare(from, to);
    if (IsUpward ? c > 0 : c < 0) return TFlow::Normal;
  }
  std::int64_t i = ValueAsInteger(FromValue->Evaluate());
  LoopVariable->AssignValue(Variant(static_cast<std::int32_t>(i)));
  const std::int64_t stop = ValueAsInteger(ToValue->Evaluate());
  const std::int64_t delta = IsUpward ? 1 : -1;
  if (IsUpward ? i > stop : i < stop) return TFlow::Normal;
  for (;;) {
    Prog->Step(this);
    const TFlow flow = Body->Execute();
    if (flow == TFlow::Break) break;
    if (flow == TFlow::Exit) return flow;
    i += delta;
    LoopVariable->AssignValue(Variant::FromInt64(i));
    if (IsUpward ? i > stop : i < stop) break;
  }
  return TFlow::Normal;
}

void TForExpr::Prepare() {
  LoopVariable->Prepare();
  FromValue->Prepare();
  ToValue->Prepare();
  Body->Prepare();
}

TExprPtr TForExpr::Optimize() {
  OptimizeNode(FromValue);
  OptimizeNode(ToValue);
  OptimizeNode(Body);
  return nullptr;
}

void TForExpr::CheckTypes() {
  FromValue->CheckTypes();
  if (!TypeAccepts(FromValue->Typ, Prog->IntegerType))
    Prog->Msgs->AddSyntaxStop(FromValue->Pos, "Integer expression expected");
  ToValue->CheckTypes();
  if (!TypeAccepts(ToValue->Typ, Prog->IntegerType))
    Prog->Msgs->AddSyntaxStop(ToValue->Pos, "Integer expression expected");
}

// ---------------------------------------------------------------------------
// while and repeat

Variant TLoopExpr::Evaluate() { return StatementValue(Execute()); }

void TLoopExpr::Prepare() {
  Condition->Prepare();
  Body->Prepare();
}

void TLoopExpr::CheckTypes() { CheckCondition(Prog, Condition.get()); }

TFlow TWhileExpr::Execute() {
  while (ValueAsBoolean(Condition->Evaluate())) {
    Prog->Step(this);
    const TFlow flow = Body->Execute();
    if (flow == TFlow::Break) break;
    if (flow == TFlow::Exit) return flow;
  }
  return TFlow::Normal;
}

TFlow TRepeatExpr::Execute() {
  do {
    Prog->Step(this);
    const TFlow flow = Body->Execute();
    if (flow == TFlow::Break) break;
    if (flow == TFlow::Exit) return flow;
  } while (!ValueAsBoolean(Condition->Evaluate()));
  return TFlow::Normal;
}

// ---------------------------------------------------------------------------
// break, continue, exit

Variant TBreakExpr::Evaluate() { return StatementValue(Execute()); }

TFlow TBreakExpr::Execute() {
  Prog->Step(this);
  return TFlow::Break;
}

Variant TContinueExpr::Evaluate() { return StatementValue(Execute()); }

TFlow TContinueExpr::Execute() {
  Prog->Step(this);
  return TFlow::Continue;
}

Variant TExitExpr::Evaluate() { return StatementValue(Execute()); }

TFlow TExitExpr::Execute() {
  Prog->Step(this);
  return TFlow::Exit;
}

// ---------------------------------------------------------------------------
// raise

Variant TRaiseExpr::Evaluate() { return StatementValue(Execute()); }

TFlow TRaiseExpr::Execute() {
  Prog->Step(this);
  const std::int32_t id = ValueAsInteger(ExceptionValue->Evaluate());
  throw EScriptException("User defined exception!", Pos, id);
}

void TRaiseExpr::Prepare() { ExceptionValue->Prepare(); }

void TRaiseExpr::CheckTypes() { ExceptionValue->CheckTypes(); }

// ---------------------------------------------------------------------------
// try

Variant TExceptionExpr::Evaluate() { return StatementValue(Execute()); }

Variant TExceptDoExpr::Evaluate() { return StatementValue(Execute()); }

TFlow TExceptDoExpr::Execute() { return ExecuteIfPresent(DoBlock); }

void TExceptDoExpr::Prepare() {
  PrepareIfPresent(DoBlock);
  Variable->Resolve();
}

TFlow TExceptExpr::Execute() {
  std::int32_t objectID = 0;
  try {
    return TryBlock->Execute();
  } catch (const EScriptException &e) {
    objectID = e.ObjectID;
  } catch (const EScriptError &) {
    throw;  // already reported: never caught by script code
  } catch (const EFlowControl &) {
    throw;
  } catch (const std::exception &e) {
    Prog->Msgs->AddRuntimeStop(Pos, e.what());
  }

  // The handler runs outside the C++ handler above: it may raise anew.
  TScriptObj *obj = Prog->FindObject(objectID);
  if (OnClauses.empty()) {
    const TFlow flow = ExecuteIfPresent(HandlerBlock);
    if (flow == TFlow::Normal && obj) Prog->ReleaseObject(objectID);
    return flow;
  }
  if (obj) {
    for (const auto &clause : OnClauses) {
      if (!TypeAccepts(clause->Variable->Typ, obj->GetClassSym())) continue;
      TStack *stack = Prog->Stack;
      stack->Data[static_cast<std::size_t>(stack->BasePointer + clause->Variable->StackAddr)] = Variant(obj->Id);
      return clause->Execute();  // the object stays registered
    }
  }
  const TFlow flow = ExecuteIfPresent(ElseBranch);
  if (flow == TFlow::Normal && obj) Prog->ReleaseObject(objectID);
  return flow;
}

void TExceptExpr::Prepare() {
  TryBlock->Prepare();
  PrepareIfPresent(HandlerBlock);
  for (const auto &clause : OnClauses) clause->Prepare();
  PrepareIfPresent(ElseBranch);
}

TFlow TFinallyExpr::Execute() {
  TFlow flow = TFlow::Normal;
  std::exception_ptr pending;
  try {
    flow = TryBlock->Execute();
  } catch (const EScriptError &) {
    throw;  // a run-time error skips the handler
  } catch (const EFlowControl &) {
    throw;
  } catch (const std::exception &) {
    pending = std::current_exception();
  }
  if (pending) {
    // The handler runs, then the exception goes on, unless the handler
    // itself leaves by break, continue or exit.
    const TFlow handlerFlow = ExecuteIfPresent(HandlerBlock);
    if (handlerFlow != TFlow::Normal) return handlerFlow;
    std::rethrow_exception(pending);
  }
  if (flow != TFlow::Normal) return flow;  // break, continue and exit skip the handler
  return ExecuteIfPresent(HandlerBlock);
}

void TFinallyExpr::Prepare() {
  TryBlock->Prepare();
  PrepareIfPresent(HandlerBlock);
}

// ---------------------------------------------------------------------------
// Increment (x := x + y after optimisation)

TIncrExpr::TIncrExpr(TProgram *prog, const TSourcePos &pos, TDataExprPtr target, TExprPtr increment)
    : TExpr(prog, pos), Target(std::move(target)), Increment(std::move(increment)) {}

Variant TIncrExpr::Evaluate() {
  Execute();
  return Variant();
}

TFlow TIncrExpr::Execute() {
  Variant a = Target->Evaluate();
  Variant b = Increment->Evaluate();
  if (a.IsIntegerKind() && b.IsIntegerKind())
    Target->AssignValue(Variant::FromInt64(static_cast<std::int64_t>(a.RawInt()) + b.RawInt()));
  else
    Target->AssignValue(VarAdd(a, b));
  return TFlow::Normal;
}

void TIncrExpr::Prepare() {
  Target->Prepare();
  Increment->Prepare();
}
