// kiv2ExprsFlat: script-to-script calls without native recursion.
//
// A function body whose statements call script functions gets a flat form
// when it is prepared: a list of steps in which such a call does not enter
// the native call protocol again. It pushes a frame record and goes on with
// the callee's steps in the same loop; the callee's end takes the caller's
// steps up where they stopped. A recursion thousands of calls deep then
// costs no native frames, and no native returns the processor cannot
// predict.
//
// Only the statements on the way to such a call are taken apart (blocks,
// if, assignments whose value is a call or an operator over a call, call
// statements); everything else stays a node and runs as one. The steps do
// what the nodes do, in the same order: they note statements, step, evaluate
// operands left to right, and make the call as the call protocol does, with
// the same recursion guard, data-size limit, debugger notices and ending of
// calls by script exceptions and errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kiv2ExprsNode.h"

class TFuncExpr;
class TProcedure;

// The operator of a fused statement applied to two loaded operands: `a` is a
// value of its own, which it takes over; so is `b` when it comes from a
// register, else it is read in place.
using TFlatCombine = TRaw (*)(TExpr *node, TRaw a, TRaw b);

enum class TFlatCode : std::uint8_t {
  Note,      // Node becomes the noted statement
  Step,      // Node steps
  NoteStep,  // both
  Run,       // Node runs as a statement
  NoteRun,   // Node is noted and runs
  If,        // Node, an if, steps; its condition A.Node false goes on at Target
  Jump,      // goes on at Target
  Load,      // A into register Reg (a copy of its own)
  Call,      // Node, a call: its value into register Reg (FlatDiscard: none);
             // as an operand, the call is A too
  Apply,     // Node's operator over register 0 and (Reg 1) register 1 or (Reg 0)
             // B read in place, into the variable A
  Store,     // register 0 into the variable A
  Locals,    // Target cells of locals pushed, then Node (their initialisation, may be null)
  End        // the body's end
};

struct TFlatOp {
  TFlatCode Code;
  std::uint8_t Reg = 0;
  std::int32_t Target = 0;
  TExpr *Node = nullptr;
  TOperand A, B;
  TFlatCombine Combine = nullptr;
};

// Calls nested deeper than this go on flat. Above it the native protocol is
// faster: there the processor predicts a script call's native returns, which
// it cannot for a flat run's steps after a call when the callee's calls vary
// (a doubly recursive function); further down it predicts neither, and the
// flat run's frame records take less memory than native frames.
inline constexpr std::int32_t FlatCallDepth = 64;

// A call's register when its value is not kept.
inline constexpr std::uint8_t FlatDiscard = 2;

struct TFlatForm {
  std::vector<TFlatOp> Ops;
};

// Builds a flat form; the nodes that take themselves apart (Flatten) use it.
class TFlatBuilder {
public:
  // A statement of the body; `noted`: it is noted before it runs, as a block
  // or an if runs its statements.
  void Statement(TExpr *node, bool noted);
  void Step(TExpr *node);
  // An if (which steps) and its condition; the step, to be aimed with Aim.
  std::size_t If(TExpr *node, TExpr *condition);
  std::size_t Jump();
  // The step goes on at the next step emitted.
  void Aim(std::size_t step);
  // An operand of a fused statement into register `reg`.
  void Operand(const TOperand &operand, std::uint8_t reg);
  // `target := left op right` of a fused statement: `combine` takes its
  // right operand from register 1 (`inPlace` null) or reads it in place.
  void Apply(TExpr *node, TFlatCombine combine, const TOperand &target, const TOperand *inPlace);
  void Store(const TOperand &target);
  // A call statement; false when the call is not one the flat form makes.
  bool CallStatement(TFuncExpr *call);

  std::vector<TFlatOp> Ops;
  // Calls the steps make themselves.
  std::size_t Calls = 0;

private:
  TFlatOp &Emit(TFlatCode code, TExpr *node);
};

// Whether a call is one the flat form makes itself: a plain call of a script
// function, every argument a value, its value one cell or none.
bool IsFlatCall(const TExpr *node);

// The flat form of a prepared body with `locals` cells of locals initialised
// by `init`; null when no statement of the body makes a call itself.
std::unique_ptr<TFlatForm> BuildFlatForm(TExpr *body, std::int32_t locals, TExpr *init);

// Runs `form`, the body of the function `entry` calls, in the frame `entry`
// opened; how the body ended.
TFlow RunFlat(const TFlatForm &form, TFuncExpr *entry);
