// kiv2CompilerDecls: the readers of declarations — variables, constants,
// types (names, aliases, arrays, records), procedure and function headers
// with their parameters, forward declarations and bodies.
#include <cstdint>

#include "kiv2Compiler.h"
#include "kiv2ExprsCore.h"

void Tkiv2Compiler::CheckDataSize(std::int64_t cells, const TSourcePos &pos) {
  if (cells > MaxDataCells) StopAt(pos, Format("Data type too large (more than %d cells)", MaxDataCells));
}

void Tkiv2Compiler::ParseNameList(std::vector<std::string> &list) {
  list.clear();
  do {
    list.push_back(TakeName("Name expected"));
  } while (Tokenizer->Accept(ttCOMMA));
}

// var-decl: name { "," name } ":" type [ "=" expression ]
TExprPtr Tkiv2Compiler::ParseVarDecl() {
  std::vector<std::string> names;
  ParseNameList(names);
  Expect(ttCOLON, "Colon \":\" expected");
  TSourcePos pos = HotPos();
  TSymbol *type = ParseType("");

  std::vector<TDataSymbol *> vars;
  for (const std::string &name : names) {
    CheckNameFree(name);
    vars.push_back(Prog->Table->Put(std::make_unique<TDataSymbol>(name, type)));
  }

  if (vars.size() == 1 && Tokenizer->Accept(ttEQ)) {
    // An initial value is an assignment at the place of the declaration.
    TExprPtr value = ParseExpression();
    TExprPtr assignment = MakeAssignment(MakeVarExpr(vars[0]), std::move(value), pos);
    assignment->CheckTypes();
    return assignment;
  }

  // Otherwise the variables get their type's initial values once, before the
  // statements of the program or procedure run.
  // A procedure makes its block at its first such variable.
  if (!Prog->InitExpr) Prog->InitExpr = MakeNode<TBlockExpr>(Prog, NoPos);
  for (TDataSymbol *var : vars) Prog->InitExpr->AppendStatement(MakeNode<TInitVarExpr>(Prog, pos, var));
  return nullptr;
}

// const-decl: name "=" expression (folded to a constant)
void Tkiv2Compiler::ParseConstDecl() {
  std::string name = TakeName("Name expected");
  CheckNameFree(name);
  Expect(ttEQ, "\"=\" expected");
  TExprPtr e = ParseExpression();
  CheckLooseCall(e.get());
  OptimizeNode(e);
  auto *constant = dynamic_cast<TConstExpr *>(e.get());
  if (!constant) Stop("Constant value expected");
  Prog->Table->PutSymbol(std::make_unique<TConstSymbol>(name, e->Typ, constant->Evaluate()));
}

// type-decl: name "=" type
void Tkiv2Compiler::ParseTypeDecl() {
  std::string name = TakeName("Name expected");
  Expect(ttEQ, "\"=\" expected");
  std::unique_ptr<TSymbol> owned;
  ParseType(name, &owned);
  // Nothing new: a forward-declared class was completed.
  if (!owned) return;
  CheckNameFree(name);
  Prog->Table->PutSymbol(std::move(owned));
}

TSymbol *Tkiv2Compiler::AnonymousType(std::unique_ptr<TSymbol> type) {
  TSymbol *raw = type.get();
  FrameTable->AddToDestroyList(std::move(type));
  return raw;
}

// type: type-name | unit-name "." type-name | RECORD ... END | ARRAY ... | class-type
// A new named type is handed to the caller through `owned`; a new anonymous
// type is kept by the program's table.
TSymbol *Tkiv2Compiler::ParseType(const std::string &name, std::unique_ptr<TSymbol> *owned) {
  TNestingGuard guard(*this);
  std::unique_ptr<TSymbol> created;
  TSymbol *type;
  if (Tokenizer->Accept(ttRECORD)) {
    created = ParseRecordType(name);
    type = created.get();
  } else if (Tokenizer->Accept(ttARRAY)) {
    created = ParseArrayType(name);
    type = created.get();
  } else if (Tokenizer->Accept(ttCLASS)) {
    type = ParseClassType(name, &created);
  } else {
    type = ParseTypeName();
    if (!name.empty()) {
      created = std::make_unique<TAliasSymbol>(name, type);
      type = created.get();
    }
  }
  if (created && (type->Name.empty() || !owned)) return AnonymousType(std::move(created));
  if (owned) *owned = std::move(created);
  return type;
}

