// kiv2ExprsConnectors: connector values — method calls, member reads and
// member writes on objects that live in host code, the compiler's reader for
// them, and their IInfo accessors with the member data master.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "kiv2Connectors.h"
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

// Whether evaluating the node's data array runs code (a call): its cells are
// then a temporary result, and nothing is gained by writing into them.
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

void TConnectorSymbol::InitializeCells(TData &data, std::int32_t offset) const { data[Cell(offset)] = Variant(); }

// ---------------------------------------------------------------------------
// TConnectorCallExpr

TConnectorCallExpr::TConnectorCallExpr(TProgram *prog, const TSourcePos &pos, std::string methodName,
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
    ConnectorParams.push_back({dynamic_cast<TDataExpr *>(arg.get()) != nullptr, arg->Typ});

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
  BaseExpr->Prepare();
  for (TExprPtr &arg : Args.Items) arg->Prepare();
}

TExprPtr TConnectorCallExpr::Optimize() {
  OptimizeNode(BaseExpr);
  for (TExprPtr &arg : Args.Items) OptimizeNode(arg);
  return nullptr;
}

// Argument cells for the host: one cell is the argument's value, more cells
// are copied from the argument's data. A by-reference argument's place is
// taken here, once: the address first, then the data array, as every data
// node is read (an index may run code that moves the cells).
void TConnectorCallExpr::FillArguments(TConnectorArgs &args, std::vector<TArgPlace> &places) {
  const std::size_t count = std::min(Args.Items.size(), args.size());
  places.assign(count, TArgPlace());
  for (std::size_t i = 0; i < count; ++i) {
    TExpr *arg = Args.Items[i].get();
    TData &cells = args[i];
    const std::int32_t size = CellsOf(ConnectorParams[i].ArgType);
    cells.resize(Cell(size));
    auto *data = ConnectorParams[i].ByReference ? dynamic_cast<TDataExpr *>(arg) : nullptr;
    if (!data) {
      cells[0] = arg->Evaluate();
      for (std::size_t k = 1; k < cells.size(); ++k) cells[k] = Variant();
      continue;
    }
    const std::int32_t addr = data->GetAddress();
    const TData &source = data->GetDataArray();
    for (std::int32_t k = 0; k < size; ++k) {
      const std::size_t at = Cell(addr + k);
      cells[Cell(k)] = at < source.size() ? source[at] : Variant();
    }
    if (!IsComputedData(arg)) places[i] = {data, addr};
  }
}

// The by-reference arguments get their cells back. The data array is asked
// for again (not the address): the host may have run script code that moved
// the stack's cells or freed an object.
void TConnectorCallExpr::WriteBackArguments(const TConnectorArgs &args, const std::vector<TArgPlace> &places) {
  for (std::size_t i = 0; i < places.size(); ++i) {
    const TArgPlace &place = places[i];
    if (!place.Node) continue;
    TData &target = place.Node->GetDataArray();
    const TData &cells = args[i];
    const std::size_t size = std::min(cells.size(), Cell(CellsOf(ConnectorParams[i].ArgType)));
    for (std::size_t k = 0; k < size; ++k) {
      const std::size_t at = Cell(place.Addr) + k;
      if (at < target.size()) target[at] = cells[k];
    }
  }
}

// The host's call, its errors handled as those of a callee in a call node:
// flow-control signals and script errors pass, a host error becomes a script
// exception of class EOrlo at this node.
TData TConnectorCallExpr::RunHostCall(const Variant &base, TConnectorArgs &args) {
  try {
    return ConnectorCall->Call(base, args);
  } catch (...) {
    MapCalleeException(Prog, Pos);
    return TData();  // an exit ends the call like its end
  }
}

