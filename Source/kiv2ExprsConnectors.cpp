// kiv2ExprsConnectors: connector values — method calls, member reads and
// member writes on objects that live in host code, the compiler's reader for
// them, and their IInfo accessors with the member data master.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "kiv2Connectors.h"
#include "kiv2ExprsCalls.h"
#include "kiv2ExprsConnectors.h"
#include "kiv2ExprsCore.h"
#include "kiv2Tokenizer.h"

static constexpr const char *MethodNotFoundMessage = "Method \"%s\" not found in connector \"%s\"";
static constexpr const char *MemberNotFoundMessage = "Member \"%s\" not found in connector \"%s\"";
static constexpr const char *TypeMismatchMessage = "Type missmatch in connector";
static constexpr const char *ReadErrorMessage = "ConnectorRead error";
static constexpr const char *WriteErrorMessage = "ConnectorWrite error";
static constexpr const char *CallFailedMessage = "Connector Call \"%s\" failed";
static constexpr const char *NoProgramMessage = "No running program to reach the connector value";
static constexpr const char *CloseParenMessage = "\")\" expected.";

static std::size_t Cell(std::int32_t index) { return static_cast<std::size_t>(index); }

// Cells a value of `type` takes; one for a value without type.
static std::int32_t CellsOf(const TSymbol *type) { return type && type->Size > 0 ? type->Size : 1; }

// The host decides how many cells it hands back; whoever reads the node's data
// reads as many cells as the node's type has, so the result is padded with
// empty cells up to that.
static void PadToType(TData &data, const TSymbol *type) {
  const std::size_t size = Cell(CellsOf(type));
  if (data.size() < size) data.resize(size);
}

// A call node is checked by its parent; where a connector node takes one as
// its base, argument or value, the connector node is that parent.
static void CheckLooseCall(TExpr *node) {
  if (auto *call = dynamic_cast<TFuncExpr *>(node)) call->CheckTypes();
}

// Whether the node's data is computed (a call's result): its cells are then a
// temporary result, and nothing is gained by writing into them.
static bool IsComputedData(const TExpr *node) {
  return dynamic_cast<const TFuncExpr *>(node) || dynamic_cast<const TConnectorCallExpr *>(node) ||
         dynamic_cast<const TConnectorReadExpr *>(node);
}

// ---------------------------------------------------------------------------
// TConnectorSymbol

TConnectorSymbol::TConnectorSymbol(std::string name, IConnectorTypePtr connectorType)
    : TTypeSymbol(std::move(name), nullptr), ConnectorType(std::move(connectorType)) {
  Size = 1;
}

void TConnectorSymbol::InitCells(Variant *cells) const { cells[0] = Variant(); }

// ---------------------------------------------------------------------------
// TConnectorCallExpr

TConnectorCallExpr::TConnectorCallExpr(TProgram *prog, TNodePlace pos, std::string methodName,
                                       TExprPtr baseExpr, bool isStatement)
    : TDataExpr(prog, pos, nullptr),
      BaseExpr(std::move(baseExpr)),
      IsStatement(isStatement),
      MethodName(std::move(methodName)) {
  IsWritable = false;
}

bool TConnectorCallExpr::AssignConnector(const IConnectorTypePtr &connectorType) {
  ConnectorParams.clear();
  ConnectorParams.reserve(Args.Items.size());
  for (const TExprPtr &arg : Args.Items)
    ConnectorParams.push_back({DataNode(arg.get()) != nullptr, arg->Typ});

  TSymbol *resultType = nullptr;
  ConnectorCall = connectorType->HasMethod(MethodName, ConnectorParams, resultType);
  if (!ConnectorCall) return false;
  ConnectorArgs.assign(ConnectorParams.size(), TData());
  for (std::size_t i = 0; i < ConnectorParams.size(); ++i)
    ConnectorArgs[i].resize(Cell(CellsOf(ConnectorParams[i].ArgType)));
  Typ = resultType;
  return true;
}

void TConnectorCallExpr::Prepare() {
  PrepareNode(BaseExpr);
  for (TExprPtr &arg : Args.Items) PrepareNode(arg);
}

TExprPtr TConnectorCallExpr::Optimize() {
  OptimizeNode(BaseExpr);
  for (TExprPtr &arg : Args.Items) OptimizeNode(arg);
  return nullptr;
}

