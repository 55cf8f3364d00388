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
  Prog->Step(this);
  Variant discarded;
  return Eval(discarded) ? TFlow::Normal : TFlow::Raise;
}

// The operand may be simplified; the node itself stays.
TExprPtr TShowMessageFuncExpr::Optimize() {
  OptimizeNode(Operand);
  return nullptr;
}

void TShowMessageFunc::Execute() {
  const std::string msg = Info->ReadValue("msg").ToString();
  DialogProviderOf(Info->Caller).ShowMessage(msg);
}

TExprPtr TShowMessageFunc::OptimizeCallNode(TFuncExpr *callExpr) {
  auto node = std::make_unique<TShowMessageFuncExpr>(callExpr->Prog, callExpr->Pos, callExpr->Arguments.Detach(0));
  callExpr->Arguments.Clear();
  OptimizeNode(node->Operand);
  return node;
}

void TInputBoxFunc::Execute() {
  const std::string caption = Info->ReadValue("aCaption").ToString();
  const std::string prompt = Info->ReadValue("aPrompt").ToString();
  const std::string def = Info->ReadValue("aDefault").ToString();
  Info->WriteResult(Variant(DialogProviderOf(Info->Caller).InputBox(caption, prompt, def)));
}

void TErrorDlgFunc::Execute() {
  const std::string msg = Info->ReadValue("msg").ToString();
  DialogProviderOf(Info->Caller).ErrorDlg(msg);
}

void TInformationDlgFunc::Execute() {
  const std::string msg = Info->ReadValue("msg").ToString();
  DialogProviderOf(Info->Caller).InformationDlg(msg);
}

void TQuestionDlgFunc::Execute() {
  const std::string msg = Info->ReadValue("msg").ToString();
  Info->WriteResult(Variant(DialogProviderOf(Info->Caller).QuestionDlg(msg)));
}

void TOkCancelDlgFunc::Execute() {
  const std::string msg = Info->ReadValue("msg").ToString();
  Info->WriteResult(Variant(DialogProviderOf(Info->Caller).OkCancelDlg(msg)));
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