// type-name: name | unit-name "." name; an alias stands for its target
TSymbol *Tkiv2Compiler::ParseTypeName() {
  std::string name = TakeName("Type expected");
  TSymbol *s = Prog->Table->Lookup(name);
  if (auto *unit = SymbolCast<TUnitSymbol>(s)) {
    Expect(ttDOT, "Dot \".\" expected");
    name = TakeName("Name expected");
    s = unit->Table->Lookup(name);
  }
  if (!s) Stop(Format("Type \"%s\" not found", name));
  if (!SymbolCast<TTypeSymbol>(s)) Stop(Format("%s is not a Type!", name));
  while (auto *alias = SymbolCast<TAliasSymbol>(s)) s = alias->Typ;
  return s;
}

// One array bound: a constant Integer expression.
Tkiv2Compiler::TBound Tkiv2Compiler::ParseBound() {
  TExprPtr e = ParseExpression();
  CheckLooseCall(e.get());
  OptimizeNode(e);
  auto *constant = dynamic_cast<TConstExpr *>(e.get());
  if (!constant) StopAt(e->SourcePos(), "Bound isn't a constant expression");
  if (e->Typ != Prog->IntegerType()) StopAt(e->SourcePos(), "Bound isn't of type integer");
  return {constant->Evaluate().ToInteger(), e->SourcePos()};
}

// ARRAY "[" bounds { "," bounds } "]" OF type, bounds: expression ".." expression
std::unique_ptr<TSymbol> Tkiv2Compiler::ParseArrayType(const std::string &name) {
  Expect(ttALEFT, "\"[\" expected");
  std::vector<std::pair<TBound, TBound>> dims;
  do {
    TBound low = ParseBound();
    Expect(ttDOTDOT, "\"..\" expected");
    TBound high = ParseBound();
    if (high.Value < low.Value) StopAt(low.Pos, "Lower bound is bigger than upper bound!");
    dims.emplace_back(low, high);
  } while (!Tokenizer->IsKind(ttARIGHT) && Tokenizer->Accept(ttCOMMA));
  Expect(ttARIGHT, "\"]\" expected");
  Expect(ttOF, "OF expected");
  TSymbol *element = ParseType("");

  // Built from the last dimension outwards: array[a, b] of T is an array of
  // arrays. The inner types have no name and are kept by the program's table.
  std::unique_ptr<TSymbol> array;
  for (std::size_t i = dims.size(); i-- > 0;) {
    const auto &[low, high] = dims[i];
    std::int64_t cells = (static_cast<std::int64_t>(high.Value) - low.Value + 1) * element->Size;
    CheckDataSize(cells, low.Pos);
    array = std::make_unique<TArraySymbol>(i == 0 ? name : std::string(), low.Value, high.Value, element);
    if (i > 0) element = AnonymousType(std::move(array));
  }
  return array;
}

// RECORD name { "," name } ":" type { ";" name { "," name } ":" type } [ ";" ] END
std::unique_ptr<TSymbol> Tkiv2Compiler::ParseRecordType(const std::string &name) {
  auto record = std::make_unique<TRecordSymbol>(name);
  std::vector<std::string> names;
  do {
    ParseNameList(names);
    Expect(ttCOLON, "Colon \":\" expected");
    TSymbol *type = ParseType("");
    for (const std::string &member : names) {
      if (record->Members->LookupHere(member)) Msgs->AddSyntaxError(HotPos(), Format("Name \"%s\" already exists", member));
      CheckDataSize(static_cast<std::int64_t>(record->Size) + type->Size, HotPos());
      record->AppendMember(std::make_unique<TMemberSymbol>(member, type));
    }
  } while (!Tokenizer->IsKind(ttEND) && Tokenizer->Accept(ttSEMI) && !Tokenizer->IsKind(ttEND));
  Expect(ttEND, "END expected");
  return record;
}