// Argument cells for the host: one cell is the argument's value, more cells
// are copied from the argument's data. A by-reference argument's place is
// taken here, once.
bool TConnectorCallExpr::FillArguments(TConnectorArgs &args, std::vector<TArgPlace> &places) {
  const std::size_t count = std::min(Args.Items.size(), args.size());
  places.assign(count, TArgPlace());
  for (std::size_t i = 0; i < count; ++i) {
    TExpr *arg = Args.Items[i].get();
    TData &cells = args[i];
    const std::int32_t size = CellsOf(ConnectorParams[i].ArgType);
    cells.resize(Cell(size));
    auto *data = ConnectorParams[i].ByReference ? DataNode(arg) : nullptr;
    if (!data) {
      if (!arg->Eval(cells[0])) return false;
      for (std::size_t k = 1; k < cells.size(); ++k) cells[k] = Variant();
      continue;
    }
    const Variant *source = data->Ref();
    if (!source) return false;
    for (std::int32_t k = 0; k < size; ++k) cells[Cell(k)] = source[k];
    // A constant or a computed value is handed over as a copy of its own.
    if (data->IsWritable && !IsComputedData(arg)) places[i] = {const_cast<Variant *>(source), data->IsStackData()};
  }
  return true;
}

// The by-reference arguments get their cells back. A place in the data stack
// stays where it is; a place in an object is only written when no object went
// away during the call (the host may have run script code that freed it).
void TConnectorCallExpr::WriteBackArguments(const TConnectorArgs &args, const std::vector<TArgPlace> &places,
                                            std::uint64_t releasedBefore) {
  const bool objectsKept = Prog->Root->Parts->ReleasedObjects == releasedBefore;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const TArgPlace &place = places[i];
    if (!place.Cell || (!place.InStack && !objectsKept)) continue;
    const TData &cells = args[i];
    const std::size_t size = std::min(cells.size(), Cell(CellsOf(ConnectorParams[i].ArgType)));
    for (std::size_t k = 0; k < size; ++k) place.Cell[k] = cells[k];
  }
}

bool TConnectorCallExpr::Eval(Variant &out) {
  if (!Invoke()) return false;
  out = ResultData.empty() ? Variant() : ResultData[0];
  return true;
}

Variant *TConnectorCallExpr::Ref() { return Invoke() ? ResultData.data() : nullptr; }

// The host's call; a host error becomes an EOrlo object in flight at this node.
bool TConnectorCallExpr::Invoke() {
  if (IsStatement) Step();
  TProgram *root = Prog->Root;
  const bool debugging = root->IsDebugging && root->Debugger;
  if (debugging) root->Debugger->FunctionEntered(Prog, this);
  struct TLeave {
    TConnectorCallExpr *Node;
    bool Debugging;
    ~TLeave() {
      --Node->Running;
      TProgram *root = Node->Prog->Root;
      if (Debugging && root->Debugger) root->Debugger->FunctionLeft(Node->Prog, Node);
    }
  } leave{this, debugging};
  // The host may run script code that evaluates this very node again before
  // its call returns; such a nested evaluation works on cells of its own.
  TConnectorArgs nested;
  TConnectorArgs &args = Running ? (nested = ConnectorArgs) : ConnectorArgs;
  ++Running;
  std::vector<TArgPlace> places;
  if (!FillArguments(args, places)) return false;
  Variant base;
  if (!BaseExpr->Eval(base)) return false;
  const std::uint64_t releasedBefore = root->Parts->ReleasedObjects;
  TData result;
  try {
    result = ConnectorCall->Call(base, args);
  } catch (const EExit &) {
    // an exit ends the call like its end
  } catch (...) {
    Prog->RaiseCurrentException(SourcePos());
    return false;
  }
  WriteBackArguments(args, places, releasedBefore);
  PadToType(result, Typ);
  ResultData = std::move(result);
  return true;
}

// ---------------------------------------------------------------------------
// TConnectorReadExpr

TConnectorReadExpr::TConnectorReadExpr(TProgram *prog, TNodePlace pos, std::string memberName,
                                       TExprPtr baseExpr)
    : TDataExpr(prog, pos, nullptr), BaseExpr(std::move(baseExpr)), MemberName(std::move(memberName)) {
  IsWritable = false;
}

bool TConnectorReadExpr::AssignConnector(const IConnectorTypePtr &connectorType) {
  TSymbol *memberType = nullptr;
  ConnectorMember = connectorType->HasMember(MemberName, memberType);
  Typ = memberType;
  return ConnectorMember != nullptr;
}

void TConnectorReadExpr::Prepare() { PrepareNode(BaseExpr); }

TExprPtr TConnectorReadExpr::Optimize() {
  OptimizeNode(BaseExpr);
  return nullptr;
}

Variant *TConnectorReadExpr::Ref() {
  Variant base;
  if (!BaseExpr->Eval(base)) return nullptr;
  ResultData = AtNode(this, [&] { return ConnectorMember->Read(base); });
  PadToType(ResultData, Typ);
  return ResultData.data();
}

