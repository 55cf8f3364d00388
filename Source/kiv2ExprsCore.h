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

// A constant: Typ->Size cells, cell 0 the value of a one-cell constant. The
// cells live outside the node: a literal's in the node arena's literal cells
// (shared by every node of that value), a structured constant's in a block of
// its own (TConstBlockExpr), a value a host passes in the node's own cell
// (TConstValueExpr). Make chooses.
class TConstExpr : public TDataExpr {
public:
  // A constant node of `value`; a structured one (`typ` of several cells) gets
  // `value` in its first cell and empty cells after it.
  static TNodePtr<TConstExpr> Make(TProgram *prog, TNodePlace pos, TSymbol *typ, const Variant &value);
  // A constant node of whole data.
  static TNodePtr<TConstExpr> Make(TProgram *prog, TNodePlace pos, TSymbol *typ, const TData &data);

  bool Eval(Variant &out) override {
    out = CellsAt[Addr];
    return true;
  }
  TRaw EvalRaw() override { return CellsAt[Addr].CopyRaw(); }
  Variant *Ref() override { return CellsAt + Addr; }

  Variant *Cells() const { return CellsAt; }

protected:
  TConstExpr(TProgram *prog, TNodePlace pos, TSymbol *typ, Variant *cells);
  // Where the cells are; set by the subclasses that hold them.
  void Hold(Variant *cells) { CellsAt = cells; }

private:
  template <class T, class... A>
  friend TNodePtr<T> PlaceNode(TProgram *prog, A &&...args);
  Variant *CellsAt;
};

// A one-cell constant that keeps its value in the node (a host's argument,
// or a literal once the arena keeps the most literal cells it will).
class TConstValueExpr : public TConstExpr {
public:
  TConstValueExpr(TProgram *prog, TNodePlace pos, TSymbol *typ, const Variant &value);

private:
  Variant One;
};

// A structured constant with a block of cells of its own.
class TConstBlockExpr : public TConstExpr {
public:
  TConstBlockExpr(TProgram *prog, TNodePlace pos, TSymbol *typ, const Variant *cells, std::size_t count);

private:
  std::unique_ptr<Variant[]> Block;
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
  // The scope of a begin ... end block, when it declares something or
  // something links to it (ParseBlock drops it otherwise); null for the
  // bodies of programs and procedures, whose declarations go into their
  // program's table.
  std::unique_ptr<TSymbolTable> Table;

  // Whether the block keeps a scope: then it stays a block, so that the
  // scope lives as long as the nodes that refer to it.
  bool KeepsScope() const { return Table != nullptr; }
};