// ---------------------------------------------------------------------------
// Procedures and functions

// proc-header: ( PROCEDURE | FUNCTION | ... ) name [ params ] [ ":" type ] ";" [ FORWARD ]
TFuncSymbol *Tkiv2Compiler::ParseProcHeader(TFuncKind kind, bool isClassMethod) {
  if (!Tokenizer->IsKind(ttName)) Stop("Name expected");
  std::string name = Tokenizer->Current()->StrValue;
  TSourcePos namePos = HotPos();
  Tokenizer->Drop();
  TSymbol *s = Prog->Table->Lookup(name);

  if (auto *cls = SymbolCast<TClassSymbol>(s)) {
    // A method body runs in a frame of level 1, like its parameters; it can
    // only stand at the level of the main program.
    if (Prog->Level() != 0) Stop("Methods can only be implemented at script level");
    return ParseMethodImplHeader(cls, kind, isClassMethod);
  }
  if (isClassMethod || kind == fkConstructor || kind == fkDestructor) Stop("Class name expected");

  // A forward declaration is completed only by an implementation at its own
  // level; anywhere else the new function hides it.
  const std::int32_t level = Prog->Level() + 1;
  auto *forward = SymbolCast<TFuncSymbol>(s);
  if (!forward || !forward->IsForward || forward->Level != level) {
    forward = nullptr;
    CheckNameFree(name);
  }

  auto func = std::make_unique<TFuncSymbol>(name, kind, Prog->Stack->ReserveLevel(Prog->Level()));
  ParseParameters(func.get());
  if (kind == fkFunction) {
    Expect(ttCOLON, "Function type expected");
    func->SetResultType(ParseType(""));
  }
  if (forward) CompareSignatures(forward, func.get(), true);

  if (!Tokenizer->IsKind(ttSEMI)) Stop("\";\" expected.");
  if (!forward && Tokenizer->IsNextKind(ttFORWARD)) {
    Tokenizer->Accept(ttSEMI);
    Tokenizer->Accept(ttFORWARD);
    func->IsForward = true;
    Forwards.emplace_back(func.get(), namePos);
  } else {
    Tokenizer->Accept(ttSEMI);
  }

  if (forward) {
    forward->IsForward = false;
    return forward;
  }
  // Put before the body is read, so that the body can call it.
  return Prog->Table->Put(std::move(func));
}

// params: "(" [ [ VAR | CONST ] names ":" type { ";" ... } ] ")"
void Tkiv2Compiler::ParseParameters(TFuncSymbol *func) {
  if (!Tokenizer->Accept(ttBLEFT) || Tokenizer->Accept(ttBRIGHT)) return;
  std::vector<std::string> names;
  do {
    bool isVar = Tokenizer->Accept(ttVAR);
    if (!isVar) Tokenizer->Accept(ttCONST);
    ParseNameList(names);
    Expect(ttCOLON, "Colon \":\" expected");
    TSymbol *type = ParseType("");
    for (const std::string &name : names) {
      if (isVar)
        func->AddParameter(std::make_unique<TVarParamSymbol>(name, type));
      else
        func->AddParameter(std::make_unique<TParamSymbol>(name, type));
    }
  } while (Tokenizer->Accept(ttSEMI));
  Expect(ttBRIGHT, "\")\" expected.");
}

