// kiv2ExprsFlat: the flat form of function bodies and the loop that runs it
// (see kiv2ExprsFlat.h).
#include "kiv2ExprsFlat.h"

#include <exception>
#include <iterator>
#include <new>
#include <typeinfo>

#include "kiv2Errors.h"
#include "kiv2Exprs.h"
#include "kiv2ExprsCallState.h"
#include "kiv2ExprsCalls.h"
#include "kiv2RunContext.h"

// ---------------------------------------------------------------------------
// Building

bool IsFlatCall(const TExpr *node) {
  if (!node || typeid(*node) != typeid(TFuncExpr)) return false;
  const auto *call = static_cast<const TFuncExpr *>(node);
  return call->Direct && call->AllValues && !call->HostCall && !call->IsMethod && call->Function->ScriptBody &&
         (!call->HasResult || call->ResultIsOneCell);
}

TFlatOp &TFlatBuilder::Emit(TFlatCode code, TExpr *node) {
  // A statement's note and its first step become one.
  if ((code == TFlatCode::Step || code == TFlatCode::Run) && !Ops.empty() && Ops.back().Code == TFlatCode::Note &&
      Ops.back().Node == node) {
    Ops.back().Code = code == TFlatCode::Step ? TFlatCode::NoteStep : TFlatCode::NoteRun;
    return Ops.back();
  }
  TFlatOp &op = Ops.emplace_back();
  op.Code = code;
  op.Node = node;
  return op;
}

void TFlatBuilder::Statement(TExpr *node, bool noted) {
  // A statement on whose way the steps make no call stays a node.
  const std::size_t mark = Ops.size();
  const std::size_t calls = Calls;
  if (noted) Emit(TFlatCode::Note, node);
  if (node->Flatten(*this) && Calls > calls) return;
  Ops.resize(mark);
  Calls = calls;
  if (noted) Emit(TFlatCode::Note, node);
  Emit(TFlatCode::Run, node);
}

void TFlatBuilder::Step(TExpr *node) { Emit(TFlatCode::Step, node); }

std::size_t TFlatBuilder::If(TExpr *node, TExpr *condition) {
  Emit(TFlatCode::If, node).A.Node = condition;
  return Ops.size() - 1;
}

std::size_t TFlatBuilder::Jump() {
  Emit(TFlatCode::Jump, nullptr);
  return Ops.size() - 1;
}

void TFlatBuilder::Aim(std::size_t step) { Ops[step].Target = static_cast<std::int32_t>(Ops.size()); }

void TFlatBuilder::Operand(const TOperand &operand, std::uint8_t reg) {
  const bool call = operand.Shape == TShape::Node && IsFlatCall(operand.Node);
  TFlatOp &op = Emit(call ? TFlatCode::Call : TFlatCode::Load, operand.Node);
  if (call) ++Calls;
  op.A = operand;
  op.Reg = reg;
}

void TFlatBuilder::Apply(TExpr *node, TFlatCombine combine, const TOperand &target, const TOperand *inPlace) {
  TFlatOp &op = Emit(TFlatCode::Apply, node);
  op.Combine = combine;
  op.A = target;
  op.Reg = inPlace ? 0 : 1;
  if (inPlace) op.B = *inPlace;
}

void TFlatBuilder::Store(const TOperand &target) { Emit(TFlatCode::Store, target.Node).A = target; }

bool TFlatBuilder::CallStatement(TFuncExpr *call) {
  if (!call->IsStatement || !IsFlatCall(call)) return false;
  Emit(TFlatCode::Call, call).Reg = FlatDiscard;
  ++Calls;
  return true;
}

std::unique_ptr<TFlatForm> BuildFlatForm(TExpr *body, std::int32_t locals, TExpr *init) {
  TFlatBuilder builder;
  if (locals > 0) {
    TFlatOp &op = builder.Ops.emplace_back();
    op.Code = TFlatCode::Locals;
    op.Target = locals;
    op.Node = init;
  }
  // The body's own statement runs without a note, as in a native call.
  builder.Statement(body, false);
  if (builder.Calls == 0) return nullptr;
  builder.Ops.emplace_back().Code = TFlatCode::End;
  // A jump to the end is the end.
  for (TFlatOp &op : builder.Ops)
    if (op.Code == TFlatCode::Jump && builder.Ops[static_cast<std::size_t>(op.Target)].Code == TFlatCode::End)
      op.Code = TFlatCode::End;
  auto form = std::make_unique<TFlatForm>();
  form->Ops = std::move(builder.Ops);
  return form;
}

// ---------------------------------------------------------------------------
// Running