// ---------------------------------------------------------------------------
// TConnectorWriteExpr

TConnectorWriteExpr::TConnectorWriteExpr(TProgram *prog, TNodePlace pos, std::string memberName,
                                         TExprPtr baseExpr, TExprPtr valueExpr)
    : TExpr(prog, pos),
      BaseExpr(std::move(baseExpr)),
      ValueExpr(std::move(valueExpr)),
      MemberName(std::move(memberName)) {}

bool TConnectorWriteExpr::AssignConnector(const IConnectorTypePtr &connectorType) {
  TSymbol *memberType = nullptr;
  ConnectorMember = connectorType->HasMember(MemberName, memberType);
  Typ = memberType;
  if (!TypeAccepts(Typ, ValueExpr->Typ)) Prog->Msgs->AddSyntaxError(SourcePos(), TypeMismatchMessage);
  return ConnectorMember != nullptr;
}

void TConnectorWriteExpr::Prepare() {
  PrepareNode(BaseExpr);
  PrepareNode(ValueExpr);
}

TExprPtr TConnectorWriteExpr::Optimize() {
  OptimizeNode(BaseExpr);
  OptimizeNode(ValueExpr);
  return nullptr;
}

bool TConnectorWriteExpr::Eval(Variant &out) { return StatementValue(Execute(), out); }

TFlow TConnectorWriteExpr::Execute() {
  TData cells;
  if (auto *data = DataNode(ValueExpr.get())) {
    const Variant *source = data->Ref();
    if (!source) return TFlow::Raise;
    cells.assign(source, source + CellsOf(ValueExpr->Typ));
  } else {
    cells.resize(1);
    if (!ValueExpr->Eval(cells[0])) return TFlow::Raise;
  }
  Variant base;
  if (!BaseExpr->Eval(base)) return TFlow::Raise;
  AtNode(this, [&] {
    ConnectorMember->Write(base, cells);
    return 0;
  });
  return TFlow::Normal;
}

bool IsConnectorStatement(const TExpr *node) {
  return dynamic_cast<const TConnectorCallExpr *>(node) || dynamic_cast<const TConnectorWriteExpr *>(node);
}

// ---------------------------------------------------------------------------
// The compiler's reader

// member: name "(" [ expression { "," expression } ] ")"   a call
//       | name ":=" expression                            a write (statements only)
//       | name                                            a read, or in a statement a call without arguments
TExprPtr CompileConnectorMember(const std::string &name, TExprPtr base, bool inStatement,
                                const IConnectorTypePtr &connectorType, TTokenizer &tokenizer,
                                const std::function<TExprPtr()> &parseExpression) {
  TProgram *prog = base->Prog;
  auto stop = [&](const char *pattern) {
    prog->Msgs->AddSyntaxStop(tokenizer.HotPos(), Format(pattern, name, connectorType->ConnectorCaption()));
  };
  CheckLooseCall(base.get());

  if (tokenizer.IsKind(ttBLEFT)) {
    auto call = MakeNode<TConnectorCallExpr>(prog, tokenizer.HotPos(), name, std::move(base), inStatement);
    tokenizer.Drop();
    if (!tokenizer.Accept(ttBRIGHT)) {
      do {
        TExprPtr arg = parseExpression();
        CheckLooseCall(arg.get());
        call->AppendArgument(std::move(arg));
      } while (tokenizer.Accept(ttCOMMA));
      if (!tokenizer.Accept(ttBRIGHT)) prog->Msgs->AddSyntaxStop(tokenizer.HotPos(), CloseParenMessage);
    }
    if (!call->AssignConnector(connectorType)) {
      call.reset();
      stop(MethodNotFoundMessage);
    }
    return call;
  }

  if (!inStatement) {
    auto read = MakeNode<TConnectorReadExpr>(prog, tokenizer.HotPos(), name, std::move(base));
    if (!read->AssignConnector(connectorType)) {
      read.reset();
      stop(MemberNotFoundMessage);
    }
    return read;
  }

  if (tokenizer.Accept(ttASSIGN)) {
    TExprPtr value = parseExpression();
    CheckLooseCall(value.get());
    auto write =
        MakeNode<TConnectorWriteExpr>(prog, tokenizer.HotPos(), name, std::move(base), std::move(value));
    if (!write->AssignConnector(connectorType)) {
      write.reset();
      stop(MemberNotFoundMessage);
    }
    return write;
  }

  // A statement without assignment: a member read (which may go on as the
  // base of a further access), else a call without arguments.
  auto read = MakeNode<TConnectorReadExpr>(prog, tokenizer.HotPos(), name, std::move(base));
  if (read->AssignConnector(connectorType)) return read;
  auto call = MakeNode<TConnectorCallExpr>(prog, tokenizer.HotPos(), name, read->DetachBase(), inStatement);
  read.reset();
  if (!call->AssignConnector(connectorType)) {
    call.reset();
    stop(MemberNotFoundMessage);
  }
  return call;
}

