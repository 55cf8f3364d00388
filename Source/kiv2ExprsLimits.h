// kiv2ExprsLimits: where a limit met deep below a statement is reported.
//
// The memory budget, the output bound, a stop seen by a library computation
// and memory running out are met at allocation points and in library code
// that know no place in the script; they raise EScriptError carrying their
// text (or std::bad_alloc). The first statement they leave reports them at
// its place, unless a call under it has done so already. Internal to the
// engine.
#pragma once

#include <new>

#include "kiv2ExprsNode.h"

// Runs one statement of a block or the body of a compound statement.
inline TFlow RunStatement(TExpr &statement) {
  try {
    return statement.Execute();
  } catch (const EScriptError &e) {
    if (*e.what()) statement.Prog->Msgs->AddRuntimeStop(statement.Pos, e.what());
    throw;
  } catch (const std::bad_alloc &) {
    statement.Prog->Msgs->AddRuntimeStop(statement.Pos, OutOfMemoryMessage);
  }
}

// One turn of a loop's body, after the loop's statement step. True goes on
// with the loop; false ends it, with `flow` what the loop statement gives:
// Normal after break, Exit or Raise as they came.
inline bool RunLoopTurn(TExpr &loop, TExpr &body, TFlow &flow) {
  loop.Step();
  flow = RunStatement(body);
  if (flow == TFlow::Break) {
    flow = TFlow::Normal;
    return false;
  }
  return flow != TFlow::Exit && flow != TFlow::Raise;
}