// A frame record of a flat run: the call's saved state, where its steps go
// on, and the operands it holds across a call.
struct TFlatFrame {
  void Start(TFuncExpr *call, std::int32_t top, bool debugging) {
    State.Begin(call, top, debugging);
    Held = 0;
    Dest = FlatDiscard;
    Entered = false;
  }
  // `value`, a value of its own, into register `reg`.
  void Hold(std::uint8_t reg, TRaw value);
  void FreeRegs();

  TCallState State;  // the entry frame's belongs to the native protocol
  const TFlatOp *Code = nullptr;
  const TFlatOp *Pc = nullptr;
  TRaw Regs[2];
  std::uint8_t Held = 0;  // bit k: Regs[k] holds a value of its own
  std::uint8_t Dest = FlatDiscard;
  // The frame is open and its steps run (else its arguments are under way).
  bool Entered = false;
};

// The frame records of a run's flat runs (root only): a stack of records in
// chunks that stay allocated, so that a record keeps its place while records
// above it come and go, and a recursion going up and down across a chunk's
// edge allocates nothing.
struct TFlatFrames {
public:
  std::size_t Size() const { return Count; }
  TFlatFrame &Back() { return Top[-1]; }
  // Makes sure the next Push allocates nothing (it cannot fail then).
  void Reserve() {
    if (Top == End && (Top ? Chunk + 1 : 0) == Chunks.size())
      Chunks.push_back(std::make_unique<TFlatFrame[]>(ChunkSize));
  }
  // A record on top, its fields those of a record used before (or zero).
  TFlatFrame &Push() {
    if (Top == End) [[unlikely]]
      NextChunk();
    ++Count;
    return *Top++;
  }
  void Pop() {
    --Count;
    if (--Top == Begin && Chunk > 0) [[unlikely]]
      PreviousChunk();
  }

private:
  static constexpr std::size_t ChunkSize = 256;
  void NextChunk();
  void PreviousChunk();

  std::vector<std::unique_ptr<TFlatFrame[]>> Chunks;
  std::size_t Chunk = 0;  // the chunk Top is in
  std::size_t Count = 0;
  TFlatFrame *Begin = nullptr, *End = nullptr, *Top = nullptr;
};

void TFlatFramesDeleter::operator()(TFlatFrames *frames) const { std::default_delete<TFlatFrames>()(frames); }

void TFlatFrame::Hold(std::uint8_t reg, TRaw value) {
  Regs[reg] = value;
  Held |= static_cast<std::uint8_t>(1u << reg);
}

void TFlatFrame::FreeRegs() {
  for (std::uint8_t k = 0; k < 2; ++k)
    if (Held & (1u << k)) Variant::FreeRaw(Regs[k]);
  Held = 0;
}

void TFlatFrames::NextChunk() {
  if (Top) ++Chunk;
  Begin = Top = Chunks[Chunk].get();
  End = Begin + ChunkSize;
}

void TFlatFrames::PreviousChunk() {
  --Chunk;
  Begin = Chunks[Chunk].get();
  Top = End = Begin + ChunkSize;
}

// One run of a flat form: the frames from Base up are its own; the frame at
// Base is the entry's, whose call the native protocol made and ends.
class TFlatRun {
public:
  TFlatRun(TFlatFrames &frames, TFuncExpr *entry)
      : Frames(frames), Root(entry->Prog->Root), Base(Frames.Size()) {}

  TFlow Run(const TFlatForm &form, TFuncExpr *entry);

private:
  // Runs until the entry's body ends. With `ended`, the innermost frame's
  // body has ended already, with `flow`.
  TFlow Loop(bool ended, TFlow flow);
  // Opens the frame of a call the steps make; null when the arguments
  // raised a script exception (the frame is gone again).
  TFlatFrame *Enter(TFuncExpr *call, const TFlatForm &form, std::uint8_t dest);
  // Inside a catch handler: the innermost frame's call ends by the error as
  // the native protocol's handlers end it. False when that frame is the
  // entry's, whose handlers are the native ones.
  bool Catch();
  bool AtEntry() const { return Frames.Size() - 1 == Base; }
  // Every frame of the run ends by a script exception in flight.
  TFlow Unwind();

  TFlatFrames &Frames;
  TProgram *Root;
  const std::size_t Base;
  // How the innermost frame's body ended, after Catch.
  TFlow Ended = TFlow::Normal;
  // An error that leaves the innermost frame for its caller's handlers.
  std::exception_ptr Pending;
};

