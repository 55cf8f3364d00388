// kiv2LibraryFunctions: building blocks shared by the function libraries of
// the "Internal" unit (math, strings, date and time, dialogs).
//
// A one-parameter library function is described by one computation on its
// argument's value. That computation serves three places:
//   - Execute of the host function (the generic call node runs it),
//   - the function's dedicated node, which takes the call node's place when
//     the call is optimised and runs the computation on its operand directly,
//     without a frame and without argument pushing,
//   - compile-time folding of a constant argument into a constant node.
// Errors of the computation leave Execute as host errors (the call node makes
// them script exceptions), leave the dedicated node unchanged, and end the
// compilation when they happen while folding.
#pragma once

#include <memory>
#include <utility>

#include "kiv2ExprsCalls.h"
#include "kiv2ExprsCore.h"
#include "kiv2ExprsOps.h"
#include "kiv2Functions.h"

using TUnaryCompute = Variant (*)(const Variant &arg);
using TNullaryCompute = Variant (*)();

// The dedicated node of a one-parameter function.
template <TUnaryCompute F>
class TUnaryFuncExpr : public TUnaryOpExpr {
public:
  TUnaryFuncExpr(TProgram *prog, TNodePlace pos, TExprPtr operand, TSymbol *typ)
      : TUnaryOpExpr(prog, pos, std::move(operand)) {
    Typ = typ;
  }
  bool Eval(Variant &out) override {
    Variant arg;
    if (!Operand->Eval(arg)) return false;
    out = AtNode(this, [&] { return F(arg); });
    return true;
  }
  TRaw EvalRaw() override {
    const TRaw raw = Operand->EvalRaw();
    if (raw.Kind == RawRaise) return raw;
    const Variant arg = Variant::FromRaw(raw);
    return AtNode(this, [&] { return F(arg); }).TakeRaw();
  }
  // Standing for a call statement, the node keeps the statement's step check.
  TFlow Execute() override {
    Step();
    Variant discarded;
    return Eval(discarded) ? TFlow::Normal : TFlow::Raise;
  }
};

// The dedicated node of a function without parameters; never folded, so the
// computation runs at every evaluation.
template <TNullaryCompute F>
class TNullaryFuncExpr : public TExpr {
public:
  TNullaryFuncExpr(TProgram *prog, TNodePlace pos, TSymbol *typ) : TExpr(prog, pos) { Typ = typ; }
  bool Eval(Variant &out) override {
    out = AtNode(this, [&] { return F(); });
    return true;
  }
  TFlow Execute() override {
    Step();
    AtNode(this, [&] { return F(); });
    return TFlow::Normal;
  }
};

// The optimisation hook of a one-parameter function: the argument is
// optimised; a constant argument is computed now and the call becomes a
// constant of the call's type at the call's position; any other argument
// moves into a new TNode that takes the call's place.
template <class TNode, TUnaryCompute F>
TExprPtr FoldOrDedicate(TFuncExpr *call) {
  TExprPtr &arg = call->Arguments.Items.at(0);
  OptimizeNode(arg);
  if (dynamic_cast<TConstExpr *>(arg.get()))
    return TConstExpr::Make(call->Prog, call->Pos, call->Typ, F(arg->Evaluate()));
  auto node = MakeNode<TNode>(call->Prog, call->Pos, call->Arguments.Detach(0), call->Typ);
  call->Arguments.Clear();
  return node;
}

// The dedicated node taking a prepared call's place (no folding: the value
// is computed at every evaluation, as the call would).
template <class TNode>
TExprPtr Dedicate(TFuncExpr *call) {
  if (call->Arguments.Count() != 1) return nullptr;
  auto node = MakeNode<TNode>(call->Prog, call->Pos, call->Arguments.Detach(0), call->Typ);
  call->Arguments.Clear();
  return node;
}

// A host function with one parameter, a dedicated node and folding.
template <TUnaryCompute F, class TNode>
class TUnaryLibFunc : public TInternalFunction {
public:
  TExprPtr SpecializeCall(TFuncExpr *call) override { return Dedicate<TNode>(call); }
  void Invoke(TCallArgs &args) override { args.Result(F(args[0])); }
  TExprPtr OptimizeCallNode(TFuncExpr *call) override { return FoldOrDedicate<TNode, F>(call); }
};

// A host function without parameters whose calls always become its node.
// A procedure (no Result) only runs the computation.
template <TNullaryCompute F, class TNode>
class TNullaryLibFunc : public TInternalFunction {
public:
  void Invoke(TCallArgs &args) override {
    Variant value = F();
    if (Symbol->Result)
      args.Result(std::move(value));
  }
  TExprPtr OptimizeCallNode(TFuncExpr *call) override {
    return MakeNode<TNode>(call->Prog, call->Pos, call->Typ);
  }
  TExprPtr SpecializeCall(TFuncExpr *call) override { return OptimizeCallNode(call); }
};

// Adapters from plain computations to TUnaryCompute.
template <double (*G)(double)>
Variant FloatOfFloat(const Variant &arg) {
  return Variant(G(arg.ToFloat()));
}

// Declarations of the library classes, named after the function: the
// function class T<Name>Func and, where there is one, its dedicated node
// T<Name>FuncExpr.

// A one-parameter function with a dedicated node and folding.
#define KIV2_UNARY_FUNCTION(Name, Compute)                                \
  class T##Name##FuncExpr : public TUnaryFuncExpr<Compute> {              \
  public:                                                                 \
    using TUnaryFuncExpr::TUnaryFuncExpr;                                 \
  };                                                                      \
  class T##Name##Func : public TUnaryLibFunc<Compute, T##Name##FuncExpr> {};

// A function without parameters whose calls always become its node.
#define KIV2_NULLARY_FUNCTION(Name, Compute)                              \
  class T##Name##FuncExpr : public TNullaryFuncExpr<Compute> {            \
  public:                                                                 \
    using TNullaryFuncExpr::TNullaryFuncExpr;                             \
  };                                                                      \
  class T##Name##Func : public TNullaryLibFunc<Compute, T##Name##FuncExpr> {};

// A function that keeps the generic call node; its Execute is defined by the
// library.
#define KIV2_HOST_FUNCTION(Name)                   \
  class T##Name##Func : public TInternalFunction { \
  public:                                         \
    void Invoke(TCallArgs &args) override;        \
  };
