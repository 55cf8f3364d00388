// kiv2ExprsCallState: what a script call saves when it opens its callee's
// frame and gives back when the call ends, however it ends. The native call
// protocol keeps it in the call's native frame; a flat run keeps one per
// frame record (kiv2ExprsFlat).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiv2Exprs.h"
#include "kiv2ExprsCalls.h"
#include "kiv2Stack.h"

// Of internal linkage in each file that uses it: the compiler then keeps a
// native call's state in registers (it did not for a shared type, and every
// call paid for it).
namespace {

// `Ends`: the state ends the call when it goes (a native call's frame);
// else whoever holds it calls Finish (a flat run's frame record).
template <bool Ends>
struct TCallStateOf {
  // Few and small fields: the state lives in every call's native frame.
  TFuncExpr *Call;
  // The caller's statement, noted again when the call ends.
  TExpr *SavedStatement;
  std::int32_t Top;
  std::int32_t SavedBase = 0;
  std::int32_t SavedLevelBase = 0;
  bool Debugging;
  bool Open = false;

  TCallStateOf() = default;
  TCallStateOf(TFuncExpr *call, std::int32_t top, bool debugging)
      : Call(call), SavedStatement(Noted()), Top(top), Debugging(debugging) {}
  TCallStateOf(const TCallStateOf &) = delete;
  TCallStateOf &operator=(const TCallStateOf &) = delete;
  ~TCallStateOf() {
    if constexpr (Ends) Finish();
  }
  void Begin(TFuncExpr *call, std::int32_t top, bool debugging) {
    Call = call;
    SavedStatement = Noted();
    Top = top;
    Debugging = debugging;
    Open = false;
  }

  void OpenAt(std::int32_t base, std::int32_t callerLevel, bool hostCall) {
    // The callee's body runs outside every statement until it notes its own.
    Noted() = nullptr;
    TStack &stack = *Call->Stack();
    SavedBase = stack.BasePointer;
    stack.SetBase(base);
    std::int32_t &slot = stack.LevelBases[static_cast<std::size_t>(callerLevel)];
    SavedLevelBase = slot;
    // A host call may run while a host function's frame is open: the
    // caller's frame is then the one its level's display entry records.
    if (!hostCall) slot = SavedBase;
    Open = true;
  }
  // The caller's frame base and display entry back; the callee's cells stay.
  void Restore(TStack &stack) {
    Open = false;
    stack.SetBase(SavedBase);
    stack.LevelBases[static_cast<std::size_t>(Call->CallerLevel)] = SavedLevelBase;
  }
  // The callee's locals go and the caller's frame comes back, before the
  // call has ended (a host error becomes a script exception in the caller).
  void Close() {
    if (!Open) return;
    TStack &stack = *Call->Stack();
    stack.PopTo(stack.BasePointer);  // the callee's locals
    Restore(stack);
  }
  TExpr *&Noted() const { return Call->Prog->Root->Statement; }
  // Ends the call: the caller's frame base, display entry and statement come
  // back, the callee's locals, result and parameters go in one sweep, the
  // call no longer counts for the depth, and a debugger hears that the
  // function left.
  void Finish() {
    TStack &stack = *Call->Stack();
    if (Open) Restore(stack);
    Noted() = SavedStatement;
    stack.PopTo(Top);
    TProgram *prog = Call->Prog;
    prog->LeaveCall();
    TProgram *root = prog->Root;
    if (Debugging && root->Debugger) root->Debugger->FunctionLeft(prog, Call);
  }
};

// A native call's frame: ends the call however it ends.
using TCallFrame = TCallStateOf<true>;
using TCallState = TCallStateOf<false>;

}  // namespace
