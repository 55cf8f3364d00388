// kiv2CompilerStatements: the readers of simple statements — if, case, for,
// while, repeat, try, raise, break, continue, exit, assignments and calls.
#include "kiv2Compiler.h"
#include "kiv2Connectors.h"
#include "kiv2ExprsCalls.h"
#include "kiv2ExprsConnectors.h"
#include "kiv2ExprsControl.h"

namespace {

// Takes a node out of a generic pointer as a data node; empty when it is none.
TDataExprPtr AsDataExpr(TExprPtr &node) {
  if (!DataNode(node.get())) return nullptr;
  return TDataExprPtr(static_cast<TDataExpr *>(node.release()));
}

}  // namespace

// simple-statement: if | case | for | while | repeat | try | raise | BREAK
//                 | EXIT | CONTINUE | name-statement | switch | (empty)
TExprPtr Tkiv2Compiler::ParseSimpleStatement() {
  // Each statement's expressions are measured on their own.
  TExprDepthScope depth(*this);
  TExprPtr s;
  switch (Peek()) {
    case ttIF: Tokenizer->Drop(); s = ParseIf(); break;
    case ttCASE: Tokenizer->Drop(); s = ParseCase(); break;
    case ttFOR: Tokenizer->Drop(); s = ParseFor(); break;
    case ttWHILE: Tokenizer->Drop(); s = ParseWhile(); break;
    case ttREPEAT: Tokenizer->Drop(); s = ParseRepeat(); break;
    case ttTRY: Tokenizer->Drop(); s = ParseTry(); break;
    case ttRAISE: Tokenizer->Drop(); s = ParseRaise(); break;
    case ttBREAK: Tokenizer->Drop(); s = MakeNode<TBreakExpr>(Prog, HotPos()); break;
    case ttEXIT: Tokenizer->Drop(); s = MakeNode<TExitExpr>(Prog, HotPos()); break;
    case ttCONTINUE: Tokenizer->Drop(); s = MakeNode<TContinueExpr>(Prog, HotPos()); break;
    case ttName:
    case ttINHERITED: s = ParseNameStatement(); break;
    case ttSwitch: s = ParseSwitch(); break;
    default: s = MakeNode<TNullExpr>(Prog, HotPos()); break;
  }
  CheckExprDepth();
  s->CheckTypes();
  // A statement that stands for no source text (the empty one an included
  // text ends with) is no place to stop at, and a program that is only
  // checked is never debugged.
  if (!CheckOnly && Prog->Positions->HasLine(s->Pos)) Prog->Root->NoteStatementPosition(s->Pos);
  return s;
}

// name-statement: name-expression [ ":=" expression ]
TExprPtr Tkiv2Compiler::ParseNameStatement() {
  TExprPtr e = ParseName(true);
  if (!Tokenizer->Accept(ttASSIGN)) {
    if (!dynamic_cast<TFuncExpr *>(e.get()) && !dynamic_cast<TAssignExpr *>(e.get()) &&
        !IsConnectorStatement(e.get()))
      Stop("Invalid Instruction - function or assignment expected");
    return e;
  }
  auto *data = DataNode(e.get());
  if (!data || !data->IsWritable) Stop("Can't assign a value to the left-side argument!");
  return ParseAssignment(AsDataExpr(e));
}

// assignment: target ":=" expression (the ":=" is already read)
TExprPtr Tkiv2Compiler::ParseAssignment(TDataExprPtr target) {
  TSourcePos pos = HotPos();
  TExprPtr value = ParseExpression();
  if (!value->Typ) StopAt(pos, "Assignment's right-side-argument has no returntype!");
  return MakeAssignment(std::move(target), std::move(value), pos);
}

// Data of more than one cell (records, arrays) is copied cell by cell.
TExprPtr Tkiv2Compiler::MakeAssignment(TDataExprPtr target, TExprPtr value, const TSourcePos &pos) {
  auto *data = DataNode(value.get());
  if (data && value->Typ && value->Typ->Size > 1)
    return MakeNode<TAssignDataExpr>(Prog, pos, std::move(target), AsDataExpr(value));
  return MakeNode<TAssignExpr>(Prog, pos, std::move(target), std::move(value));
}

// if: IF expression THEN statement [ ELSE statement ]
TExprPtr Tkiv2Compiler::ParseIf() {
  auto node = MakeNode<TIfExpr>(Prog, HotPos());
  node->Condition = ParseExpression();
  Expect(ttTHEN, "Then expected");
  node->ThenBranch = ParseRequiredStatement();
  if (Tokenizer->Accept(ttELSE)) node->ElseBranch = ParseStatement();
  return node;
}

// case: CASE expression OF { label { "," label } ":" statement ";" } [ ELSE block-items ] END
// label: expression [ ".." expression ]
TExprPtr Tkiv2Compiler::ParseCase() {
  auto node = MakeNode<TCaseExpr>(Prog, HotPos());
  node->CaseValue = ParseExpression();
  CheckLooseCall(node->CaseValue.get());
  Expect(ttOF, "OF expected");
  while (!Tokenizer->Accept(ttEND)) {
    if (Tokenizer->Accept(ttELSE)) {
      TTokenKind endKind;
      node->ElseBranch = ParseBlock({ttEND}, endKind);
      break;
    }
    std::vector<std::unique_ptr<TCaseCondition>> labels;
    do {
      TExprPtr value = ParseExpression();
      CheckLooseCall(value.get());
      if (Tokenizer->Accept(ttDOTDOT)) {
        TExprPtr upTo = ParseExpression();
        CheckLooseCall(upTo.get());
        labels.push_back(std::make_unique<TRangeCaseCondition>(node->CaseValue.get(), std::move(value), std::move(upTo)));
      } else {
        labels.push_back(std::make_unique<TCompareCaseCondition>(node->CaseValue.get(), std::move(value)));
      }
    } while (Tokenizer->Accept(ttCOMMA));
    Expect(ttCOLON, "Colon \":\" expected");

    // The labels of one list share the branch; the first owns it.
    TCaseCondition *owner = labels.front().get();
    owner->OwnsBranch = true;
    owner->OwnedBranch = ParseRequiredStatement();
    for (std::size_t i = 1; i < labels.size(); ++i) labels[i]->SharedBranch = &owner->OwnedBranch;
    for (auto &label : labels) node->Conditions.push_back(std::move(label));

    if (!Tokenizer->IsKind(ttELSE) && !Tokenizer->IsKind(ttEND) && !Tokenizer->Accept(ttSEMI))
      Stop("\";\" expected.");
  }
  return node;
}