TFlow TFlatRun::Run(const TFlatForm &form, TFuncExpr *entry) {
  Frames.Reserve();
  TFlatFrame &frame = Frames.Push();
  frame.Start(entry, 0, false);
  frame.Code = frame.Pc = form.Ops.data();
  frame.Entered = true;
  bool ended = false;
  for (;;) {
    try {
      if (Pending) std::rethrow_exception(std::exchange(Pending, nullptr));
      return Loop(ended, Ended);
    } catch (...) {
      if (!Catch()) {
        Frames.Back().FreeRegs();
        Frames.Pop();
        throw;
      }
      ended = !Pending;
    }
  }
}

TFlatFrame *TFlatRun::Enter(TFuncExpr *call, const TFlatForm &form, std::uint8_t dest) {
  // The record's room first: nothing is undone when that fails.
  Frames.Reserve();
  // What the native protocol does before the callee's body, in its order.
  if (call->IsStatement) call->Step();
  TProgram *root = Root;
  const bool debugging = root->IsDebugging;
  if (debugging && root->Debugger) root->Debugger->FunctionEntered(call->Prog, call);
  if (root->CallDepth >= root->CallDepthLimit) call->RaiseTooDeep();
  ++root->CallDepth;
  TStack &stack = *call->Stack();
  const std::int32_t top = stack.StackPointer;
  if (!stack.Fits(call->ParamCells)) {
    call->Prog->LeaveCall();
    call->RaiseTooMuchData();
  }
  stack.StackPointer = top + call->ParamCells;
  // Not entered yet: an error while the arguments run ends it as its
  // caller's.
  TFlatFrame &frame = Frames.Push();
  frame.Start(call, top, debugging);
  Variant *cells = stack.Cells + top + call->ParamCells;
  if (!call->PassValues(cells)) {
    frame.State.Finish();
    Frames.Pop();
    return nullptr;
  }
  if (call->HasResult) {
    if (call->ResultIsOneCell)
      cells[call->ResultAddr] = call->Function->InitialResult;
    else
      call->Function->Typ->InitCells(cells + call->ResultAddr);
  }
  frame.State.OpenAt(top + call->ParamCells, call->CallerLevel, false);
  frame.Code = frame.Pc = form.Ops.data();
  frame.Dest = dest;
  frame.Entered = true;
  return &frame;
}

TFlow TFlatRun::Unwind() {
  while (!AtEntry()) {
    TFlatFrame &frame = Frames.Back();
    frame.FreeRegs();
    frame.State.Finish();
    Frames.Pop();
  }
  Frames.Back().FreeRegs();
  Frames.Pop();
  return TFlow::Raise;
}

// Each step ends by jumping to the next step's code itself (a jump per kind
// of step, which the processor predicts far better than one shared jump).
#define FLAT_NEXT()                                      \
  do {                                                   \
    op = pc++;                                           \
    goto *Dispatch[static_cast<std::size_t>(op->Code)]; \
  } while (false)

