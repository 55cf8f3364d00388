// kiv2ExprsConnectors: the nodes of connector values: method calls, member
// reads and member writes on objects that live in host code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kiv2Connectors.h"
#include "kiv2ExprsCore.h"

// ---------------------------------------------------------------------------
// Nodes

// A method call on a connector value: BaseExpr.MethodName(Args).
class TConnectorCallExpr : public TDataExpr {
public:
  TConnectorCallExpr(TProgram *prog, TNodePlace pos, std::string methodName, TExprPtr baseExpr,
                     bool isStatement);
  bool Eval(Variant &out) override;
  Variant *Ref() override;  // runs the call, returns ResultData
  void Prepare() override;
  TExprPtr Optimize() override;

  void AppendArgument(TExprPtr node) { Args.Append(std::move(node)); }
  // Asks the connector type for the method with the present arguments and
  // keeps the answer; false when the host has no such method.
  bool AssignConnector(const IConnectorTypePtr &connectorType);
  // Gives up the base node (the node is to be freed without it).
  TExprPtr DetachBase() { return std::move(BaseExpr); }

  TExprList Args;
  TExprPtr BaseExpr;
  TConnectorArgs ConnectorArgs;
  IConnectorCallPtr ConnectorCall;
  TConnectorParams ConnectorParams;
  bool IsStatement;
  std::string MethodName;
  TData ResultData;

private:
  // Where a by-reference argument's cells came from, so that the changed cells
  // go back to the same place without evaluating the argument again.
  struct TArgPlace {
    Variant *Cell = nullptr;  // nullptr: nothing is written back
    bool InStack = false;
  };
  [[nodiscard]] bool FillArguments(TConnectorArgs &args, std::vector<TArgPlace> &places);
  void WriteBackArguments(const TConnectorArgs &args, const std::vector<TArgPlace> &places,
                          std::uint64_t releasedBefore);
  // Runs the call into ResultData; false when a script exception is in flight.
  [[nodiscard]] bool Invoke();

  std::int32_t Running = 0;  // evaluations under way (more than one: nested)
};

// A member read on a connector value: BaseExpr.MemberName.
class TConnectorReadExpr : public TDataExpr {
public:
  TConnectorReadExpr(TProgram *prog, TNodePlace pos, std::string memberName, TExprPtr baseExpr);
  Variant *Ref() override;  // reads the member, returns ResultData
  void Prepare() override;
  TExprPtr Optimize() override;

  bool AssignConnector(const IConnectorTypePtr &connectorType);
  TExprPtr DetachBase() { return std::move(BaseExpr); }

  TExprPtr BaseExpr;
  IConnectorMemberPtr ConnectorMember;
  std::string MemberName;
  TData ResultData;
};

// A member write on a connector value: BaseExpr.MemberName := ValueExpr.
class TConnectorWriteExpr : public TExpr {
public:
  TConnectorWriteExpr(TProgram *prog, TNodePlace pos, std::string memberName, TExprPtr baseExpr,
                      TExprPtr valueExpr);
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Optimize() override;

  // Also records "Type missmatch in connector" when the member does not take
  // the value's type (compilation goes on).
  bool AssignConnector(const IConnectorTypePtr &connectorType);

  TExprPtr BaseExpr;
  TExprPtr ValueExpr;
  IConnectorMemberPtr ConnectorMember;
  std::string MemberName;
};

// Whether a name statement that ends without ":=" may stand as it is: a
// connector call or a connector write (a connector read may not).
bool IsConnectorStatement(const TExpr *node);

// The compiler's reader for ". name" on a connector value `base`, called with
// the tokenizer on the token after the name. In statement position
// (`inStatement`) a ":=" may follow for a write. `parseExpression` reads one
// expression (arguments and the written value). Stops the compilation with
// "Method "%s" not found in connector "%s"" or "Member "%s" not found in
// connector "%s"" when the host does not know the name.
TExprPtr CompileConnectorMember(const std::string &name, TExprPtr base, bool inStatement,
                                const IConnectorTypePtr &connectorType, TTokenizer &tokenizer,
                                const std::function<TExprPtr()> &parseExpression);