// ---------------------------------------------------------------------------
// IInfo access

static TProgram *RequireCaller(TProgram *caller) {
  if (!caller) throw std::runtime_error(NoProgramMessage);
  return caller;
}

// A member that is itself reached through a data master is read first.
Variant TInfoConnector::BaseValue() {
  if (DataMaster) DataMaster->Read(Cells);
  return Cells[Offset];
}

IInfoPtr TInfoConnector::GetMember(const std::string &name) {
  auto *connector = static_cast<TConnectorSymbol *>(TypeSym);
  auto master = std::make_shared<TConnectorMemberDataMaster>(Caller, connector, BaseValue(), name);
  auto cell = std::make_shared<TData>(1);
  return CreateChildInfo(ProgramInfo, connector, master, 0, cell->data(), cell);
}

IInfoPtr TInfoConnector::GetMethod(const std::string &name) {
  auto *connector = static_cast<TConnectorSymbol *>(TypeSym);
  if (!DataMaster)
    return std::make_shared<TInfoConnectorCall>(ProgramInfo, connector, Cells, Offset, Keeper, name,
                                                connector->ConnectorType);
  auto cell = std::make_shared<TData>(1, BaseValue());
  return std::make_shared<TInfoConnectorCall>(ProgramInfo, connector, cell->data(), 0, cell, name,
                                              connector->ConnectorType);
}

TInfoConnectorCall::TInfoConnectorCall(TProgramInfo *programInfo, TSymbol *typeSym, Variant *cells,
                                       std::int32_t offset, std::shared_ptr<void> keeper, std::string methodName,
                                       IConnectorTypePtr connectorType)
    : TInfo(programInfo, typeSym, cells, offset, nullptr, std::move(keeper)),
      MethodName(std::move(methodName)),
      ConnectorType(std::move(connectorType)) {}

IInfoPtr TInfoConnectorCall::Call(const std::vector<Variant> &args) {
  TProgram *caller = RequireCaller(Caller);
  TSymbol *variantType = caller->VariantType();
  auto base = std::make_unique<TConstValueExpr>(caller, NoPos, variantType, Cells[Offset]);
  auto node = std::make_unique<TConnectorCallExpr>(caller, NoPos, MethodName, std::move(base), true);
  for (const Variant &arg : args) node->AppendArgument(std::make_unique<TConstValueExpr>(caller, NoPos, variantType, arg));
  if (!node->AssignConnector(ConnectorType)) throw std::runtime_error(Format(CallFailedMessage, MethodName));
  node->Prepare();
  const Variant *result = node->Ref();
  if (!result) caller->ThrowRaised();
  if (!node->Typ) return nullptr;
  // The accessor outlives the node: it gets its own copy of the result.
  auto cells = std::make_shared<TData>(result, result + CellsOf(node->Typ));
  return CreateChildInfo(ProgramInfo, node->Typ, nullptr, 0, cells->data(), cells);
}

void TConnectorMemberDataMaster::Read(Variant *cells) {
  TProgram *caller = RequireCaller(Caller);
  auto *connector = static_cast<TConnectorSymbol *>(Symbol);
  auto base = std::make_unique<TConstValueExpr>(caller, NoPos, caller->VariantType(), BaseValue);
  TConnectorReadExpr node(caller, NoPos, MemberName, std::move(base));
  if (!node.AssignConnector(connector->ConnectorType)) throw std::runtime_error(ReadErrorMessage);
  node.Prepare();
  const Variant *value = node.Ref();
  if (!value) caller->ThrowRaised();
  std::copy(value, value + CellsOf(node.Typ), cells);
}

void TConnectorMemberDataMaster::Write(const Variant *cells) {
  TProgram *caller = RequireCaller(Caller);
  auto *connector = static_cast<TConnectorSymbol *>(Symbol);
  auto base = std::make_unique<TConstValueExpr>(caller, NoPos, caller->VariantType(), BaseValue);
  auto value = std::make_unique<TConstValueExpr>(caller, NoPos, caller->VariantType(), cells[0]);
  TConnectorWriteExpr node(caller, NoPos, MemberName, std::move(base), std::move(value));
  if (!node.AssignConnector(connector->ConnectorType)) throw std::runtime_error(WriteErrorMessage);
  node.Prepare();
  if (node.Execute() == TFlow::Raise) caller->ThrowRaised();
}
