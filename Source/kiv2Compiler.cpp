// kiv2Compiler: the compiler driver — a compilation from start to end, the
// order of script units, the top level of a script and of statement blocks,
// compiler switches and include files.
#include "kiv2Compiler.h"

#include "kiv2ExprsCore.h"
#include "kiv2NativeStack.h"
#include "kiv2RunContext.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// The switch names that become switch tokens: both forms of the include
// directive, plain and filtered through the adapter.
bool IsIncludeSwitch(const std::string &name) {
  return name == "INCLUDE" || name == "I" || name == "ADAPTER" || name == "A";
}

bool IsAdapterSwitch(const std::string &name) { return name == "ADAPTER" || name == "A"; }

bool IsRegularFile(const std::string &name) {
  std::error_code ec;
  return !name.empty() && fs::is_regular_file(fs::path(name), ec);
}

// A search directory followed by a file name. Directories are stored ending in
// '/'; a directory written with a trailing backslash is accepted as well.
std::string JoinDir(const std::string &dir, const std::string &name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '/') return dir + name;
  if (last == '\\') return dir.substr(0, dir.size() - 1) + "/" + name;
  return dir + "/" + name;
}

// Whether `name`, taken relative to `dir`, stays inside `dir` once every
// "..", "." and symbolic link is resolved; never for an absolute name.
bool StaysInside(const std::string &dir, const std::string &name) {
  const fs::path relative(name);
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) return false;
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(fs::absolute(dir.empty() ? fs::path(".") : fs::path(dir), ec), ec);
  if (ec) return false;
  const fs::path full = fs::weakly_canonical(base / relative, ec);
  if (ec) return false;
  auto [inBase, inFull] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
  (void)inFull;
  return inBase == base.end();
}

}  // namespace

// ---------------------------------------------------------------------------
// Include files of a configuration

std::string TConfiguration::FindIncludeDir(const std::string &name) const {
  if (ConfineIncludes) {
    bool inside = false;
    for (const std::string &dir : ScriptPaths) {
      if (!StaysInside(dir, name)) continue;
      inside = true;
      if (IsRegularFile(JoinDir(dir, name))) return dir;
    }
    if (!inside) throw std::runtime_error(Format("Include file \"%s\" is not inside the script paths", name));
    throw std::runtime_error(Format("Couldn't find file \"%s\" on input paths", name));
  }
  if (IsRegularFile(name)) return "";
  for (const std::string &dir : ScriptPaths)
    if (IsRegularFile(JoinDir(dir, name))) return dir;
  throw std::runtime_error(Format("Couldn't find file \"%s\" on input paths", name));
}

TConfiguration::TIncludeSource TConfiguration::ReadIncludeSource(const std::string &name) const {
  const auto tooLarge = [&](std::uintmax_t size) { return MaxIncludeSize != 0 && size > MaxIncludeSize; };
  const auto refuse = [&] {
    throw std::runtime_error(Format("Include file \"%s\" is larger than %s bytes", name, std::to_string(MaxIncludeSize)));
  };
  std::string text;
  if (OnInclude) OnInclude(name, text);
  if (!text.empty()) {
    if (tooLarge(text.size())) refuse();
    return {std::move(text), name};
  }

  std::string fileName = JoinDir(FindIncludeDir(name), name);
  std::error_code ec;
  if (tooLarge(fs::file_size(fileName, ec)) && !ec) refuse();
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw std::runtime_error(Format("Cannot open file \"%s\". %s", fileName, std::strerror(errno)));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw std::runtime_error(Format("Cannot read file \"%s\". %s", fileName, std::strerror(errno)));
  return {content.str(), fileName};
}

// ---------------------------------------------------------------------------
// Scopes that the readers change and restore on every exit

