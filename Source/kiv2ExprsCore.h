// kiv2ExprsCore: data nodes that locate script data in the data stack,
// constants, assignments and statement blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiv2ExprsNode.h"

class TNullExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
};

class TVarExpr : public TDataExpr {
public:
  TVarExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TDataSymbol *variable);
  bool Eval(Variant &out) override;
  TRaw EvalRaw() override { return Stack->Frame[Addr].CopyRaw(); }
  Variant *Ref() override;
  bool Assign(const Variant &value) override;
  bool IsStackData() const override { return true; }

  TDataSymbol *Variable;
};

class TVarParentExpr : public TVarExpr {
public:
  TVarParentExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TDataSymbol *variable);
  bool Eval(Variant &out) override;
  TRaw EvalRaw() override { return Ref()->CopyRaw(); }
  Variant *Ref() override;
  bool Assign(const Variant &value) override;

  std::int32_t Level;
};

class TVarParamExpr : public TVarExpr {
public:
  using TVarExpr::TVarExpr;
  bool Eval(Variant &out) override;
  TRaw EvalRaw() override { return Ref()->CopyRaw(); }
  Variant *Ref() override;
  bool Assign(const Variant &value) override;
  void AddOffset(std::int32_t n) override { MemberOffset += n; }

  std::int32_t MemberOffset = 0;
};

class TVarParamParentExpr : public TVarParamExpr {
public:
  TVarParamParentExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TDataSymbol *variable);
  bool Eval(Variant &out) override;
  TRaw EvalRaw() override { return Ref()->CopyRaw(); }
  Variant *Ref() override;
  bool Assign(const Variant &value) override;

  std::int32_t Level;
};

class TConstExpr : public TDataExpr {
public:
  // One value (the data gets Typ.Size cells, cell 0 the value).
  TConstExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, const Variant &value);
  // Whole data of a structured constant.
  TConstExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TData data);
  bool Eval(Variant &out) override {
    out = Data[static_cast<std::size_t>(Addr)];
    return true;
  }
  TRaw EvalRaw() override { return Data[static_cast<std::size_t>(Addr)].CopyRaw(); }
  Variant *Ref() override { return Data.data() + Addr; }

  TData Data;
};

class TAssignExpr : public TExpr {
public:
  TAssignExpr(TProgram *prog, const TSourcePos &pos, TDataExprPtr left, TExprPtr right);
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Specialize() override;
  TExprPtr Optimize() override;  // the increment rewrite
  void CheckTypes() override;

  TDataExprPtr Left;
  TExprPtr Right;
  // Set by Prepare when the target is a variable of the running frame: the
  // value is then moved straight into its cell.
  bool TargetIsFrameVar = false;
};

// Gives a variable of the running frame its type's initial value, in place
// (the start of a program or procedure run).
class TInitVarExpr : public TExpr {
public:
  TInitVarExpr(TProgram *prog, const TSourcePos &pos, TDataSymbol *variable);
  bool Eval(Variant &out) override;
  TFlow Execute() override;

  TDataSymbol *Variable;
  TStack *Stack;
};

// Assignment of data of more than one cell, copied cell by cell.
class TAssignDataExpr : public TAssignExpr {
public:
  TAssignDataExpr(TProgram *prog, const TSourcePos &pos, TDataExprPtr left, TDataExprPtr right);
  TFlow Execute() override;
  TExprPtr Optimize() override;

  std::int32_t Size;
};

class TBlockExpr : public TExpr {
public:
  TBlockExpr(TProgram *prog, const TSourcePos &pos);
  ~TBlockExpr() override;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Specialize() override;
  TExprPtr Optimize() override;
  void AppendStatement(TExprPtr node) { Statements.Append(std::move(node)); }

  TExprList Statements;
  std::unique_ptr<TSymbolTable> Table;
};
