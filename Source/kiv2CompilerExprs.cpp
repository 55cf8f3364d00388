// kiv2CompilerExprs: the readers of expressions and names — the precedence
// levels, literals, names resolved to symbols, member access, indexing,
// calls, properties and `inherited`.
#include <algorithm>

#include "kiv2Compiler.h"
#include "kiv2Connectors.h"
#include "kiv2ExprsCalls.h"
#include "kiv2ExprsConnectors.h"
#include "kiv2ExprsCore.h"
#include "kiv2ExprsObjects.h"

namespace {

// Operators of the loosest level, read by ParseExpression. AND belongs to the tightest binary
// level, so `x = 1 AND y = 2` is grouped as `(x = (1 AND y)) = 2`; comparisons joined by AND or OR
// need parentheses.
bool IsRelationalOp(TTokenKind k) {
  return k == ttEQ || k == ttNOTEQ || k == ttLESS || k == ttLESSEQ || k == ttGTR || k == ttGTREQ || k == ttIS;
}

bool IsAdditiveOp(TTokenKind k) { return k == ttPLUS || k == ttMINUS || k == ttOR || k == ttXOR; }

// An operator added here, or to one of the two sets above, also needs a case in MakeBinary, or the
// parser accepts the token and then stops with "Expression expected".
bool IsMultiplicativeOp(TTokenKind k) {
  return k == ttTIMES || k == ttDIVIDE || k == ttDIV || k == ttMOD || k == ttAND || k == ttAS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Precedence levels

// expression: simple-expression { ( "=" | "<>" | "<" | "<=" | ">" | ">=" | IS ) simple-expression }
TExprPtr Tkiv2Compiler::ParseExpression() {
  // Parenthesised expressions, indexes and call arguments come back through this method, so the
  // guard is taken again at every such level. Both scopes must stand before the first operand is
  // read.
  TNestingGuard guard(*this);
  TExprDepthScope depth(*this);
  TExprPtr left = ParseSimpleExpression();
  for (TTokenKind op = Peek(); IsRelationalOp(op); op = Peek()) {
    Tokenizer->Drop();
    // Taken before the right operand is read, because reading it moves the tokenizer on and the
    // node would get a later position.
    TSourcePos pos = HotPos();
    TExprPtr right = ParseSimpleExpression();
    left = MakeBinary(op, pos, std::move(left), std::move(right));
  }
  // An expression without an operator, call or other counted node has not been tested yet,
  // although expressions nested in it may already have used up the depth.
  CheckExprDepth();
  return left;
}

// simple-expression: term { ( "+" | "-" | OR | XOR ) term }
TExprPtr Tkiv2Compiler::ParseSimpleExpression() {
  TExprPtr left = ParseTerm();
  // The loop folds to the left: for `a - b - c` the first pass makes `a - b`, which becomes the
  // left operand of the second pass, giving `(a - b) - c`. Recursing for the right side would give
  // `a - (b - c)`.
  for (TTokenKind op = Peek(); IsAdditiveOp(op); op = Peek()) {
    Tokenizer->Drop();
    TSourcePos pos = HotPos();
    TExprPtr right = ParseTerm();
    left = MakeBinary(op, pos, std::move(left), std::move(right));
  }
  return left;
}

// term: factor { ( "*" | "/" | DIV | MOD | AND | AS ) factor }
TExprPtr Tkiv2Compiler::ParseTerm() {
  TExprPtr left = ParseFactor();
  for (TTokenKind op = Peek(); IsMultiplicativeOp(op); op = Peek()) {
    Tokenizer->Drop();
    TSourcePos pos = HotPos();
    TExprPtr right = ParseFactor();
    left = MakeBinary(op, pos, std::move(left), std::move(right));
  }
  return left;
}

// Takes over both operands, neither of which may be null. The node kind follows from the operator
// and, for "=" and "<>", from the type of the left operand alone; whether the right one fits is
// left to CheckTypes.
TExprPtr Tkiv2Compiler::MakeBinary(TTokenKind op, const TSourcePos &pos, TExprPtr left, TExprPtr right) {
  TExprPtr node;
  // The lambda captures the operands by reference and moves them out, so it can run once per call.
  // The switch keeps to this, since each case builds a single node.
  auto rel = [&](TComparison c) { return MakeNode<TRelOpExpr>(Prog, pos, std::move(left), std::move(right), c); };
  // Records and static arrays are equal when every cell is.
  const bool wholeValues =
      SymbolCast<TRecordSymbol>(left->Typ) != nullptr || SymbolCast<TArraySymbol>(left->Typ) != nullptr;
  // Just "=" and "<>" have a whole-value form. A "<" between two records still becomes a
  // TRelOpExpr, whose type check has to judge it.
  auto equality = [&](TComparison c) -> TExprPtr {
    if (wholeValues) return MakeNode<TDataCompareExpr>(Prog, pos, std::move(left), std::move(right), c);
    return rel(c);
  };
  switch (op) {
    case ttEQ: node = equality(cmpEqual); break;
    case ttNOTEQ: node = equality(cmpNotEqual); break;
    case ttLESS: node = rel(cmpLess); break;
    case ttLESSEQ: node = rel(cmpLessEqual); break;
    case ttGTR: node = rel(cmpGreater); break;
    case ttGTREQ: node = rel(cmpGreaterEqual); break;
    case ttIS: node = MakeNode<TIsOpExpr>(Prog, pos, std::move(left), std::move(right)); break;
    case ttPLUS: node = MakeNode<TAddExpr>(Prog, pos, std::move(left), std::move(right)); break;
    case ttMINUS: node = MakeNode<TSubExpr>(Prog, pos, std::move(left), std::move(right)); break;
    case ttOR: node = MakeNode<TOrExpr>(Prog, pos, std::move(left), std::move(right)); break;
    case ttXOR: node = MakeNode<TXorExpr>(Prog, pos, std::move(left), std::move(right)); break;
    case ttTIMES: node = MakeNode<TMultExpr>(Prog, pos, std::move(left), std::move(right)); break;
    case ttDIVIDE: node = MakeNode<TDivideExpr>(Prog, pos, std::move(left), std::move(right)); break;
    case ttDIV: node = MakeNode<TDivExpr>(Prog, pos, std::move(left), std::move(right)); break;
    case ttMOD: node = MakeNode<TModExpr>(Prog, pos, std::move(left), std::move(right)); break;
    case ttAND: node = MakeNode<TAndExpr>(Prog, pos, std::move(left), std::move(right)); break;
    case ttAS: node = MakeNode<TAsOpExpr>(Prog, pos, std::move(left), std::move(right)); break;
    // Not reached from the three precedence loops, whose operators all have a case above. The code
    // after the switch dereferences node, so it relies on Stop not returning.
    default: Stop("Expression expected");
  }
  CountExprNode();
  node->CheckTypes();
  return node;
}

// Each counted node is taken as one more level of the tree, which holds for a left-folded chain:
// `a + b + c + d` needs no recursion in the parser, yet its three nodes make a tree four levels
// deep. Long flat expressions therefore reach the limit as well as deeply nested ones.
void Tkiv2Compiler::CountExprNode() {
  ++ExprNodes;
  CheckExprDepth();
}

// The 1 stands for the operand at the bottom. With ExprNodes 3 and ExprInnerDepth 2 the depth is 3
// + 2 + 1 = 6; a depth equal to MaxNestingDepth still passes.
void Tkiv2Compiler::CheckExprDepth() {
  if (ExprNodes + ExprInnerDepth + 1 > MaxNestingDepth)
    Stop(Format("Statements or expressions nested too deeply (more than %d levels)", MaxNestingDepth));
}

// factor: "+" factor | "-" factor | NOT factor | "(" expression ")" | NIL
//       | name | INHERITED ... | TRUE | FALSE | literal
TExprPtr Tkiv2Compiler::ParseFactor() {
  // Peek only selects the branch; each branch consumes its own tokens. A sign or NOT takes just
  // the next factor, so `-a * b` is `(-a) * b` and `NOT a = b` is `(NOT a) = b`.
  switch (Peek()) {
    case ttPLUS: {
      // ParseFactor calls itself here without passing through ParseExpression, so a long row of
      // signs needs a guard of its own. Unary plus makes no node: `+x` yields the node of x.
      TNestingGuard guard(*this);
      Tokenizer->Drop();
      return ParseFactor();
    }
    case ttMINUS:
    case ttNOT: {
      TNestingGuard guard(*this);
      // The kind must be read before the Drop, after which Current() is another token.
      bool isNot = Tokenizer->Current()->Kind == ttNOT;
      Tokenizer->Drop();
      TSourcePos pos = HotPos();
      TExprPtr operand = ParseFactor();
      TExprPtr node;
      if (isNot)
        node = MakeNode<TNotExpr>(Prog, pos, std::move(operand));
      else
        node = MakeNode<TNegExpr>(Prog, pos, std::move(operand));
      CountExprNode();
      node->CheckTypes();
      return node;
    }
    case ttBLEFT: {
      Tokenizer->Drop();
      TExprPtr e = ParseExpression();
      Expect(ttBRIGHT, "\")\" expected.");
      return e;
    }
    case ttNIL:
      Tokenizer->Drop();
      // NIL is the integer 0 under a type of its own; the type is what tells it from an ordinary
      // 0.
      return TConstExpr::Make(Prog, HotPos(), Prog->NilType(), Variant(std::int32_t(0)));
    case ttName:
    case ttINHERITED:
      // With inStatement false the name is read as a value, so a ":=" behind it is not consumed as
      // a write.
      return ParseName(false);
    case ttTRUE:
    case ttFALSE: {
      bool value = Tokenizer->Current()->Kind == ttTRUE;
      Tokenizer->Drop();
      return TConstExpr::Make(Prog, HotPos(), Prog->BooleanType(), Variant(value));
    }
    default:
      // ParseLiteral returns null without consuming anything when no literal stands here, so the
      // error is raised with the tokenizer still at the offending token.
      if (TExprPtr literal = ParseLiteral()) return literal;
      Stop("Expression expected");
  }
}

// literal: string-literal | integer-literal | float-literal
TExprPtr Tkiv2Compiler::ParseLiteral() {
  TExprPtr node;
  switch (Peek()) {
    case ttStrVal:
      node = TConstExpr::Make(Prog, HotPos(), Prog->StringType(), Variant(Tokenizer->Current()->StrValue));
      break;
    case ttIntVal:
      node = TConstExpr::Make(Prog, HotPos(), Prog->IntegerType(), Variant(Tokenizer->Current()->IntValue));
      break;
    case ttFloatVal:
      node = TConstExpr::Make(Prog, HotPos(), Prog->FloatType(), Variant(Tokenizer->Current()->FloatValue));
      break;
    default:
      return nullptr;
  }
  // Dropped only after the node has been made, because the cases above read the value from the
  // current token.
  Tokenizer->Drop();
  return node;
}

// ---------------------------------------------------------------------------
// Names

// name: INHERITED ... | [ unit-name "." ] name { suffix }
TExprPtr Tkiv2Compiler::ParseName(bool inStatement) {
  if (Tokenizer->Accept(ttINHERITED)) return ParseMemberSuffixes(ParseInherited(inStatement), inStatement);

  std::string name = TakeName("Name expected");
  TSymbol *s = Prog->Table->Lookup(name);
  // A unit name cannot stand alone: the name after the dot replaces both name and s, and is looked
  // up in that unit's table instead of the current scope.
  if (auto *unit = SymbolCast<TUnitSymbol>(s)) {
    Expect(ttDOT, "Dot \".\" expected");
    name = TakeName("Name expected");
    s = unit->Table->Lookup(name);
  }
  if (!s) Stop(Format("Unknown name \"%s\"", name));

  TExprPtr node;
  // The order of these tests matters. A var parameter is also a TDataSymbol and a method is also a
  // TFuncSymbol, so the more special kind has to be tested first; otherwise a var parameter would
  // be treated as a plain variable and a method would be called without Self.
  if (auto *vp = SymbolCast<TVarParamSymbol>(s)) {
    node = MakeVarParamExpr(vp);
  } else if (auto *c = SymbolCast<TConstSymbol>(s)) {
    node = TConstExpr::Make(Prog, HotPos(), c->Typ, c->Data);
  } else if (auto *d = SymbolCast<TDataSymbol>(s)) {
    node = MakeVarExpr(d);
  } else if (auto *ext = SymbolCast<TExternalVarSymbol>(s)) {
    // A write to an external variable turns into a call: `x := 5` becomes WriteFunc with the
    // argument 5. The argument is appended by hand, without ParseArguments, hence the separate
    // CheckVarArguments.
    if (inStatement && Tokenizer->Accept(ttASSIGN)) {
      if (!ext->WriteFunc) Stop("Can't assign a value to the left-side argument!");
      auto call = MakeNode<TFuncExpr>(Prog, HotPos(), ext->WriteFunc, true);
      call->AppendArgument(ParseExpression());
      CheckVarArguments(call.get());
      node = std::move(call);
    } else {
      // Without ":=" the name can only begin a statement if a member access may follow, as in
      // `x.Method`; that needs an object or a class reference.
      if (inStatement && !SymbolCast<TClassSymbol>(ext->Typ) && !SymbolCast<TClassOfSymbol>(ext->Typ))
        Stop("\":=\" expected");
      if (!ext->ReadFunc) Stop("Can't read a write only property!");
      node = MakeNode<TFuncExpr>(Prog, HotPos(), ext->ReadFunc, false);
    }
  } else if (auto *cls = SymbolCast<TClassSymbol>(s)) {
    if (Tokenizer->Accept(ttBLEFT)) {
      // A type cast: the expression gets the class as its type, unchecked.
      node = ParseExpression();
      // No cast node is made. ParseMemberSuffixes resolves names through node->Typ, so in
      // `TFoo(x).Bar` Bar is looked up in TFoo.
      node->Typ = cls;
      Expect(ttBRIGHT, "\")\" expected.");
    } else {
      // A bare class name becomes a class reference, a constant holding the class's name. In
      // `TFoo.Create` the suffix then takes the class-reference branch of ParseMemberSuffixes.
      node = TConstExpr::Make(Prog, HotPos(), cls->ClassOf.get(), Variant(cls->Name));
    }
  } else if (auto *field = SymbolCast<TFieldSymbol>(s)) {
    node = ParseSelfField(field);
  } else if (auto *prop = SymbolCast<TPropertySymbol>(s)) {
    // The null object stands for Self, which ParsePropertyAccess fills in.
    node = ParsePropertyAccess(nullptr, prop, inStatement, prop->WriteSymbol, prop->ReadSymbol);
  } else if (auto *method = SymbolCast<TMethodSymbol>(s)) {
    // A method of the class whose method is being compiled, called on Self.
    TSourcePos pos = HotPos();
    auto call = MethodCall(method, MakeSelfExpr(), rkObject, inStatement, pos);
    ParseArguments(call.get());
    node = std::move(call);
  } else if (auto *func = SymbolCast<TFuncSymbol>(s)) {
    node = ParseCall(func, inStatement);
  } else if (s == Prog->FloatType() || s == Prog->DateTimeType()) {
    // An explicit conversion: Float(...) or DateTime(...), without suffixes.
    TSourcePos pos = HotPos();
    Expect(ttBLEFT, "\"(\" expected.");
    TExprPtr operand = ParseExpression();
    CheckLooseCall(operand.get());
    Expect(ttBRIGHT, "\")\" expected.");
    CountExprNode();
    if (s == Prog->FloatType()) return MakeNode<TFloatExpr>(Prog, pos, std::move(operand));
    return MakeNode<TDateTimeExpr>(Prog, pos, std::move(operand));
  } else {
    Stop(Format("Unknown type \"%s\"", s->DisplayName()));
  }
  return ParseMemberSuffixes(std::move(node), inStatement);
}

// A symbol of the current level lives in the running frame. One from another level, such as a
// program variable of level 0 used in a procedure of level 1, has to be found in an outer frame
// and gets the parent node.
TDataExprPtr Tkiv2Compiler::MakeVarExpr(TDataSymbol *sym) {
  if (sym->Level == Prog->Level()) return MakeNode<TVarExpr>(Prog, HotPos(), sym->Typ, sym);
  return MakeNode<TVarParentExpr>(Prog, HotPos(), sym->Typ, sym);
}

// The same choice by level as in MakeVarExpr, with nodes of their own because the cell holds the
// address of the argument and not its value.
TDataExprPtr Tkiv2Compiler::MakeVarParamExpr(TDataSymbol *sym) {
  if (sym->Level == Prog->Level()) return MakeNode<TVarParamExpr>(Prog, HotPos(), sym->Typ, sym);
  return MakeNode<TVarParamParentExpr>(Prog, HotPos(), sym->Typ, sym);
}

// Self of the method whose body (or a procedure nested in it) is being
// compiled. From a nested procedure Self lives in the method's frame, one or
// more levels up, and is reached there.
TDataExprPtr Tkiv2Compiler::MakeSelfExpr() {
  TMethodSymbol *method = EnclosingMethod();
  if (!method || !method->SelfVariable) Stop("Unknown name \"Self\"");
  return MakeVarExpr(method->SelfVariable);
}

TExprPtr Tkiv2Compiler::ParseSelfField(TFieldSymbol *field) {
  TDataExprPtr self = MakeSelfExpr();
  return MakeNode<TFieldExpr>(Prog, HotPos(), std::move(self), field, field->Typ);
}

// A call node of a method on `base`; the call's arguments follow separately.
TNodePtr<TFuncExpr> Tkiv2Compiler::MethodCall(TMethodSymbol *method, TExprPtr base, TRefKind kind,
                                                    bool inStatement, TNodePlace pos) {
  // The base must be checked while it is still held here; the next step but one moves it into the
  // call node.
  CheckLooseCall(base.get());
  CountExprNode();
  return CreateMethodExpr(Prog, method, std::move(base), kind, inStatement, pos);
}

// suffix: "." name [ arguments ] | "[" expression { "," expression } "]"
TExprPtr Tkiv2Compiler::ParseMemberSuffixes(TExprPtr node, bool inStatement) {
  // Each pass handles one suffix and goes by the type the previous pass left in node, so
  // `a.b[1].c` is built from the inside out. The first token that is no suffix ends the loop and
  // stays unread.
  for (;;) {
    if (Tokenizer->Accept(ttDOT)) {
      TSymbol *typ = node->Typ;
      // A value of a connector type: the host decides what the name means.
      if (auto *connector = SymbolCast<TConnectorSymbol>(typ)) {
        std::string name = TakeName("Name expected");
        CountExprNode();
        // The lambda lets the connector code read argument expressions with this same parser. The
        // returned node carries the type by which the next suffix is judged.
        node = CompileConnectorMember(name, std::move(node), inStatement, connector->ConnectorType, *Tokenizer,
                                      [this] { return ParseExpression(); });
        continue;
      }
      auto *rec = SymbolCast<TRecordSymbol>(typ);
      auto *cls = SymbolCast<TClassSymbol>(typ);
      auto *classOf = SymbolCast<TClassOfSymbol>(typ);
      if (!rec && !cls && !classOf) Stop("Neither a record nor an object!");
      std::string name = TakeName("Name expected");

      if (rec) {
        TSymbol *m = rec->Members->LookupHere(name);
        auto *member = SymbolCast<TMemberSymbol>(m);
        if (!member) Stop(Format("There's no member with name \"%s\"!", name));
        // A record member is a further offset into the same data.
        auto *data = DataNode(node.get());
        if (!data) Stop("Neither a record nor an object!");
        // The node is changed in place. For `r.a.b`, with a at offset 2 and b at offset 1 within
        // it, the same node collects 2 + 1 = 3. Typ must follow along, or b would be looked up in
        // the wrong record.
        data->AddOffset(member->Offset);
        data->Typ = member->Typ;
      } else if (cls) {
        TSymbol *m = cls->Members->Lookup(name);
        if (auto *method = SymbolCast<TMethodSymbol>(m)) {
          // Saved first because C++ does not fix the order in which arguments are evaluated: node
          // could already be moved from when node->Pos is read in the call below.
          TNodePos pos = node->Pos;
          auto call = MethodCall(method, std::move(node), rkObject, inStatement, pos);
          ParseArguments(call.get());
          node = std::move(call);
        } else if (auto *field = SymbolCast<TFieldSymbol>(m)) {
          CheckLooseCall(node.get());
          CountExprNode();
          node = MakeNode<TFieldExpr>(Prog, HotPos(), std::move(node), field, field->Typ);
        } else if (auto *prop = SymbolCast<TPropertySymbol>(m)) {
          node = ParsePropertyAccess(std::move(node), prop, inStatement, prop->WriteSymbol, prop->ReadSymbol);
        } else {
          Stop(Format("There's no member with name \"%s\"!", name));
        }
      } else {
        auto *refClass = static_cast<TClassSymbol *>(classOf->Typ);
        // A class reference may have no class set; the lookup then gives null and ends in the Stop
        // below.
        TSymbol *m = refClass ? refClass->Members->Lookup(name) : nullptr;
        if (auto *method = SymbolCast<TMethodSymbol>(m)) {
          // Through a class reference there is no object yet, so class methods and constructors
          // pass, while ordinary methods and destructors are refused.
          bool instanceMethod = (method->Kind == fkFunction || method->Kind == fkProcedure) && !method->IsClassMethod;
          if (instanceMethod || method->Kind == fkDestructor) Stop("Classmethod or constructor expected");
          TNodePos pos = node->Pos;
          auto call = MethodCall(method, std::move(node), rkClassOf, inStatement, pos);
          ParseArguments(call.get());
          node = std::move(call);
        } else if (auto *prop = SymbolCast<TPropertySymbol>(m)) {
          node = ParsePropertyAccess(std::move(node), prop, inStatement, prop->WriteSymbol, prop->ReadSymbol);
        } else {
          Stop("Classmethod or constructor expected");
        }
      }
    } else if (Tokenizer->Accept(ttALEFT)) {
      auto *data = DataNode(node.get());
      if (!SymbolCast<TArraySymbol>(node->Typ) || !data) Stop("Not an array!");
      CheckLooseCall(node.get());
      // Ownership passes from node to the array node through the raw pointer data, which is the
      // same node under its data type. All checks that can stop come before this line; between
      // release and the next line nothing would own the node.
      node.release();
      auto array = MakeNode<TArrayExpr>(Prog, HotPos(), TDataExprPtr(data));
      CountExprNode();
      do {
        // Tested again for each index, since array->Typ moves on to the element type. For a
        // two-dimensional array `m[1, 2]` passes twice, and a third index is refused here.
        if (!SymbolCast<TArraySymbol>(array->Typ)) Stop("Not an array!");
        TExprPtr index = ParseExpression();
        CheckLooseCall(index.get());
        array->AppendIndex(std::move(index));
      } while (Tokenizer->Accept(ttCOMMA));
      Expect(ttARIGHT, "\"]\" expected");
      node = std::move(array);
    } else if (Tokenizer->IsKind(ttBLEFT)) {
      // Calls have already consumed their own argument list, so a "(" left over has nothing to
      // call, as in `v(1)` for a variable or the second list of `f(1)(2)`.
      Stop("Not a method!");
    } else {
      return node;
    }
  }
}

// The access to a property: a write in statement context when ":=" follows,
// otherwise a read.
TExprPtr Tkiv2Compiler::ParsePropertyAccess(TExprPtr object, TPropertySymbol *prop, bool inStatement,
                                            TSymbol *writeSym, TSymbol *readSym) {
  (void)prop;
  // Must come before the next line, which dereferences object. The class-reference test in turn is
  // made here because object is moved away further down.
  if (!object) object = MakeSelfExpr();
  const bool throughClassRef = SymbolCast<TClassOfSymbol>(object->Typ) != nullptr;

  if (inStatement && Tokenizer->Accept(ttASSIGN)) {
    if (auto *field = SymbolCast<TFieldSymbol>(writeSym)) {
      if (throughClassRef) Stop("Object reference needed to read/write an object field");
      CheckLooseCall(object.get());
      CountExprNode();
      // ParseAssignment is entered with ":=" already consumed by the test above.
      return ParseAssignment(MakeNode<TFieldExpr>(Prog, HotPos(), std::move(object), field, field->Typ));
    }
    if (auto *method = SymbolCast<TMethodSymbol>(writeSym)) {
      TRefKind kind = rkObject;
      if (throughClassRef) {
        if (!method->IsClassMethod) Stop("Write access of property should be a static method");
        kind = rkClassOf;
      }
      TNodePos pos = object->Pos;
      auto call = MethodCall(method, std::move(object), kind, true, pos);
      // The assigned value is the sole argument: `obj.P := 5` calls the write method with 5. It
      // bypasses ParseArguments, so its var check has to be made here.
      call->AppendArgument(ParseExpression());
      CheckVarArguments(call.get());
      return call;
    }
    Stop("Can't set a value for a read-only property!");
  }

  if (auto *field = SymbolCast<TFieldSymbol>(readSym)) {
    if (throughClassRef) Stop("Object reference needed to read/write an object field");
    CheckLooseCall(object.get());
    CountExprNode();
    return MakeNode<TFieldExpr>(Prog, HotPos(), std::move(object), field, field->Typ);
  }
  if (auto *method = SymbolCast<TMethodSymbol>(readSym)) {
    // Through a class reference only a class method can read: there is no
    // object whose instance method could run.
    if (throughClassRef && !method->IsClassMethod) Stop("Classmethod or constructor expected");
    TNodePos pos = object->Pos;
    // The read method gets no arguments, and none are read. A "(" after the property is met by
    // ParseMemberSuffixes, which stops there.
    return MethodCall(method, std::move(object), throughClassRef ? rkClassOf : rkObject, false, pos);
  }
  Stop("Can't read a write only property!");
}

// INHERITED [ name ] [ arguments ]: a static call of the ancestor's method,
// or an ancestor's property
TExprPtr Tkiv2Compiler::ParseInherited(bool inStatement) {
  // Looks at the procedure being compiled itself and not at an enclosing method, so INHERITED is
  // refused in a procedure nested in a method, although Self can be used there.
  auto *proc = dynamic_cast<TProcedure *>(Prog);
  auto *method = proc ? SymbolCast<TMethodSymbol>(proc->Func) : nullptr;
  if (!method) Stop("Inherited only in methods allowed");
  TClassSymbol *ancestor = method->DeclaringClass ? method->DeclaringClass->Parent : nullptr;

  std::string name;
  TSymbol *s = nullptr;
  if (Tokenizer->IsKind(ttName)) {
    name = Tokenizer->Current()->StrValue;
    Tokenizer->Drop();
    // In a class without a parent, ancestor is null and s stays null, which ends in the "not
    // found" message below.
    s = ancestor ? ancestor->Members->Lookup(name) : nullptr;
  } else if (method->IsOverride) {
    // A bare INHERITED needs an override, as only that names the method to continue with. No
    // parameters are passed on by this code: the call gets the arguments written after it.
    s = method->ParentMethod;
    if (s) name = s->Name;
  } else {
    Stop("Name expected after INHERITED!");
  }
  if (!s) Stop(Format("Method \"%s\" not found in ancestor class", name));

  auto selfAsAncestor = [&]() {
    // Self is viewed as the ancestor, so types are judged from there. The plain TVarExpr is enough
    // because the method is the current procedure, and Self lies in its own frame.
    return MakeNode<TVarExpr>(Prog, HotPos(), ancestor, method->SelfVariable);
  };
  if (auto *m = SymbolCast<TMethodSymbol>(s)) {
    CountExprNode();
    // The call is bound to m itself. Choosing by the object's real class could lead back to the
    // overriding method and recurse without end.
    auto call = MakeNode<TMethodStaticExpr>(Prog, HotPos(), m, selfAsAncestor(), true);
    ParseArguments(call.get());
    if (m->Kind == fkConstructor) call->Typ = ancestor;
    return call;
  }
  if (auto *prop = SymbolCast<TPropertySymbol>(s))
    return ParsePropertyAccess(selfAsAncestor(), prop, inStatement, prop->WriteSymbol, prop->ReadSymbol);
  Stop("Name expected after INHERITED!");
}

TExprPtr Tkiv2Compiler::ParseCall(TFuncSymbol *func, bool inStatement) {
  CountExprNode();
  auto call = MakeNode<TFuncExpr>(Prog, HotPos(), func, inStatement);
  ParseArguments(call.get());
  return call;
}

// arguments: [ "(" [ expression { "," expression } ] ")" ]
void Tkiv2Compiler::ParseArguments(TFuncExpr *call) {
  // "(" is consumed before ")" is tried, so `f` and `f()` both skip the loop and give a call
  // without arguments.
  if (Tokenizer->Accept(ttBLEFT) && !Tokenizer->Accept(ttBRIGHT)) {
    do {
      call->AppendArgument(ParseExpression());
    } while (Tokenizer->Accept(ttCOMMA));
    Expect(ttBRIGHT, "\")\" expected.");
  }
  CheckVarArguments(call);
}

// A var parameter receives the address of its argument in the data stack, so
// the argument must be data that lives there: a variable, a parameter or an
// element or member of one. Constants, object fields and computed values are
// refused.
void Tkiv2Compiler::CheckVarArguments(TFuncExpr *call) {
  TFuncSymbol *func = call->Function;
  // Bounds the loop when the counts differ: with 3 arguments for 2 parameters, just 0 and 1 are
  // looked at. A wrong number of arguments is not reported here.
  const std::int32_t n = std::min(call->Arguments.Count(), func->ParamCount());
  for (std::int32_t i = 0; i < n; ++i) {
    if (!SymbolCast<TVarParamSymbol>(func->ParamAt(i))) continue;
    TExpr *arg = call->Arguments.ExprAt(i);
    auto *data = DataNode(arg);
    // An error is added instead of stopping, so several bad arguments of one call are each
    // reported.
    if (!data || !data->IsStackData())
      Msgs->AddSyntaxError(arg->SourcePos(), Format("Argument %d must be a variable to be passed by reference", i));
  }
}

// A call node standing where its parent node does not check it (an index, the
// base of a member access, a case label, a constant) is checked here, so that
// its arguments are verified before anything prepares or folds it.
void Tkiv2Compiler::CheckLooseCall(TExpr *node) {
  // Method calls are covered too, as their nodes are also TFuncExpr. For other nodes, or null, the
  // cast gives null and nothing happens.
  if (auto *call = dynamic_cast<TFuncExpr *>(node)) call->CheckTypes();
}
