// kiv2Compiler: the single-pass recursive-descent compiler.
//
// While it reads tokens, the compiler declares symbols directly in the
// program's symbol tables and builds the expression tree; there is no separate
// syntax tree. Problems become messages in the program's message list: a
// "stop" records a syntax error and ends the compilation (EScriptError), an
// "error" or "warning" is recorded and compilation goes on.
//
//   Tkiv2Compiler compiler;
//   std::unique_ptr<TProgram> prog = compiler.Compile(text, config);
//   if (!prog->Msgs->HasErrors()) prog->Execute();
//
// The readers are spread over several files by concern: the driver, units,
// switches and include files (kiv2Compiler.cpp), expressions and names
// (kiv2CompilerExprs.cpp), statements (kiv2CompilerStatements.cpp),
// declarations (kiv2CompilerDecls.cpp) and classes (kiv2CompilerClasses.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kiv2CompilerConfig.h"
#include "kiv2ExprsCalls.h"
#include "kiv2Functions.h"
#include "kiv2Symbols.h"
#include "kiv2Tokenizer.h"

// One entry of a configuration's unit list: the unit's name and the unit.
using TUnitEntry = std::pair<std::string, IUnitPtr>;

class Tkiv2Compiler {
public:
  Tkiv2Compiler() = default;
  ~Tkiv2Compiler();
  Tkiv2Compiler(const Tkiv2Compiler &) = delete;
  Tkiv2Compiler &operator=(const Tkiv2Compiler &) = delete;

  // Compiles `text` with the settings of `config` into a new program, which
  // the caller owns. The program is returned also when compilation stopped at
  // a script error: its messages say why. A host failure that is not a script
  // error (a class left incomplete, a method without body, an error while
  // folding constants, an internal fault) leaves Compile as EScriptError
  // whose text is the failure's message; no program is returned then.
  // The text is taken over: a caller that moves it in keeps no second copy
  // of a large script while it compiles.
  std::unique_ptr<TProgram> Compile(std::string text, TConfiguration &config);
  // Compiles `text` only to check it: the program keeps its symbols and
  // messages, but no procedure keeps its body once the body is checked, and
  // the program refuses to run. A check of a large script needs a fraction
  // of a compile's memory.
  std::unique_ptr<TProgram> Check(std::string text, TConfiguration &config);

  // Compiles `text` as one expression in the scope of `scope`, a main program
  // or a procedure body of a program compiled before (a debugger's watches and
  // breakpoint conditions). The node is prepared and belongs to the caller;
  // its messages go to `msgs`, which must outlive it. nullptr when the text is
  // no valid expression: the reasons are in `msgs`.
  TExprPtr CompileExpression(const std::string &text, TProgram *scope, TMsgs &msgs);

  // Puts the units into dependency order (each after the units it depends
  // on). Stops at NoPos with a message in `msgs` for a missing dependency or a
  // circle.
  static std::vector<TUnitEntry> OrderUnits(const std::vector<TUnitEntry> &units, TMsgs &msgs);

  // Deepest nesting of blocks, statements, expressions and types the readers
  // accept. Every level costs a few native stack frames in the readers and
  // later in the passes over the tree, so a hostile script must not be able
  // to nest without end.
  static constexpr int MaxNestingDepth = 1000;
  // Native stack a compilation leaves free below its deepest reader: the
  // stop of a reader, the unwinding of the tree built so far and the passes
  // over a tree of the deepest nesting need it.
  static constexpr std::uintptr_t CompileStackMargin = 128 * 1024;
  // Deepest nesting of included files.
  static constexpr int MaxIncludeDepth = 16;
  // Largest datum (array, record, object fields) in cells. Sizes are 32-bit
  // cell counts and every variable carries its initial data from compile
  // time, so a type larger than this is refused instead of overflowing.
  static constexpr std::int32_t MaxDataCells = 1 << 24;

private:
  // Counts one level of nesting of the readers for as long as it lives.
  class TNestingGuard {
  public:
    explicit TNestingGuard(Tkiv2Compiler &compiler);
    ~TNestingGuard() { --C.NestingDepth; }
    TNestingGuard(const TNestingGuard &) = delete;
    TNestingGuard &operator=(const TNestingGuard &) = delete;

  private:
    Tkiv2Compiler &C;
  };