TFlow TFlatRun::Loop(bool ended, TFlow flow) {
  static const void *const Dispatch[] = {&&Note, &&Step, &&NoteStep, &&Run,   &&NoteRun, &&If,     &&Jump,
                                         &&Load, &&Call, &&Apply,    &&Store, &&Locals,  &&End};
  static_assert(std::size(Dispatch) == static_cast<std::size_t>(TFlatCode::End) + 1);
  TFlatFrame *f = &Frames.Back();
  const TFlatOp *pc = f->Pc;
  const TFlatOp *op;
  if (ended) goto finish;
  FLAT_NEXT();

Note:
  Root->Statement = op->Node;
  FLAT_NEXT();
Step:
  op->Node->Step();
  FLAT_NEXT();
NoteStep:
  Root->Statement = op->Node;
  op->Node->Step();
  FLAT_NEXT();
NoteRun:
  Root->Statement = op->Node;
Run:
  flow = op->Node->Execute();
  if (flow != TFlow::Normal) goto finish;
  FLAT_NEXT();
If: {
  op->Node->Step();
  bool condition;
  if (!op->A.Node->EvalBool(condition)) {
    flow = TFlow::Raise;
    goto finish;
  }
  if (!condition) pc = f->Code + op->Target;
  FLAT_NEXT();
}
Jump:
  pc = f->Code + op->Target;
  FLAT_NEXT();
Load: {
  TRaw value;
  switch (op->A.Shape) {
    case TShape::Var: value = (*op->A.Base)[op->A.Addr].CopyRaw(); break;
    case TShape::Const: value = op->A.Cell->CopyRaw(); break;
    default:
      value = op->A.Node->EvalRaw();
      if (value.Kind == RawRaise) {
        flow = TFlow::Raise;
        goto finish;
      }
  }
  f->Hold(op->Reg, value);
  FLAT_NEXT();
}
Call: {
  auto *call = static_cast<TFuncExpr *>(op->Node);
  const TFlatForm *form = call->Function->ScriptBody->FlatForm();
  if (!form) {
    // A callee without a flat form (or not prepared yet): the native
    // protocol makes the call.
    if (op->Reg != FlatDiscard) goto Load;  // the call as an operand node
    flow = call->Execute();
    if (flow != TFlow::Normal) goto finish;
    FLAT_NEXT();
  }
  f->Pc = pc;
  TFlatFrame *callee = Enter(call, *form, op->Reg);
  if (!callee) {
    flow = TFlow::Raise;
    goto finish;
  }
  f = callee;
  pc = f->Pc;
  FLAT_NEXT();
}
Apply: {
  // The operator takes its operands over, also when it fails.
  f->Held = 0;
  const TRaw b = op->Reg ? f->Regs[1]
                         : (op->B.Shape == TShape::Var ? (*op->B.Base)[op->B.Addr].PeekRaw() : op->B.Cell->PeekRaw());
  const TRaw value = op->Combine(op->Node, f->Regs[0], b);
  (*op->A.Base)[op->A.Addr].AssignRaw(value);
  FLAT_NEXT();
}
Store:
  f->Held = 0;
  (*op->A.Base)[op->A.Addr].AssignRaw(f->Regs[0]);
  FLAT_NEXT();
Locals:
  f->State.Call->Stack()->Push(op->Target);
  if (TExpr *init = op->Node) {
    TExpr *&noted = Root->Statement;
    TExpr *const outer = noted;
    flow = init->Execute();
    if (flow != TFlow::Normal) goto finish;
    noted = outer;
  }
  FLAT_NEXT();
End:
  flow = TFlow::Normal;

finish: {
  // The innermost frame's body ended with `flow`.
  if (AtEntry()) {
    Frames.Back().FreeRegs();
    Frames.Pop();
    return flow;
  }
  if (flow == TFlow::Raise) return Unwind();
  TFuncExpr *call = f->State.Call;
  if (flow == TFlow::Break || flow == TFlow::Continue) {
    // A stray break or continue is an error at the call, met in the caller.
    f->FreeRegs();
    f->State.Finish();
    Frames.Pop();
    call->RaiseStray(flow);
  }
  const std::uint8_t dest = f->Dest;
  TRaw result{0, 0};
  if (call->HasResult && dest != FlatDiscard)
    result = call->Stack()->Cells[f->State.Top + call->ParamCells + call->ResultAddr + call->Addr].TakeRaw();
  f->FreeRegs();
  f->State.Finish();
  Frames.Pop();
  f = &Frames.Back();
  pc = f->Pc;
  if (dest != FlatDiscard) f->Hold(dest, result);
  FLAT_NEXT();
}
}

#undef FLAT_NEXT

bool TFlatRun::Catch() {
  TFlatFrame *f = &Frames.Back();
  if (!f->Entered) {
    // Met while the arguments ran: the call ends, its caller meets the error.
    f->State.Finish();
    Frames.Pop();
    f = &Frames.Back();
  }
  if (AtEntry()) return false;
  TFuncExpr *call = f->State.Call;
  f->FreeRegs();
  try {
    try {
      throw;
    } catch (const EExit &) {
      Ended = TFlow::Normal;
    } catch (const EBreak &) {
      Ended = TFlow::Break;
    } catch (const EContinue &) {
      Ended = TFlow::Continue;
    } catch (const EScriptError &e) {
      Ended = call->EndWithCalleeError(e.what());
    } catch (const std::bad_alloc &) {
      // Outside the callee's statements the caller's statement reports it.
      if (!f->State.Noted()) throw;
      Ended = call->EndWithCalleeError(OutOfMemoryMessage);
    } catch (...) {
      // A host error leaving the callee becomes an EOrlo object in flight.
      f->State.Close();
      call->Prog->RaiseCurrentException(call->SourcePos());
      Ended = TFlow::Raise;
    }
  } catch (...) {
    // Passed on, or met while handling: the call ends and its caller's
    // handlers take the error.
    Pending = std::current_exception();
    f->State.Finish();
    Frames.Pop();
  }
  return true;
}

TFlow RunFlat(const TFlatForm &form, TFuncExpr *entry) {
  TProgram *root = entry->Prog->Root;
  if (!root->Parts->FlatFrames) root->Parts->FlatFrames.reset(std::make_unique<TFlatFrames>().release());
  TFlatRun run(*root->Parts->FlatFrames, entry);
  return run.Run(form, entry);
}