// for: FOR name-expression ":=" expression ( TO | DOWNTO ) expression DO statement
TExprPtr Tkiv2Compiler::ParseFor() {
  auto node = MakeNode<TForExpr>(Prog, HotPos());
  TExprPtr variable = ParseName(false);
  // The loop writes its variable: a constant or a call's result is no place
  // to count in.
  auto *data = DataNode(variable.get());
  if (!data || !data->IsWritable) Stop("Variable expected");
  CheckLooseCall(variable.get());
  node->LoopVariable = AsDataExpr(variable);
  Expect(ttASSIGN, "\"=\" expected");
  node->FromValue = ParseExpression();
  if (Tokenizer->Accept(ttTO))
    node->IsUpward = true;
  else if (Tokenizer->Accept(ttDOWNTO))
    node->IsUpward = false;
  else
    Stop("TO or DOWNTO expected");
  node->ToValue = ParseExpression();
  Expect(ttDO, "DO expected");
  node->Body = ParseRequiredStatement();
  return node;
}

// while: WHILE expression DO statement
TExprPtr Tkiv2Compiler::ParseWhile() {
  auto node = MakeNode<TWhileExpr>(Prog, HotPos());
  node->Condition = ParseExpression();
  Expect(ttDO, "DO expected");
  node->Body = ParseRequiredStatement();
  return node;
}

// repeat: REPEAT block-items UNTIL expression (the body's scope ends at UNTIL)
TExprPtr Tkiv2Compiler::ParseRepeat() {
  auto node = MakeNode<TRepeatExpr>(Prog, HotPos());
  TTokenKind endKind;
  node->Body = ParseBlock({ttUNTIL}, endKind);
  node->Condition = ParseExpression();
  return node;
}

// try: TRY block-items ( EXCEPT except-part | FINALLY block-items END )
TExprPtr Tkiv2Compiler::ParseTry() {
  TSourcePos pos = HotPos();
  TTokenKind endKind;
  TNodePtr<TBlockExpr> tryBlock = ParseBlock({ttEXCEPT, ttFINALLY}, endKind);
  if (endKind == ttEXCEPT) return ParseExceptPart(std::move(tryBlock), pos);
  auto node = MakeNode<TFinallyExpr>(Prog, pos);
  node->TryBlock = std::move(tryBlock);
  node->HandlerBlock = ParseBlock({ttEND}, endKind);
  return node;
}

// except-part: block-items END
//            | { ON name ":" name DO statement [ ";" ] } [ ELSE block-items ] END
TExprPtr Tkiv2Compiler::ParseExceptPart(TExprPtr tryBlock, const TSourcePos &pos) {
  auto node = MakeNode<TExceptExpr>(Prog, pos);
  node->TryBlock = std::move(tryBlock);
  TTokenKind endKind;
  if (!Tokenizer->IsKind(ttON)) {
    node->HandlerBlock = ParseBlock({ttEND}, endKind);
    return node;
  }
  while (Tokenizer->Accept(ttON)) {
    TSourcePos clausePos = HotPos();
    std::string varName = TakeName("Name expected");
    Expect(ttCOLON, "Colon \":\" expected");
    std::string className = TakeName("Name expected");
    // The clause's variable holds an object of this class: anything but a
    // class is refused here, as no object could ever match it.
    auto *cls = SymbolCast<TClassSymbol>(Prog->Table->Lookup(className));
    if (!cls) Stop(Format("Class \"%s\" not found", className));
    Expect(ttDO, "DO expected");

    auto clause = MakeNode<TExceptDoExpr>(Prog, clausePos);
    // The variable is visible only inside its own clause.
    TDataSymbol *variable = Prog->Table->Put(std::make_unique<TDataSymbol>(varName, cls));
    clause->DoBlock = ParseRequiredStatement();
    clause->Variable.reset(static_cast<TDataSymbol *>(Prog->Table->RemoveSymbol(variable).release()));
    node->OnClauses.push_back(std::move(clause));

    if (!Tokenizer->IsKind(ttEND) && !Tokenizer->Accept(ttSEMI)) Stop("\";\" expected.");
  }
  if (Tokenizer->Accept(ttELSE))
    node->ElseBranch = ParseBlock({ttEND}, endKind);
  else
    Expect(ttEND, "END expected");
  return node;
}

// raise: RAISE name-expression [ string-literal ]; the expression must create
// the object it raises
TExprPtr Tkiv2Compiler::ParseRaise() {
  TSourcePos pos = HotPos();
  TExprPtr value = ParseName(false);
  if (!dynamic_cast<TConstructorStaticExpr *>(value.get()) && !dynamic_cast<TConstructorVirtualExpr *>(value.get()))
    Stop("Constructor expected");
  auto node = MakeNode<TRaiseExpr>(Prog, pos);
  node->ExceptionValue = std::move(value);
  Tokenizer->Accept(ttStrVal);
  return node;
}