Tkiv2Compiler::TNestingGuard::TNestingGuard(Tkiv2Compiler &compiler) : C(compiler) {
  if (C.NestingDepth >= MaxNestingDepth)
    C.Stop(Format("Statements or expressions nested too deeply (more than %d levels)", MaxNestingDepth));
  // A thread with a small stack meets its end before the count does.
  if (reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < C.NativeStackFloor)
    C.Stop("Statements or expressions nested too deeply for the native stack");
  ++C.NestingDepth;
}

// The depth of the tree built in a scope is bounded by the operator and suffix
// nodes built directly in it plus the deepest expression nested in it.
Tkiv2Compiler::TExprDepthScope::TExprDepthScope(Tkiv2Compiler &compiler)
    : C(compiler), SavedNodes(compiler.ExprNodes), SavedInner(compiler.ExprInnerDepth) {
  C.ExprNodes = 0;
  C.ExprInnerDepth = 0;
}

Tkiv2Compiler::TExprDepthScope::~TExprDepthScope() {
  const int depth = C.ExprNodes + C.ExprInnerDepth + 1;
  C.ExprNodes = SavedNodes;
  C.ExprInnerDepth = std::max(SavedInner, depth);
}

Tkiv2Compiler::TProgScope::TProgScope(Tkiv2Compiler &compiler, TProgram *prog)
    : C(compiler), SavedProg(compiler.Prog), SavedFrameTable(compiler.FrameTable) {
  C.Prog = prog;
  C.FrameTable = prog->Table;
}

Tkiv2Compiler::TProgScope::~TProgScope() {
  C.Prog = SavedProg;
  C.FrameTable = SavedFrameTable;
}

Tkiv2Compiler::TTableScope::TTableScope(TProgram *prog, TSymbolTable *table) : Prog(prog), Saved(prog->Table) {
  Prog->Table = table;
}

Tkiv2Compiler::TTableScope::~TTableScope() { Prog->Table = Saved; }

Tkiv2Compiler::TTokenizerScope::TTokenizerScope(Tkiv2Compiler &compiler, std::unique_ptr<TTokenizer> tokenizer)
    : C(compiler), Saved(std::move(compiler.Tokenizer)) {
  C.Tokenizer = std::move(tokenizer);
}

Tkiv2Compiler::TTokenizerScope::~TTokenizerScope() { C.Tokenizer = std::move(Saved); }

// ---------------------------------------------------------------------------
// Compile

Tkiv2Compiler::~Tkiv2Compiler() = default;

std::unique_ptr<TProgram> Tkiv2Compiler::Check(std::string text, TConfiguration &config) {
  CheckOnly = true;
  struct TReset {
    bool &Flag;
    ~TReset() { Flag = false; }
  } reset{CheckOnly};
  return Compile(std::move(text), config);
}