Variant TConnectorCallExpr::Evaluate() {
  if (IsStatement) Prog->Step(this);
  TProgram *root = Prog->Root;
  const bool debugging = root->IsDebugging && root->Debugger;
  if (debugging) root->Debugger->FunctionEntered(Prog, this);
  // The host may run script code that evaluates this very node again before
  // its call returns; such a nested evaluation works on cells of its own.
  TConnectorArgs nested;
  TConnectorArgs &args = Running ? (nested = ConnectorArgs) : ConnectorArgs;
  ++Running;
  try {
    std::vector<TArgPlace> places;
    FillArguments(args, places);
    const Variant base = BaseExpr->Evaluate();
    TData result = RunHostCall(base, args);
    WriteBackArguments(args, places);
    PadToType(result, Typ);
    ResultData = std::move(result);
  } catch (...) {
    --Running;
    if (debugging) root->Debugger->FunctionLeft(Prog, this);
    throw;
  }
  --Running;
  if (debugging) root->Debugger->FunctionLeft(Prog, this);
  return ResultData.empty() ? Variant() : ResultData[0];
}

TData &TConnectorCallExpr::GetDataArray() {
  Evaluate();
  return ResultData;
}

// ---------------------------------------------------------------------------
// TConnectorReadExpr

TConnectorReadExpr::TConnectorReadExpr(TProgram *prog, const TSourcePos &pos, std::string memberName,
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

void TConnectorReadExpr::Prepare() { BaseExpr->Prepare(); }

TExprPtr TConnectorReadExpr::Optimize() {
  OptimizeNode(BaseExpr);
  return nullptr;
}

Variant TConnectorReadExpr::Evaluate() {
  const Variant base = BaseExpr->Evaluate();
  ResultData = ConnectorMember->Read(base);
  PadToType(ResultData, Typ);
  return ResultData[0];
}

TData &TConnectorReadExpr::GetDataArray() {
  Evaluate();
  return ResultData;
}

// ---------------------------------------------------------------------------
// TConnectorWriteExpr

TConnectorWriteExpr::TConnectorWriteExpr(TProgram *prog, const TSourcePos &pos, std::string memberName,
                                         TExprPtr baseExpr, TExprPtr valueExpr)
    : TExpr(prog, pos),
      BaseExpr(std::move(baseExpr)),
      ValueExpr(std::move(valueExpr)),
      MemberName(std::move(memberName)) {}

bool TConnectorWriteExpr::AssignConnector(const IConnectorTypePtr &connectorType) {
  TSymbol *memberType = nullptr;
  ConnectorMember = connectorType->HasMember(MemberName, memberType);
  Typ = memberType;
  if (!TypeAccepts(Typ, ValueExpr->Typ)) Prog->Msgs->AddSyntaxError(Pos, TypeMismatchMessage);
  return ConnectorMember != nullptr;
}

void TConnectorWriteExpr::Prepare() {
  BaseExpr->Prepare();
  ValueExpr->Prepare();
}

TExprPtr TConnectorWriteExpr::Optimize() {
  OptimizeNode(BaseExpr);
  OptimizeNode(ValueExpr);
  return nullptr;
}

Variant TConnectorWriteExpr::Evaluate() {
  TData cells;
  if (auto *data = dynamic_cast<TDataExpr *>(ValueExpr.get())) {
    const std::int32_t size = CellsOf(ValueExpr->Typ);
    const std::int32_t addr = data->GetAddress();
    const TData &source = data->GetDataArray();
    cells.resize(Cell(size));
    for (std::int32_t k = 0; k < size; ++k) {
      const std::size_t at = Cell(addr + k);
      if (at < source.size()) cells[Cell(k)] = source[at];
    }
  } else {
    cells.assign(1, ValueExpr->Evaluate());
  }
  const Variant base = BaseExpr->Evaluate();
  ConnectorMember->Write(base, cells);
  return Variant();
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
    auto call = std::make_unique<TConnectorCallExpr>(prog, tokenizer.HotPos(), name, std::move(base), inStatement);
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
    auto read = std::make_unique<TConnectorReadExpr>(prog, tokenizer.HotPos(), name, std::move(base));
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
        std::make_unique<TConnectorWriteExpr>(prog, tokenizer.HotPos(), name, std::move(base), std::move(value));
    if (!write->AssignConnector(connectorType)) {
      write.reset();
      stop(MemberNotFoundMessage);
    }
    return write;
  }

  // A statement without assignment: a member read (which may go on as the
  // base of a further access), else a call without arguments.
  auto read = std::make_unique<TConnectorReadExpr>(prog, tokenizer.HotPos(), name, std::move(base));
  if (read->AssignConnector(connectorType)) return read;
  auto call = std::make_unique<TConnectorCallExpr>(prog, tokenizer.HotPos(), name, read->DetachBase(), inStatement);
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
  if (DataMaster) DataMaster->Read(*Data);
  return (*Data)[Cell(Offset)];
}

