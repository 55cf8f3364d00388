// kiv2VCLGUIFunctions: the dialog library's host functions.
#include "kiv2VCLGUIFunctions.h"

#include <stdexcept>

IDialogProvider &DialogProviderOf(TProgram *prog) {
  IDialogProvider *provider = prog ? prog->Root->DialogProvider : nullptr;
  if (!provider)
    throw std::runtime_error(NoDialogProviderText);
  return *provider;
}

bool TShowMessageFuncExpr::Eval(Variant &out) {
  Variant msg;
  if (!Operand->Eval(msg)) return false;
  AtNode(this, [&] {
    DialogProviderOf(Prog).ShowMessage(msg.ToString());
    return 0;
  });
  out.Clear();
  return true;
}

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

void TShowMessageFunc::Invoke(TCallArgs &args) {
  const std::string msg = args[0].ToString();
  DialogProviderOf(args.Caller()).ShowMessage(msg);
}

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
  args.Result(Variant(DialogProviderOf(args.Caller()).InputBox(caption, prompt, def)));
}

void TErrorDlgFunc::Invoke(TCallArgs &args) {
  const std::string msg = args[0].ToString();
  DialogProviderOf(args.Caller()).ErrorDlg(msg);
}

void TInformationDlgFunc::Invoke(TCallArgs &args) {
  const std::string msg = args[0].ToString();
  DialogProviderOf(args.Caller()).InformationDlg(msg);
}

void TQuestionDlgFunc::Invoke(TCallArgs &args) {
  const std::string msg = args[0].ToString();
  args.Result(Variant(DialogProviderOf(args.Caller()).QuestionDlg(msg)));
}

void TOkCancelDlgFunc::Invoke(TCallArgs &args) {
  const std::string msg = args[0].ToString();
  args.Result(Variant(DialogProviderOf(args.Caller()).OkCancelDlg(msg)));
}

void RegisterGUIFunctions() {
  const std::string S = "String";
  RegisterInternalFunction<TShowMessageFunc>("ShowMessage", {"msg", S}, "");
  RegisterInternalFunction<TInputBoxFunc>("InputBox", {"aCaption", S, "aPrompt", S, "aDefault", S}, S);
  RegisterInternalFunction<TErrorDlgFunc>("ErrorDlg", {"msg", S}, "");
  RegisterInternalFunction<TInformationDlgFunc>("InformationDlg", {"msg", S}, "");
  RegisterInternalFunction<TQuestionDlgFunc>("QuestionDlg", {"msg", S}, "Boolean");
  RegisterInternalFunction<TOkCancelDlgFunc>("OkCancelDlg", {"msg", S}, "Boolean");
}