std::unique_ptr<TProgram> Tkiv2Compiler::Compile(std::string text, TConfiguration &config) {
  Adapter = config.Adapter;
  Options = config.CompilerOptions;
  Config = &config;
  NestingDepth = 0;
  NativeStackFloor = CurrentStackLowest() + CompileStackMargin;
  ExprNodes = 0;
  ExprInnerDepth = 0;
  IncludeStack.clear();
  Forwards.clear();

  // Without a data-size limit of its own, the data stack is bounded by the
  // memory budget.
  std::int32_t maxDataSize = config.MaxDataSize;
  if (maxDataSize == 0)
    maxDataSize = static_cast<std::int32_t>(
        config.MaxMemory != 0 && config.MaxMemory < 2147483647u ? config.MaxMemory : 2147483647u);
  auto prog = std::make_unique<TProgram>(config.SystemTable.get(), Adapter, maxDataSize);
  prog->Timeout = config.Timeout;
  prog->TimeoutMs = config.TimeoutMs;
  prog->MaxMemory = config.MaxMemory;
  prog->MaxOutput = config.MaxOutput;
  prog->CallDepthLimit = config.MaxRecursionDepth;
  prog->Parts->CompiledWith = config.SystemTable;
  prog->DialogProvider = config.DialogProvider;
  prog->Parts->CheckedOnly = CheckOnly;
  Msgs = prog->Msgs;

  bool failed = false;
  std::string failure;
  try {
    TProgScope progScope(*this, prog.get());
    BuildUnits(config);
    {
      // The message list keeps the (filtered) text and the tokenizer reads
      // it there; the text as given goes before the parse.
      std::string source = Adapter ? Adapter->FilterSource(text, Msgs) : std::move(text);
      std::string().swap(text);
      TTokenizerScope tokenizerScope(*this, NewTokenizer(std::move(source), std::string(MainModuleName)));
      prog->Expr = ParseScript();
      CheckForwardsImplemented(0);
    }
    if (Options.Contains(TCompilerOption::coOptimize)) OptimizeNode(prog->Expr);
    prog->RootTable->ResolveAll();
  } catch (const EScriptError &) {
    // Reported in the program's messages.
  } catch (const std::exception &e) {
    failed = true;
    failure = FailureText(e);
  }
  Config = nullptr;

  if (failed) {
    // A host failure: recorded as an error without position, and the script
    // error leaves Compile carrying the text, since the program (and with it
    // the message list) is discarded.
    try {
      prog->Msgs->AddErrorStop(failure);
    } catch (const EScriptError &) {
    }
    Msgs = nullptr;
    throw EScriptError(failure);
  }
  Msgs = nullptr;
  return prog;
}

TExprPtr Tkiv2Compiler::CompileExpression(const std::string &text, TProgram *scope, TMsgs &msgs) {
  Adapter = nullptr;
  Options = {};
  Config = nullptr;
  NestingDepth = 0;
  ExprNodes = 0;
  ExprInnerDepth = 0;
  Msgs = &msgs;
  // The nodes' type checks report through their program's messages.
  TMsgs *scopeMsgs = scope->Msgs;
  scope->Msgs = &msgs;
  TExprPtr node;
  try {
    TProgScope progScope(*this, scope);
    TTokenizerScope tokenizerScope(*this, NewTokenizer(text, "*Expression*"));
    TExprDepthScope depth(*this);
    node = ParseExpression();
    if (Tokenizer->HasMore()) Stop("End of expression expected");
    CheckExprDepth();
    PrepareNode(node);
  } catch (const EScriptError &) {
    node.reset();
  } catch (const std::exception &e) {
    node.reset();
    msgs.AddError(FailureText(e));
  }
  scope->Msgs = scopeMsgs;
  Msgs = nullptr;
  if (msgs.HasErrors() || msgs.HasSyntaxErrors()) node.reset();
  return node;
}

void Tkiv2Compiler::BuildUnits(TConfiguration &config) {
  std::vector<TUnitEntry> ordered = OrderUnits(config.Units, *Msgs);

  // The tables are built into a temporary table of unit symbols, so that later
  // units can find earlier ones, and handed to the program afterwards.
  std::vector<std::unique_ptr<TSymbolTable>> tables;
  std::vector<std::string> names;
  {
    TSymbolTable unitTable(nullptr, nullptr);
    try {
      for (TUnitEntry &entry : ordered) {
        std::unique_ptr<TSymbolTable> table = entry.second->BuildUnitTable(config.SystemTable.get(), &unitTable);
        std::string name = entry.second->UnitName();
        unitTable.PutSymbol(std::make_unique<TUnitSymbol>(name, false, table.get()));
        tables.push_back(std::move(table));
        names.push_back(std::move(name));
      }
    } catch (const EScriptError &) {
      throw;
    } catch (const std::exception &e) {
      tables.clear();
      Msgs->AddErrorStop(FailureText(e));
    }
  }
  for (std::size_t i = 0; i < tables.size(); ++i) {
    TSymbolTable *table = tables[i].release();
    Prog->Table->PutSymbol(std::make_unique<TUnitSymbol>(names[i], true, table));
    Prog->Table->LinkParent(table);
  }
}

