// kiv2ExprsObjects: structured data: array elements, fields of script
// objects, and the is and as operators.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiv2ExprsOps.h"

// An element of a static array: all indices are evaluated and checked against
// their bounds before the base's address is taken.
class TArrayExpr : public TDataExpr {
public:
  TArrayExpr(TProgram *prog, TNodePlace pos, TDataExprPtr baseNode);
  bool Eval(Variant &out) override;
  Variant *Ref() override;
  void Prepare() override;
  TExprPtr Specialize() override;
  bool IsStackData() const override { return BaseNode->IsStackData(); }
  void AppendIndex(TExprPtr node);

  TDataExprPtr BaseNode;
  TExprList IndexNodes;
  // The type of the indexed data (borrowed): the first index's array type,
  // whose element type is the next index's array type, and so on.
  TSymbol *ArrayType;

protected:
  // The cell offset the indices select (bounds checked); false when raising.
  bool ElementOffset(std::int32_t &offset);
};

// A field of a script object.
class TFieldExpr : public TDataExpr {
public:
  TFieldExpr(TProgram *prog, TNodePlace pos, TExprPtr objectNode, TFieldSymbol *field, TSymbol *fieldType);
  bool Eval(Variant &out) override;
  Variant *Ref() override;
  void Prepare() override;
  TExprPtr Specialize() override;

  TExprPtr ObjectNode;
  TFieldSymbol *Field;
};

class TIsOpExpr : public TBinaryOpExpr {
public:
  TIsOpExpr(TProgram *prog, TNodePlace pos, TExprPtr left, TExprPtr right);
  bool Eval(Variant &out) override;
  void CheckTypes() override;

  // The class tested when the text names it; else the right operand, a
  // class-reference value, is read at run time.
  const TClassSymbol *FixedClass = nullptr;
};

class TAsOpExpr : public TBinaryOpExpr {
public:
  TAsOpExpr(TProgram *prog, TNodePlace pos, TExprPtr left, TExprPtr right);
  bool Eval(Variant &out) override;
  void CheckTypes() override;

  // The class tested when the text names it; else the right operand, a
  // class-reference value, is read at run time.
  const TClassSymbol *FixedClass = nullptr;
};
