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

// A variable of the running frame, at the variable's address (Addr). The
// node keeps no link to the variable's symbol: the address is all a run needs.
class TVarExpr : public TDataExpr {
public:
  TVarExpr(TProgram *prog, TNodePlace pos, TSymbol *typ, TDataSymbol *variable);
  bool Eval(Variant &out) override;
  TRaw EvalRaw() override { return Stack()->Frame[Addr].CopyRaw(); }
  Variant *Ref() override;
  bool Assign(const Variant &value) override;
  bool IsStackData() const override { return true; }
};

class TVarParentExpr : public TVarExpr {
public:
  TVarParentExpr(TProgram *prog, TNodePlace pos, TSymbol *typ, TDataSymbol *variable);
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
  TVarParamParentExpr(TProgram *prog, TNodePlace pos, TSymbol *typ, TDataSymbol *variable);
  bool Eval(Variant &out) override;
  TRaw EvalRaw() override { return Ref()->CopyRaw(); }
  Variant *Ref() override;
  bool Assign(const Variant &value) override;

  std::int32_t Level;
};

class TConstExpr : public TDataExpr {
public:
  // One value (the data gets Typ.Size cells, cell 0 the value).
  TConstExpr(TProgram *prog, TNodePlace pos, TSymbol *typ, const Variant &value);
  // Whole data of a structured constant.
  TConstExpr(TProgram *prog, TNodePlace pos, TSymbol *typ, const TData &data);
  bool Eval(Variant &out) override {
    out = Cells()[Addr];
    return true;
  }
  TRaw EvalRaw() override { return Cells()[Addr].CopyRaw(); }
  Variant *Ref() override { return Cells() + Addr; }

  // The constant's cells: One for a constant of one cell (the common case,
  // held in the node itself), Many for a structured one.
  Variant *Cells() { return Many ? Many.get() : &One; }

private:
  Variant One;
  std::unique_ptr<Variant[]> Many;
};

class TAssignExpr : public TExpr {
public:
  TAssignExpr(TProgram *prog, TNodePlace pos, TDataExprPtr left, TExprPtr right);
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Specialize() override;
  TExprPtr Optimize() override;  // the increment rewrite
  void CheckTypes() override;

  // Set by Prepare when the target is a variable of the running frame: the
  // value is then moved straight into its cell. (First, so that it takes no
  // word of its own.)
  bool TargetIsFrameVar = false;
  TDataExprPtr Left;
  TExprPtr Right;
};

// Gives a variable of the running frame its type's initial value, in place
// (the start of a program or procedure run).
class TInitVarExpr : public TExpr {
public:
  TInitVarExpr(TProgram *prog, TNodePlace pos, TDataSymbol *variable);
  bool Eval(Variant &out) override;
  TFlow Execute() override;

  TDataSymbol *Variable;
  TStack *Stack;
};

// Assignment of data of more than one cell, copied cell by cell.
class TAssignDataExpr : public TAssignExpr {
public:
  TAssignDataExpr(TProgram *prog, TNodePlace pos, TDataExprPtr left, TDataExprPtr right);
  TFlow Execute() override;
  TExprPtr Optimize() override;

  std::int32_t Size;
};

class TBlockExpr : public TExpr {
public:
  TBlockExpr(TProgram *prog, TNodePlace pos);
  ~TBlockExpr() override;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  bool Flatten(TFlatBuilder &builder) override;
  void Prepare() override;
  TExprPtr Specialize() override;
  TExprPtr Optimize() override;
  void AppendStatement(TExprPtr node) { Statements.Append(std::move(node)); }

  TExprList Statements;
  // The scope of a begin ... end block (ParseBlock makes it); null for the
  // bodies of programs and procedures, whose declarations go into their
  // program's table.
  std::unique_ptr<TSymbolTable> Table;

  // Whether the block declares something.
  bool HasDeclarations() const;
};
