// kiv2VCLGUIFunctions: the dialog library's host functions.
#include "kiv2VCLGUIFunctions.h"
#include "kiv2ExprsCalls.h"
#include "kiv2RunControl.h"
#include "kiv2VCLGUIFunctionsNodes.h"

#include <memory>
#include <stdexcept>
#include <type_traits>

// A null prog is treated like a program without a provider, so a caller gets either a usable
// reference or the exception.
IDialogProvider &DialogProviderOf(TProgram *prog) {
  IDialogProvider *provider = prog ? prog->Root->DialogProvider : nullptr;
  if (!provider)
    throw std::runtime_error(NoDialogProviderText);
  return *provider;
}

// Runs one dialog operation: the provider learns how to see the run's stop
// request while it waits (any thread may ask; a later run of the program
// counts as a stop of this one), and a stop that ended the wait ends the run
// here, whatever the provider answered.
template <class F>
static auto Ask(TProgram *prog, F operation) {
  IDialogProvider &provider = DialogProviderOf(prog);
  // The callback holds its own shared_ptr copy, so the control outlives the run if the provider
  // keeps the callback after the operation returns.
  std::shared_ptr<TRunControl> control = prog->Root->RunControl;
  // Read before the dialog opens: if the program is started again meanwhile, the bits above
  // GenerationShift differ from this value and the callback reports a stop.
  const std::uint64_t generation = control->State.load() >> TRunControl::GenerationShift;
  provider.WatchStop([control, generation] {
    // One load serves both tests, so the generation and the stop bit belong to the same moment.
    const std::uint64_t state = control->State.load();
    return (state >> TRunControl::GenerationShift) != generation || (state & TRunControl::StopBit) != 0;
  });
  // A void result cannot be stored in a variable, hence two branches; both must poll after the
  // operation and before returning.
  if constexpr (std::is_void_v<decltype(operation(provider))>) {
    operation(provider);
    PollStop();
  } else {
    auto answer = operation(provider);
    PollStop();
    return answer;
  }
}

// A false from the operand is passed on before any dialog opens, leaving out untouched. The text
// is converted inside the operation, so a missing provider is reported before ToString runs.
bool TShowMessageFuncExpr::Eval(Variant &out) {
  Variant msg;
  if (!Operand->Eval(msg)) return false;
  AtNode(this, [&] {
    Ask(Prog, [&](IDialogProvider &p) { p.ShowMessage(msg.ToString()); });
    return 0;
  });
  out.Clear();
  return true;
}

// The statement form: it counts a step, discards the empty result and turns a false from Eval into
// TFlow::Raise.
TFlow TShowMessageFuncExpr::Execute() {
  Step();
  Variant discarded;
  return Eval(discarded) ? TFlow::Normal : TFlow::Raise;
}

// The operand may be simplified; the node itself stays.
TExprPtr TShowMessageFuncExpr::Optimize() {
  OptimizeNode(Operand);
  return nullptr;
}

// Unlike the node's Eval, this converts the argument before the provider is looked up.
void TShowMessageFunc::Invoke(TCallArgs &args) {
  const std::string msg = args[0].ToString();
  Ask(args.Caller(), [&](IDialogProvider &p) { p.ShowMessage(msg); });
}

// The operand must be detached before Arguments is cleared, because the new node takes it over.
// Prog and Pos carry over, so the node keeps the call's place in the source.
TExprPtr TShowMessageFunc::OptimizeCallNode(TFuncExpr *callExpr) {
  auto node = std::make_unique<TShowMessageFuncExpr>(callExpr->Prog, callExpr->Pos, callExpr->Arguments.Detach(0));
  callExpr->Arguments.Clear();
  OptimizeNode(node->Operand);
  return node;
}

void TInputBoxFunc::Invoke(TCallArgs &args) {
  const std::string caption = args[0].ToString();
  const std::string prompt = args[1].ToString();
  const std::string def = args[2].ToString();
  // When Ask throws, no result is set.
  args.Result(Variant(Ask(args.Caller(), [&](IDialogProvider &p) { return p.InputBox(caption, prompt, def); })));
}

void TErrorDlgFunc::Invoke(TCallArgs &args) {
  const std::string msg = args[0].ToString();
  Ask(args.Caller(), [&](IDialogProvider &p) { p.ErrorDlg(msg); });
}

void TInformationDlgFunc::Invoke(TCallArgs &args) {
  const std::string msg = args[0].ToString();
  Ask(args.Caller(), [&](IDialogProvider &p) { p.InformationDlg(msg); });
}

void TQuestionDlgFunc::Invoke(TCallArgs &args) {
  const std::string msg = args[0].ToString();
  args.Result(Variant(Ask(args.Caller(), [&](IDialogProvider &p) { return p.QuestionDlg(msg); })));
}

void TOkCancelDlgFunc::Invoke(TCallArgs &args) {
  const std::string msg = args[0].ToString();
  args.Result(Variant(Ask(args.Caller(), [&](IDialogProvider &p) { return p.OkCancelDlg(msg); })));
}

// Each list alternates parameter name and type, and the last argument is the result type, empty
// for none. Invoke reads arguments by index, so InputBox's three pairs must stay in the order of
// args[0] to args[2].
void RegisterGUIFunctions() {
  const std::string S = "String";
  RegisterInternalFunction<TShowMessageFunc>("ShowMessage", {"msg", S}, "");
  RegisterInternalFunction<TInputBoxFunc>("InputBox", {"aCaption", S, "aPrompt", S, "aDefault", S}, S);
  RegisterInternalFunction<TErrorDlgFunc>("ErrorDlg", {"msg", S}, "");
  RegisterInternalFunction<TInformationDlgFunc>("InformationDlg", {"msg", S}, "");
  RegisterInternalFunction<TQuestionDlgFunc>("QuestionDlg", {"msg", S}, "Boolean");
  RegisterInternalFunction<TOkCancelDlgFunc>("OkCancelDlg", {"msg", S}, "Boolean");
}