// body: [ VAR { names ":" type ";" } ] BEGIN { script-item ";" } END
void Tkiv2Compiler::ParseProcBody(TFuncSymbol *func) {
  if (func->IsForward) return;
  TNestingGuard guard(*this);
  const std::size_t forwardsMark = Forwards.size();
  auto proc = std::make_shared<TProcedure>(Prog);
  TProgScope scope(*this, proc.get());
  proc->AttachTo(func);

  if (Tokenizer->Accept(ttVAR)) {
    std::vector<std::string> names;
    do {
      if (!Tokenizer->IsKind(ttName)) Stop("Name expected");
      ParseNameList(names);
      Expect(ttCOLON, "Colon \":\" expected");
      TSymbol *type = ParseType("");
      for (const std::string &name : names) {
        CheckNameFree(name);
        proc->Table->PutSymbol(std::make_unique<TDataSymbol>(name, type));
      }
      Expect(ttSEMI, "\";\" expected.");
    } while (!Tokenizer->IsKind(ttBEGIN));
  }
  Expect(ttBEGIN, "BEGIN expected");

  // The body's declarations go into the procedure's table, not the block's.
  auto body = MakeNode<TBlockExpr>(proc.get(), HotPos());
  while (!Tokenizer->Accept(ttEND)) {
    if (TExprPtr s = ParseScriptItem()) body->AppendStatement(std::move(s));
    if (!Tokenizer->Accept(ttSEMI) && !Tokenizer->IsKind(ttEND)) Stop("\";\" expected.");
  }
  proc->Expr = std::move(body);
  // Forward declarations of the body belong to its scope, which ends here.
  CheckForwardsImplemented(forwardsMark);
  if (Options.Contains(TCompilerOption::coOptimize)) OptimizeNode(proc->Expr);
  // A check needs the body no longer: its nodes go back to the arena for
  // the next body.
  if (CheckOnly) {
    proc->Expr.reset();
    proc->InitExpr.reset();
  }
}

void Tkiv2Compiler::CompareSignatures(TFuncSymbol *declared, TFuncSymbol *impl, bool full) {
  if (declared->Kind != impl->Kind) {
    static const char *const kindMessages[] = {"Declaration should be FUNCTION!", "Declaration should be PROCEDURE!",
                                               "Declaration should be CONSTRUCTOR!",
                                               "Declaration should be DESTRUCTOR!"};
    Stop(kindMessages[declared->Kind]);
  }
  if (!full) return;

  if (declared->Typ && (!impl->Typ || !declared->Typ->Accepts(impl->Typ)))
    Msgs->AddSyntaxError(HotPos(), Format("Result type should be \"%s\"", declared->Typ->DisplayName()));
  if (declared->ParamCount() != impl->ParamCount()) {
    Msgs->AddSyntaxError(HotPos(), Format("Expected %d parameters (instead of %d)", declared->ParamCount(),
                                          impl->ParamCount()));
    return;
  }
  for (std::int32_t p = 0; p < declared->ParamCount(); ++p) {
    TParamSymbol *d = declared->ParamAt(p);
    TParamSymbol *i = impl->ParamAt(p);
    if (!SameName(d->Name, i->Name)) Msgs->AddSyntaxError(HotPos(), Format("Parameter %d - Name \"%s\" expected", p, d->Name));
    if (!d->Typ->Accepts(i->Typ))
      Msgs->AddSyntaxError(HotPos(), Format("Parameter %d - Type \"%s\" expected (instead of \"%s\")", p,
                                            d->Typ->DisplayName(), i->Typ->DisplayName()));
    const bool dVar = SymbolCast<TVarParamSymbol>(d) != nullptr;
    const bool iVar = SymbolCast<TVarParamSymbol>(i) != nullptr;
    if (dVar && !iVar) Msgs->AddSyntaxError(HotPos(), Format("Parameter %d - Var-parameter expected", p));
    if (!dVar && iVar) Msgs->AddSyntaxError(HotPos(), Format("Parameter %d - Value-parameter expected", p));
  }
}