  // Measures the expression tree built while it lives (see ExprNodes).
  class TExprDepthScope {
  public:
    explicit TExprDepthScope(Tkiv2Compiler &compiler);
    ~TExprDepthScope();
    TExprDepthScope(const TExprDepthScope &) = delete;
    TExprDepthScope &operator=(const TExprDepthScope &) = delete;

  private:
    Tkiv2Compiler &C;
    int SavedNodes;
    int SavedInner;
  };

  // Makes a program (the main program or a procedure body) the one being
  // compiled, for as long as it lives.
  class TProgScope {
  public:
    TProgScope(Tkiv2Compiler &compiler, TProgram *prog);
    ~TProgScope();
    TProgScope(const TProgScope &) = delete;
    TProgScope &operator=(const TProgScope &) = delete;

  private:
    Tkiv2Compiler &C;
    TProgram *SavedProg;
    TSymbolTable *SavedFrameTable;
  };

  // Makes a table the current scope of a program, for as long as it lives.
  class TTableScope {
  public:
    TTableScope(TProgram *prog, TSymbolTable *table);
    ~TTableScope();
    TTableScope(const TTableScope &) = delete;
    TTableScope &operator=(const TTableScope &) = delete;

  private:
    TProgram *Prog;
    TSymbolTable *Saved;
  };

  // Reads from another tokenizer (an include file's), for as long as it lives.
  class TTokenizerScope {
  public:
    TTokenizerScope(Tkiv2Compiler &compiler, std::unique_ptr<TTokenizer> tokenizer);
    ~TTokenizerScope();
    TTokenizerScope(const TTokenizerScope &) = delete;
    TTokenizerScope &operator=(const TTokenizerScope &) = delete;

  private:
    Tkiv2Compiler &C;
    std::unique_ptr<TTokenizer> Saved;
  };

  // -- driver, top level, switches and includes (kiv2Compiler.cpp) --
  void BuildUnits(TConfiguration &config);
  TNodePtr<TBlockExpr> ParseScript();
  TExprPtr ParseScriptItem();
  TExprPtr ParseBlockItem();
  TExprPtr ParseStatement();
  TExprPtr ParseRequiredStatement();
  bool IsEndKind(std::initializer_list<TTokenKind> endKinds, TTokenKind &kind);
  TNodePtr<TBlockExpr> ParseBlock(std::initializer_list<TTokenKind> endKinds, TTokenKind &endKind);
  TExprPtr ParseSwitch();
  bool HandleSwitchName(TTokenizer &tokenizer, const std::string &switchName);
  void CheckNameFree(const std::string &name);
  std::unique_ptr<TTokenizer> NewTokenizer(std::string text, const std::string &sourceName);
  void CheckForwardsImplemented(std::size_t mark);

  // -- expressions and names (kiv2CompilerExprs.cpp) --
  TExprPtr ParseExpression();
  TExprPtr ParseSimpleExpression();
  TExprPtr ParseTerm();
  TExprPtr ParseFactor();
  TExprPtr ParseLiteral();
  TExprPtr ParseName(bool inStatement);
  TExprPtr ParseInherited(bool inStatement);
  TExprPtr ParseMemberSuffixes(TExprPtr node, bool inStatement);
  TExprPtr ParseSelfField(TFieldSymbol *field);
  TExprPtr ParsePropertyAccess(TExprPtr object, TPropertySymbol *prop, bool inStatement, TSymbol *writeSym,
                               TSymbol *readSym);
  TExprPtr ParseCall(TFuncSymbol *func, bool inStatement);
  void ParseArguments(TFuncExpr *call);
  TNodePtr<TFuncExpr> MethodCall(TMethodSymbol *method, TExprPtr base, TRefKind kind, bool inStatement,
                                        TNodePlace pos);
  TDataExprPtr MakeVarExpr(TDataSymbol *sym);
  TDataExprPtr MakeVarParamExpr(TDataSymbol *sym);
  TDataExprPtr MakeSelfExpr();
  TExprPtr MakeBinary(TTokenKind op, const TSourcePos &pos, TExprPtr left, TExprPtr right);
  void CheckVarArguments(TFuncExpr *call);
  void CheckLooseCall(TExpr *node);
  void CountExprNode();
  void CheckExprDepth();