std::vector<TUnitEntry> Tkiv2Compiler::OrderUnits(const std::vector<TUnitEntry> &units, TMsgs &msgs) {
  const std::size_t n = units.size();
  std::vector<std::vector<std::string>> deps(n);
  std::vector<int> count(n);
  for (std::size_t i = 0; i < n; ++i) {
    deps[i] = units[i].second->Dependencies();
    count[i] = static_cast<int>(deps[i].size());
    for (const std::string &dep : deps[i]) {
      bool known = std::any_of(units.begin(), units.end(),
                               [&](const TUnitEntry &u) { return SameName(u.first, dep); });
      if (!known) msgs.AddSyntaxStop(NoPos, Format("Unit \"%s\" referenced in unit \"%s\" not found", dep, units[i].first));
    }
  }

  std::vector<TUnitEntry> result;
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t j = 0; j < n; ++j) {
      if (count[j] != 0) continue;
      result.push_back(units[j]);
      for (std::size_t k = 0; k < n; ++k)
        for (const std::string &dep : deps[k])
          if (SameName(dep, units[j].first)) --count[k];
      count[j] = -1;
      changed = true;
    }
  }
  if (result.size() < n) msgs.AddSyntaxStop(NoPos, "Circular referencing units detected!");
  return result;
}

std::unique_ptr<TTokenizer> Tkiv2Compiler::NewTokenizer(std::string text, const std::string &sourceName) {
  auto tokenizer = std::make_unique<TTokenizer>(std::move(text), sourceName, *Msgs);
  TTokenizer *raw = tokenizer.get();
  tokenizer->SetSwitchHandler([this, raw](const std::string &name) { return HandleSwitchName(*raw, name); });
  return tokenizer;
}

// A function declared forward and never implemented would have no body to
// run; it is reported at its declaration.
// Checks the forward declarations made since `mark` (the size of Forwards when
// their scope began) and forgets them: their scope is complete.
void Tkiv2Compiler::CheckForwardsImplemented(std::size_t mark) {
  for (std::size_t i = mark; i < Forwards.size(); ++i) {
    const auto &[func, pos] = Forwards[i];
    if (func->IsForward) Msgs->AddSyntaxError(pos, Format("Unsatisfied forward declaration of \"%s\"", func->Name));
  }
  Forwards.resize(mark);
}

// ---------------------------------------------------------------------------
// Helpers of all readers

void Tkiv2Compiler::Stop(const std::string &text) { Msgs->AddSyntaxStop(HotPos(), text); }

void Tkiv2Compiler::StopAt(const TSourcePos &pos, const std::string &text) { Msgs->AddSyntaxStop(pos, text); }

void Tkiv2Compiler::Expect(TTokenKind kind, const char *message) {
  if (!Tokenizer->Accept(kind)) Stop(message);
}

TTokenKind Tkiv2Compiler::Peek() {
  // IsKind with a kind no token has: examines the current token (HotPos moves
  // to it) without consuming it.
  Tokenizer->IsKind(ttNone);
  const TToken *token = Tokenizer->Current();
  return token ? token->Kind : ttNone;
}

std::string Tkiv2Compiler::TakeName(const char *message) {
  if (!Tokenizer->IsKind(ttName)) Stop(message);
  std::string name = Tokenizer->Current()->StrValue;
  Tokenizer->Drop();
  return name;
}

void Tkiv2Compiler::CheckNameFree(const std::string &name) {
  bool taken = Prog->Table->LookupHere(name) != nullptr;
  if (!taken) {
    auto *proc = dynamic_cast<TProcedure *>(Prog);
    taken = proc && proc->Func && proc->Func->Params->LookupHere(name) != nullptr;
  }
  if (taken) Stop(Format("Name \"%s\" already exists", name));
}