IInfoPtr TInfoConnector::GetMember(const std::string &name) {
  auto *connector = static_cast<TConnectorSymbol *>(TypeSym);
  auto master = std::make_shared<TConnectorMemberDataMaster>(Caller, connector, BaseValue(), name);
  auto cell = std::make_shared<TData>(1);
  return CreateChildInfo(ProgramInfo, connector, master, 0, cell.get(), cell);
}

IInfoPtr TInfoConnector::GetMethod(const std::string &name) {
  auto *connector = static_cast<TConnectorSymbol *>(TypeSym);
  if (!DataMaster)
    return std::make_shared<TInfoConnectorCall>(ProgramInfo, connector, Data, Offset, Keeper, name,
                                                connector->ConnectorType);
  auto cell = std::make_shared<TData>(1, BaseValue());
  return std::make_shared<TInfoConnectorCall>(ProgramInfo, connector, cell.get(), 0, cell, name,
                                              connector->ConnectorType);
}

TInfoConnectorCall::TInfoConnectorCall(TProgramInfo *programInfo, TSymbol *typeSym, TData *data,
                                       std::int32_t offset, std::shared_ptr<void> keeper, std::string methodName,
                                       IConnectorTypePtr connectorType)
    : TInfo(programInfo, typeSym, data, offset, nullptr, std::move(keeper)),
      MethodName(std::move(methodName)),
      ConnectorType(std::move(connectorType)) {}

IInfoPtr TInfoConnectorCall::Call(const std::vector<Variant> &args) {
  TProgram *caller = RequireCaller(Caller);
  TSymbol *variantType = caller->VariantType;
  auto base = std::make_unique<TConstExpr>(caller, NoPos, variantType, (*Data)[Cell(Offset)]);
  auto node = std::make_unique<TConnectorCallExpr>(caller, NoPos, MethodName, std::move(base), true);
  for (const Variant &arg : args) node->AppendArgument(std::make_unique<TConstExpr>(caller, NoPos, variantType, arg));
  if (!node->AssignConnector(ConnectorType)) throw std::runtime_error(Format(CallFailedMessage, MethodName));
  node->Prepare();
  if (!node->Typ) {
    node->Evaluate();
    return nullptr;
  }
  // The accessor outlives the node: it gets its own copy of the result.
  auto cells = std::make_shared<TData>(node->GetDataArray());
  return CreateChildInfo(ProgramInfo, node->Typ, nullptr, 0, cells.get(), cells);
}

void TConnectorMemberDataMaster::Read(TData &data) {
  TProgram *caller = RequireCaller(Caller);
  auto *connector = static_cast<TConnectorSymbol *>(Symbol);
  auto base = std::make_unique<TConstExpr>(caller, NoPos, caller->VariantType, BaseValue);
  TConnectorReadExpr node(caller, NoPos, MemberName, std::move(base));
  if (!node.AssignConnector(connector->ConnectorType)) throw std::runtime_error(ReadErrorMessage);
  node.Prepare();
  const TData &cells = node.GetDataArray();
  const std::size_t size = Cell(CellsOf(node.Typ));
  if (data.size() < size) data.resize(size);
  std::copy(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(size), data.begin());
}

void TConnectorMemberDataMaster::Write(const TData &data) {
  TProgram *caller = RequireCaller(Caller);
  auto *connector = static_cast<TConnectorSymbol *>(Symbol);
  auto base = std::make_unique<TConstExpr>(caller, NoPos, caller->VariantType, BaseValue);
  auto value = std::make_unique<TConstExpr>(caller, NoPos, caller->VariantType, data);
  TConnectorWriteExpr node(caller, NoPos, MemberName, std::move(base), std::move(value));
  if (!node.AssignConnector(connector->ConnectorType)) throw std::runtime_error(WriteErrorMessage);
  node.Prepare();
  node.Evaluate();
}