  // -- statements (kiv2CompilerStatements.cpp) --
  TExprPtr ParseSimpleStatement();
  TExprPtr ParseNameStatement();
  TExprPtr ParseIf();
  TExprPtr ParseCase();
  TExprPtr ParseFor();
  TExprPtr ParseWhile();
  TExprPtr ParseRepeat();
  TExprPtr ParseTry();
  TExprPtr ParseExceptPart(TExprPtr tryBlock, const TSourcePos &pos);
  TExprPtr ParseRaise();
  TExprPtr ParseAssignment(TDataExprPtr target);
  TExprPtr MakeAssignment(TDataExprPtr target, TExprPtr value, const TSourcePos &pos);

  // -- declarations (kiv2CompilerDecls.cpp) --
  TExprPtr ParseVarDecl();
  void ParseConstDecl();
  void ParseTypeDecl();
  TSymbol *ParseType(const std::string &name, std::unique_ptr<TSymbol> *owned = nullptr);
  TSymbol *ParseTypeName();
  struct TBound {
    std::int32_t Value;
    TSourcePos Pos;
  };
  TBound ParseBound();
  void CheckDataSize(std::int64_t cells, const TSourcePos &pos);
  std::unique_ptr<TSymbol> ParseArrayType(const std::string &name);
  std::unique_ptr<TSymbol> ParseRecordType(const std::string &name);
  void ParseNameList(std::vector<std::string> &list);
  TFuncSymbol *ParseProcHeader(TFuncKind kind, bool isClassMethod);
  void ParseParameters(TFuncSymbol *func);
  void ParseProcBody(TFuncSymbol *func);
  void CompareSignatures(TFuncSymbol *declared, TFuncSymbol *impl, bool full);
  TSymbol *AnonymousType(std::unique_ptr<TSymbol> type);

  // -- classes (kiv2CompilerClasses.cpp) --
  TSymbol *ParseClassType(const std::string &name, std::unique_ptr<TSymbol> *owned);
  void ParseClassSections(TClassSymbol *cls);
  std::unique_ptr<TMethodSymbol> ParseMethodDecl(TClassSymbol *cls, TFuncKind kind, bool isClassMethod);
  static bool SameParamTypes(TMethodSymbol *method, TMethodSymbol *inherited);
  std::unique_ptr<TPropertySymbol> ParsePropertyDecl(TClassSymbol *cls);
  TMethodSymbol *ParseMethodImplHeader(TClassSymbol *cls, TFuncKind kind, bool isClassMethod);

  // Helpers shared by all readers.
  [[noreturn]] void Stop(const std::string &text);
  [[noreturn]] void StopAt(const TSourcePos &pos, const std::string &text);
  void Expect(TTokenKind kind, const char *message);
  // The kind of the current token (ttNone at the end of the text); HotPos
  // moves to it.
  TTokenKind Peek();
  std::string TakeName(const char *message);
  const TSourcePos &HotPos() const { return Tokenizer->HotPos(); }
  TMethodSymbol *EnclosingMethod() const;

  // Set anew by every Compile.
  IAdapterPtr Adapter;
  TCompilerOptions Options;
  bool CheckOnly = false;
  TMsgs *Msgs = nullptr;
  // The configuration of the running compilation: include texts are obtained
  // through it (OnInclude, ScriptPaths).
  TConfiguration *Config = nullptr;
  TProgram *Prog = nullptr;
  // The own table of Prog (not a block's): anonymous types are handed to it,
  // so they live as long as the program or procedure that uses them.
  TSymbolTable *FrameTable = nullptr;
  std::unique_ptr<TTokenizer> Tokenizer;

  // Nesting of the readers (see MaxNestingDepth).
  int NestingDepth = 0;
  // The lowest native stack address a reader may start a level at.
  std::uintptr_t NativeStackFloor = 0;
  // Operator and suffix nodes of the expression being read plus the depth of
  // the expressions nested in it: an upper bound of the expression tree's
  // depth.
  int ExprNodes = 0;
  int ExprInnerDepth = 0;
  // The include files being read, innermost last, by the names written in
  // their directives.
  std::vector<std::string> IncludeStack;
  // Function symbols declared forward and not yet implemented, with the
  // position of their declaration.
  std::vector<std::pair<TFuncSymbol *, TSourcePos>> Forwards;
};
