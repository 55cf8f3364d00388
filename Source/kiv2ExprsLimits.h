// kiv2ExprsLimits: where a limit met deep below a statement is reported.
//
// The memory budget, the output bound, a stop seen by a library computation
// and memory running out are met at allocation points and in library code
// that know no place in the script; they raise EScriptError carrying their
// text (or std::bad_alloc). The innermost statement under way reports them at
// its place, unless a call under it has done so already.
//
// No statement catches them itself: the run notes the innermost statement
// under way (TProgram::Statement of the root) and the few places that catch
// such an error (a call, the run, the globals' initialisation) report it at
// the noted one. A statement of a block or the body of a compound statement
// is noted before it runs; whoever goes on after such a statement puts back
// the one noted before it. So statements nest without a native frame of their
// own: a branch is a tail call. Internal to the engine.
#pragma once

#include <new>

#include "kiv2ExprsNode.h"
#include "kiv2RunContext.h"

// Runs a statement of a block or a branch, after which its runner does
// nothing that could fail: the runner's own runner notes again what it needs.
inline TFlow RunStatement(TExpr &statement) {
  statement.Prog->Root->Statement = &statement;
  return statement.Execute();
}

// Runs a statement after which its runner goes on (a loop's body, a try
// part): the statement noted before comes back when it ends normally.
inline TFlow RunInnerStatement(TExpr &statement) {
  TExpr *&noted = statement.Prog->Root->Statement;
  TExpr *const outer = noted;
  noted = &statement;
  const TFlow flow = statement.Execute();
  noted = outer;
  return flow;
}

// Inside a handler: raises the exception being handled again. A limit error
// nobody reported yet is first reported at the statement the run noted, or
// at the statement `outside` when none is noted, and goes on as reported;
// without either it goes on as it is, and so does any other exception.
[[noreturn]] inline void RethrowAtNotedStatement(TProgram *root, const TExpr *outside = nullptr) {
  const TExpr *at = root->Statement ? root->Statement : outside;
  try {
    throw;
  } catch (const EScriptError &e) {
    if (!*e.what() || !at) throw;
    root->Msgs->AddRuntimeStop(at->SourcePos(), e.what());
  } catch (const std::bad_alloc &) {
    if (!at) throw;
    root->Msgs->AddRuntimeStop(at->SourcePos(), OutOfMemoryMessage);
  }
}

// One turn of a loop's body, after the loop's statement step. True goes on
// with the loop; false ends it, with `flow` what the loop statement gives:
// Normal after break, Exit or Raise as they came.
inline bool RunLoopTurn(TExpr &loop, TExpr &body, TFlow &flow) {
  loop.Step();
  flow = RunInnerStatement(body);
  if (flow == TFlow::Break) {
    flow = TFlow::Normal;
    return false;
  }
  return flow != TFlow::Exit && flow != TFlow::Raise;
}
