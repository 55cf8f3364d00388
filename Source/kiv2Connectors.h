// kiv2Connectors: scripts reaching objects that live in host code under
// names the compiler does not know in advance.
//
// A host describes such objects by a connector type (IConnectorType) and
// makes it visible as a type symbol (TConnectorSymbol) in one of its unit
// tables. A value of that type is one cell holding any variant (a handle, a
// name, ...), handed to the host's objects unchanged. On a connector value the
// script writes
//
//   x.Name(arguments)    a method call        -> IConnectorType::HasMethod
//   x.Name               a member read        -> IConnectorType::HasMember
//   x.Name := value      a member write       (statements only)
//
// The compiler asks the connector type once, while it compiles the access,
// and keeps the IConnectorCall or IConnectorMember it answers with in the
// node; every evaluation uses that object. The host's objects must therefore
// stay valid for as long as the compiled program exists.
//
// A host that registers a connector type:
//
//   class TMyConnector : public IConnectorType { ... };
//   auto connector = std::make_shared<TMyConnector>(...);
//   table->Put(std::make_unique<TConnectorSymbol>("TMyThing", connector));
//
// Host code reaches connector values through IInfo as well: Member(name) reads
// and writes a member, Method(name)->Call({...}) calls a method.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kiv2Exprs.h"
#include "kiv2Functions.h"
#include "kiv2Symbols.h"
#include "kiv2Variant.h"

class TTokenizer;

// ---------------------------------------------------------------------------
// The host's side

// What the compiler tells the host about one argument of a method call.
struct TConnectorParam {
  // The argument is data with a place (a variable, field, element, constant or
  // call result): cells the host changes in its TConnectorArgs entry are
  // copied back there after the call.
  bool ByReference = false;
  // The argument's type; nullptr for an argument without a value.
  TSymbol *ArgType = nullptr;
};
using TConnectorParams = std::vector<TConnectorParam>;

// The argument cells of one call, one TData per argument, each as many cells
// as its argument type has.
using TConnectorArgs = std::vector<TData>;

// One method of a connector type, as answered by HasMethod.
class IConnectorCall {
public:
  virtual ~IConnectorCall() = default;
  // Runs the method on the connector value `base`. Returns the result cells
  // (empty for no result). The host may change the cells in `args`.
  // Exceptions the host throws become script exceptions of class EOrlo.
  virtual TData Call(const Variant &base, TConnectorArgs &args) = 0;
};
using IConnectorCallPtr = std::shared_ptr<IConnectorCall>;

// One member of a connector type, as answered by HasMember. Exceptions the
// host throws while reading or writing pass on unchanged (a run-time error).
class IConnectorMember {
public:
  virtual ~IConnectorMember() = default;
  virtual TData Read(const Variant &base) = 0;
  virtual void Write(const Variant &base, const TData &data) = 0;
};
using IConnectorMemberPtr = std::shared_ptr<IConnectorMember>;

class IConnectorType {
public:
  virtual ~IConnectorType() = default;
  // The name compile errors use.
  virtual std::string ConnectorCaption() = 0;
  // The method `methodName` for arguments described by `params`, or nullptr
  // when there is none. Sets `resultType` to the method's result type; leaves
  // it nullptr for a method without result.
  virtual IConnectorCallPtr HasMethod(const std::string &methodName, const TConnectorParams &params,
                                      TSymbol *&resultType) = 0;
  // The member `memberName`, or nullptr; sets `memberType` to its type.
  virtual IConnectorMemberPtr HasMember(const std::string &memberName, TSymbol *&memberType) = 0;
};
using IConnectorTypePtr = std::shared_ptr<IConnectorType>;

// The type of connector values: one cell, initially empty. Otherwise a plain
// type: it accepts only itself.
class TConnectorSymbol : public TTypeSymbol {
public:
  TConnectorSymbol(std::string name, IConnectorTypePtr connectorType);
  void InitCells(Variant *cells) const override;

  IConnectorTypePtr ConnectorType;
};

// ---------------------------------------------------------------------------
// Nodes

// A method call on a connector value: BaseExpr.MethodName(Args).
class TConnectorCallExpr : public TDataExpr {
public:
  TConnectorCallExpr(TProgram *prog, const TSourcePos &pos, std::string methodName, TExprPtr baseExpr,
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
  TConnectorReadExpr(TProgram *prog, const TSourcePos &pos, std::string memberName, TExprPtr baseExpr);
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
  TConnectorWriteExpr(TProgram *prog, const TSourcePos &pos, std::string memberName, TExprPtr baseExpr,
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

// ---------------------------------------------------------------------------
// Host access through IInfo

// The accessor of a connector value: Member and Method on top of the cell.
class TInfoConnector : public TInfoData {
public:
  using TInfoData::TInfoData;
  // An accessor whose Value and Data read and write the member through a
  // TConnectorMemberDataMaster.
  IInfoPtr GetMember(const std::string &name) override;
  // A TInfoConnectorCall for the method.
  IInfoPtr GetMethod(const std::string &name) override;

private:
  // The connector value, fetched first when it is itself a member.
  Variant BaseValue();
};

// One method of a connector value, called with Call({arguments}).
class TInfoConnectorCall : public TInfo {
public:
  TInfoConnectorCall(TProgramInfo *programInfo, TSymbol *typeSym, Variant *cells, std::int32_t offset,
                     std::shared_ptr<void> keeper, std::string methodName, IConnectorTypePtr connectorType);
  // "Connector Call "%s" failed" when the host does not know the method for
  // these arguments.
  IInfoPtr Call(const std::vector<Variant> &args) override;

  std::string MethodName;
  IConnectorTypePtr ConnectorType;
};

// Moves one member of a connector value between the host and an accessor's
// cell. "ConnectorRead error" / "ConnectorWrite error" when the host does not
// know the member.
class TConnectorMemberDataMaster : public TDataMaster {
public:
  TConnectorMemberDataMaster(TProgram *caller, TConnectorSymbol *symbol, Variant baseValue, std::string memberName)
      : TDataMaster(caller, symbol), BaseValue(std::move(baseValue)), MemberName(std::move(memberName)) {}
  void Read(Variant *cells) override;
  void Write(const Variant *cells) override;

  Variant BaseValue;
  std::string MemberName;
};
