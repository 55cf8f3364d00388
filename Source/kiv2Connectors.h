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
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 21;
  std::uint32_t KindBits() const override { return TTypeSymbol::KindBits() | KindBit; }
  TConnectorSymbol(std::string name, IConnectorTypePtr connectorType);
  void InitCells(Variant *cells) const override;

  IConnectorTypePtr ConnectorType;
};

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