TMethodSymbol *Tkiv2Compiler::EnclosingMethod() const {
  for (TProgram *p = Prog; p; p = p->Parent)
    if (auto *proc = dynamic_cast<TProcedure *>(p))
      if (auto *method = SymbolCast<TMethodSymbol>(proc->Func)) return method;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Top level

// script: { script-item [ ";" ] }, a semicolon between items
TNodePtr<TBlockExpr> Tkiv2Compiler::ParseScript() {
  auto block = MakeNode<TBlockExpr>(Prog, Tokenizer->FilePos());
  while (Tokenizer->HasMore()) {
    if (TExprPtr s = ParseScriptItem()) {
      if (!CheckOnly)
        block->AppendStatement(std::move(s));
      else if (Options.Contains(TCompilerOption::coOptimize))
        OptimizeNode(s);  // folding its constants may fail, as in the block
    }
    if (!Tokenizer->Accept(ttSEMI) && Tokenizer->HasMore()) Stop("\";\" expected.");
  }
  return block;
}

// script-item: type-decl | proc-decl | method-impl | block-item
TExprPtr Tkiv2Compiler::ParseScriptItem() {
  TFuncKind kind;
  bool isClassMethod = false;
  if (Tokenizer->Accept(ttTYPE)) {
    ParseTypeDecl();
    return nullptr;
  }
  if (Tokenizer->Accept(ttPROCEDURE)) {
    kind = fkProcedure;
  } else if (Tokenizer->Accept(ttFUNCTION)) {
    kind = fkFunction;
  } else if (Tokenizer->Accept(ttCONSTRUCTOR)) {
    kind = fkConstructor;
  } else if (Tokenizer->Accept(ttDESTRUCTOR)) {
    kind = fkDestructor;
  } else if (Tokenizer->Accept(ttCLASS)) {
    isClassMethod = true;
    if (Tokenizer->Accept(ttPROCEDURE))
      kind = fkProcedure;
    else if (Tokenizer->Accept(ttFUNCTION))
      kind = fkFunction;
    else
      Stop("PROCEDURE or FUNCTION expected");
  } else {
    return ParseBlockItem();
  }
  ParseProcBody(ParseProcHeader(kind, isClassMethod));
  return nullptr;
}

// block-item: VAR var-decl | CONST const-decl | statement
TExprPtr Tkiv2Compiler::ParseBlockItem() {
  if (Tokenizer->Accept(ttVAR)) return ParseVarDecl();
  if (Tokenizer->Accept(ttCONST)) {
    ParseConstDecl();
    return nullptr;
  }
  return ParseStatement();
}

// statement: BEGIN { block-item ";" } END | simple-statement
TExprPtr Tkiv2Compiler::ParseStatement() {
  TNestingGuard guard(*this);
  if (Tokenizer->Accept(ttBEGIN)) {
    TTokenKind endKind;
    return ParseBlock({ttEND}, endKind);
  }
  if (Tokenizer->HasMore()) return ParseSimpleStatement();
  return nullptr;
}

TExprPtr Tkiv2Compiler::ParseRequiredStatement() {
  if (TExprPtr s = ParseStatement()) return s;
  // The text ended where a statement belongs: an empty statement stands there.
  return MakeNode<TNullExpr>(Prog, HotPos());
}

bool Tkiv2Compiler::IsEndKind(std::initializer_list<TTokenKind> endKinds, TTokenKind &kind) {
  for (TTokenKind k : endKinds)
    if (Tokenizer->IsKind(k)) {
      kind = k;
      return true;
    }
  return false;
}

// block: { block-item ";" } end-kind; the block is its own scope
TNodePtr<TBlockExpr> Tkiv2Compiler::ParseBlock(std::initializer_list<TTokenKind> endKinds,
                                                      TTokenKind &endKind) {
  // Every block belongs to a statement, which counts the nesting.
  auto block = MakeNode<TBlockExpr>(Prog, HotPos());
  block->Table = std::make_unique<TSymbolTable>(Prog->Table, Prog->Table ? Prog->Table->AddrGen : nullptr);
  const std::uint64_t linksBefore = Prog->TableLinks();
  {
    TTableScope scope(Prog, block->Table.get());
    for (;;) {
      if (!Tokenizer->HasMore()) Stop("End of block expected");
      if (IsEndKind(endKinds, endKind)) {
        Tokenizer->Drop();
        break;
      }
      if (TExprPtr s = ParseBlockItem()) block->AppendStatement(std::move(s));
      TTokenKind dummy;
      if (!Tokenizer->Accept(ttSEMI) && Tokenizer->Current() && !IsEndKind(endKinds, dummy)) Stop("\";\" expected.");
    }
  }
  // Procedures and classes an include file declared inside the block are
  // completed with the block; nobody else reaches its table.
  block->Table->ResolveAll();
  // A table that holds nothing, adds no parent and that nothing links to
  // would only pass every lookup on to its parent: it goes. Otherwise the
  // enclosing table keeps a link from it.
  if (block->Table->HoldsNothing() && block->Table->ParentCount() == 1 && Prog->TableLinks() == linksBefore)
    block->Table.reset();
  else
    Prog->NoteTableLink();
  return block;
}

// ---------------------------------------------------------------------------
// Compiler switches and include files

bool Tkiv2Compiler::HandleSwitchName(TTokenizer &tokenizer, const std::string &switchName) {
  if (IsIncludeSwitch(switchName)) return true;
  Msgs->AddSyntaxError(tokenizer.HotPos(), Format("Compilerswitch \"%s\" unknown", switchName));
  // The refused switch vanishes like a comment: its tokens up to the closing
  // brace are read straight from the text, so a token the compiler already
  // holds (current or read ahead) stays untouched. At the end of the text the
  // skipping simply ends.
  while (std::unique_ptr<TToken> token = tokenizer.ScanToken())
    if (token->Kind == ttCRIGHT) break;
  return false;
}

// switch: "{$" ( INCLUDE | I | ADAPTER | A ) string-literal ... "}"
TExprPtr Tkiv2Compiler::ParseSwitch() {
  std::string switchName = Tokenizer->Current()->StrValue;
  Tokenizer->Drop();
  if (!Tokenizer->IsKind(ttStrVal)) Stop("Name of include file expected");
  std::string fileName = Tokenizer->Current()->StrValue;
  Tokenizer->Drop();

  if (std::find(IncludeStack.begin(), IncludeStack.end(), fileName) != IncludeStack.end())
    Stop(Format("Recursive include of file \"%s\"", fileName));
  if (static_cast<int>(IncludeStack.size()) >= MaxIncludeDepth)
    Stop(Format("Include files nested too deeply (more than %d levels)", MaxIncludeDepth));

  TNodePtr<TBlockExpr> block;
  std::string failure;
  try {
    auto [text, sourceName] = Config->ReadIncludeSource(fileName);
    if (IsAdapterSwitch(switchName) && Adapter) text = Adapter->FilterSource(text, Msgs);
    TTokenizerScope scope(*this, NewTokenizer(std::move(text), sourceName));
    IncludeStack.push_back(fileName);
    try {
      block = ParseScript();
    } catch (...) {
      IncludeStack.pop_back();
      throw;
    }
    IncludeStack.pop_back();
  } catch (const EScriptError &) {
    throw;
  } catch (const std::exception &e) {
    failure = FailureText(e);
  }
  // Host failures (a file not found or unreadable, a failing filter) stop at
  // the directive, with the including tokenizer restored.
  if (!block) Stop(failure);

  while (Tokenizer->HasMore() && !Tokenizer->IsKind(ttCRIGHT)) Tokenizer->Drop();
  // The closing brace counts as the separator after the switch.
  if (TToken *brace = Tokenizer->Current()) brace->Kind = ttSEMI;
  return block;
}
