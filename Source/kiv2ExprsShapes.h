// kiv2ExprsShapes: how the specialised nodes reach their operands.
//
// Once a tree is prepared, a node whose operand is a variable or a constant
// reads that operand's cell in place instead of calling the operand's node:
// the specialised node classes are templates over the shape of each operand.
//   Var    a variable of the running frame or a global: (*Base)[Addr], where
//          Base points at the stack's frame pointer or at its first cell
//   Const  a constant's cell
//   Node   anything else: the operand's node is evaluated
// Internal to the engine.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "kiv2ExprsCore.h"

// The shape of a prepared operand node.
inline TOperand ClassifyOperand(TExpr *node) {
  TOperand op;
  op.Node = node;
  const std::type_info &type = typeid(*node);
  if (type == typeid(TVarExpr)) {
    auto *var = static_cast<TVarExpr *>(node);
    op.Shape = TShape::Var;
    op.Base = &var->Stack()->Frame;
    op.Addr = var->Addr;
  } else if (type == typeid(TVarParentExpr) && static_cast<TVarParentExpr *>(node)->Level == 0) {
    // A global: the main program's frame starts at the first cell.
    auto *var = static_cast<TVarParentExpr *>(node);
    op.Shape = TShape::Var;
    op.Base = &var->Stack()->Cells;
    op.Addr = var->Addr;
  } else if (type == typeid(TConstExpr)) {
    auto *c = static_cast<TConstExpr *>(node);
    op.Shape = TShape::Const;
    op.Cell = c->Cells() + c->Addr;
  }
  return op;
}

// The value of an operand of shape S: read in place for Var and Const,
// evaluated into `temp` for Node. False when a script exception is in flight.
template <TShape S>
struct TRead {
  static bool Get(const TOperand &op, Variant &temp, const Variant *&value) {
    if constexpr (S == TShape::Var) {
      (void)temp;
      value = *op.Base + op.Addr;
      return true;
    } else if constexpr (S == TShape::Const) {
      (void)temp;
      value = op.Cell;
      return true;
    } else {
      if (!op.Node->Eval(temp)) return false;
      value = &temp;
      return true;
    }
  }
};

// Calls f.template operator()<S>() for the shape of `op`: turns a run-time
// shape into a template argument.
template <class F>
auto WithShape(TShape shape, F &&f) {
  switch (shape) {
    case TShape::Var: return f.template operator()<TShape::Var>();
    case TShape::Const: return f.template operator()<TShape::Const>();
    default: return f.template operator()<TShape::Node>();
  }
}
