// kiv2VCLGUIFunctionsNodes: the function classes of the dialog library and
// the dedicated node of ShowMessage.
#pragma once

#include "kiv2LibraryFunctions.h"
#include "kiv2VCLGUIFunctions.h"

// ---------------------------------------------------------------------------
// Host functions

// The dedicated node of ShowMessage: shows the message for its operand's
// value at every evaluation. It never folds, so a constant message still
// appears at run time.
class TShowMessageFuncExpr : public TUnaryOpExpr {
public:
  using TUnaryOpExpr::TUnaryOpExpr;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  TExprPtr Optimize() override;
};

class TShowMessageFunc : public TInternalFunction {
public:
  void Invoke(TCallArgs &args) override;
  // Always the dedicated node.
  TExprPtr OptimizeCallNode(TFuncExpr *callExpr) override;
};

KIV2_HOST_FUNCTION(InputBox)
KIV2_HOST_FUNCTION(ErrorDlg)
KIV2_HOST_FUNCTION(InformationDlg)
KIV2_HOST_FUNCTION(QuestionDlg)
KIV2_HOST_FUNCTION(OkCancelDlg)
