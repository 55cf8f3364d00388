// kiv2Host: the host's calls of script functions and its access to globals.
#include "kiv2Host.h"

#include <stdexcept>

#include "kiv2Exprs.h"
#include "kiv2ExprsCore.h"
#include "kiv2ExprsLimits.h"
#include "kiv2Functions.h"
#include "kiv2NativeStack.h"
#include "kiv2RunControl.h"

static const char *const ProgramFreedMessage = "The program is no longer running";

// The program ready for host access for as long as it lives. Inside a run
// (a host function asking) there is nothing to do; outside one the program
// is marked running for the time of the access, with the globals on the
// stack: those the last run left, or freshly initialised ones.
class THostAccess {
public:
  explicit THostAccess(TProgram *prog) : Root(prog->Root) {
    if (Root->IsRunning) return;
    if (const char *refusal = Root->RunRefusal()) throw std::runtime_error(refusal);
    if (!Root->GetResult())
      Root->SetResult(Root->Adapter ? Root->Adapter->CreateResult() : std::make_unique<TStringResult>());
    // Outside a run a stop has nothing to stop; one left from the last run
    // must not stop the host's call.
    Root->RunControl->State.fetch_and(~TRunControl::StopBit);
    Root->CallDepth = 0;
    Root->NativeStackFloor = CurrentStackFloor();
    Root->IsRunning = true;
    Outside = true;
    if (Root->GlobalsKept) return;
    Root->Statement = nullptr;
    try {
      TStack &stack = *Root->Stack;
      stack.Reset();
      stack.Push(Root->AddrGenerator->AllocatedCells());
      stack.ExchangeLevelBase(0, stack.BasePointer);
      Root->GlobalsKept = true;
      if (Root->InitExpr->Execute() == TFlow::Raise) Root->ThrowRaised();
    } catch (...) {
      End();
      RethrowAtNotedStatement(Root);
    }
    Root->Statement = nullptr;
  }
  ~THostAccess() { End(); }
  THostAccess(const THostAccess &) = delete;
  THostAccess &operator=(const THostAccess &) = delete;

  // A run-time error was reported into the messages: the host gets it as an
  // exception with that message.
  [[noreturn]] void RaiseReported() const {
    const int count = Root->Msgs->MsgCount();
    throw std::runtime_error(count > 0 ? Root->Msgs->MsgAt(count - 1)->FormattedText() : "Script was stopped.");
  }

private:
  void End() {
    if (!Outside) return;
    Outside = false;
    Root->IsRunning = false;
    Root->Parts->Raised = TProgram::TRaised();
  }

  TProgram *Root;
  bool Outside = false;
};

static void CheckProgramAlive(const std::shared_ptr<TRunControl> &control) {
  if (!control->ProgramAlive.load()) throw std::logic_error(ProgramFreedMessage);
}

// ---------------------------------------------------------------------------
// Script functions

TScriptFunction::TScriptFunction(TProgram *prog, TFuncSymbol *func)
    : Prog(prog->Root), Func(func), Control(prog->Root->RunControl) {}

Variant TScriptFunction::CallWith(const std::vector<Variant> &args) const {
  CheckProgramAlive(Control);
  THostAccess access(Prog);
  TProgramInfo info(Prog->Table, Prog);
  auto call = std::make_shared<TInfoFunc>(&info, Func, nullptr, nullptr);
  try {
    IInfoPtr result = call->Call(args);
    return result ? result->GetValue() : Variant();
  } catch (const EScriptError &) {
    access.RaiseReported();
  }
}

TScriptFunction TProgram::Function(const std::string &name) {
  auto *func = SymbolCast<TFuncSymbol>(Root->RootTable->Lookup(name));
  if (!func || SymbolCast<TMethodSymbol>(func))
    throw std::invalid_argument(Format("Function \"%s\" not found", name));
  return TScriptFunction(this, func);
}

Variant TProgram::Call(const std::string &name, const std::vector<Variant> &args) {
  return Function(name).CallWith(args);
}

// ---------------------------------------------------------------------------
// Globals

TGlobal::TGlobal(TProgram *prog, std::string name)
    : Prog(prog->Root), Name(std::move(name)), Control(prog->Root->RunControl) {}

Variant TGlobal::Get() const {
  CheckProgramAlive(Control);
  THostAccess access(Prog);
  TProgramInfo info(Prog->RootTable, Prog);
  return info.ReadValue(Name);
}

void TGlobal::Set(const Variant &value) const {
  CheckProgramAlive(Control);
  THostAccess access(Prog);
  TProgramInfo info(Prog->RootTable, Prog);
  info.WriteValue(Name, value);
}

TGlobal TProgram::Global(const std::string &name) {
  TSymbol *symbol = Root->RootTable->Lookup(name);
  if (!SymbolCast<TDataSymbol>(symbol) && !SymbolCast<TConstSymbol>(symbol))
    throw std::invalid_argument(Format("Variable \"%s\" not found", name));
  return TGlobal(this, name);
}
