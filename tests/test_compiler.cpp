// The compiler as a host uses it: the order of units, failures while unit
// tables are built, failures that leave Compile, and a compiler object reused
// for several compilations.
#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv2Compiler.h"
#include "kiv2Exprs.h"
#include "kiv2ExprsCore.h"
#include "program_runs.h"

namespace {

// A unit with dependencies that records the order its table is built in and
// puts one integer constant named after it into its table.
class TTestUnit : public IUnit {
public:
  TTestUnit(std::string name, std::vector<std::string> deps, std::vector<std::string> *log = nullptr,
            bool fail = false)
      : Name(std::move(name)), Deps(std::move(deps)), Log(log), Fail(fail) {}
  std::string UnitName() override { return Name; }
  std::unique_ptr<TSymbolTable> BuildUnitTable(TSymbolTable *systemTable, TSymbolTable *unitTable) override {
    if (Fail) throw std::runtime_error("unit " + Name + " failed");
    if (Log) {
      // Earlier units are visible through the table of unit symbols.
      std::string seen;
      for (const std::string &dep : Deps)
        if (unitTable->Lookup(dep)) seen += "+" + dep;
      Log->push_back(Name + seen);
    }
    auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
    table->PutSymbol(std::make_unique<TConstSymbol>("Value" + Name, systemTable->Lookup("Integer"),
                                                    Variant(std::int32_t(static_cast<int>(Name.size())))));
    return table;
  }
  std::vector<std::string> Dependencies() override { return Deps; }

  std::string Name;
  std::vector<std::string> Deps;
  std::vector<std::string> *Log;
  bool Fail;
};

std::vector<TUnitEntry> Units(std::vector<std::shared_ptr<TTestUnit>> units) {
  std::vector<TUnitEntry> list;
  for (auto &u : units) list.emplace_back(u->Name, u);
  return list;
}

std::vector<std::string> Names(const std::vector<TUnitEntry> &units) {
  std::vector<std::string> names;
  for (const auto &u : units) names.push_back(u.first);
  return names;
}


}  // namespace

TEST(CompilerUnits, OrderFollowsDependencies) {
  TMsgs msgs;
  auto ordered = Tkiv2Compiler::OrderUnits(
      Units({std::make_shared<TTestUnit>("C", std::vector<std::string>{"b", "A"}),
             std::make_shared<TTestUnit>("B", std::vector<std::string>{"a"}),
             std::make_shared<TTestUnit>("A", std::vector<std::string>{}),
             std::make_shared<TTestUnit>("D", std::vector<std::string>{})}),
      msgs);
  // Each pass takes the units whose dependencies are all placed, in list order.
  EXPECT_EQ(Names(ordered), (std::vector<std::string>{"A", "D", "B", "C"}));
  EXPECT_EQ(msgs.MsgCount(), 0);
}

TEST(CompilerUnits, MissingAndCircularDependenciesStop) {
  struct TCase {
    std::vector<std::shared_ptr<TTestUnit>> Units;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {{std::make_shared<TTestUnit>("A", std::vector<std::string>{"Nowhere"})},
       "Syntax Error: Unit \"Nowhere\" referenced in unit \"A\" not found [line: -1, column: -1]"},
      {{std::make_shared<TTestUnit>("A", std::vector<std::string>{"B"}),
        std::make_shared<TTestUnit>("B", std::vector<std::string>{"A"})},
       "Syntax Error: Circular referencing units detected! [line: -1, column: -1]"},
      {{std::make_shared<TTestUnit>("A", std::vector<std::string>{"A"})},
       "Syntax Error: Circular referencing units detected! [line: -1, column: -1]"},
  };
  for (const TCase &c : cases) {
    TMsgs msgs;
    EXPECT_THROW(Tkiv2Compiler::OrderUnits(Units(c.Units), msgs), EScriptError);
    EXPECT_EQ(MessageLines(msgs), std::vector<std::string>{c.Message});
  }
}

TEST(CompilerUnits, TablesAreBuiltInOrderAndReachableByQualifiedNames) {
  TConfiguration config;
  std::vector<std::string> log;
  config.Units.emplace_back("Second", std::make_shared<TTestUnit>("Second", std::vector<std::string>{"First"}, &log));
  config.Units.emplace_back("First", std::make_shared<TTestUnit>("First", std::vector<std::string>{}, &log));
  Tkiv2Compiler compiler;
  std::unique_ptr<TProgram> prog =
      compiler.Compile("const ValueFirst = 1; var x: Integer; x := First.ValueFirst + ValueSecond;", config);
  EXPECT_EQ(MessageLines(*prog->Msgs), std::vector<std::string>{});
  EXPECT_EQ(log, (std::vector<std::string>{"First", "Second+First"}));
  // The program's table holds the unit symbols; their tables are its parents.
  EXPECT_NE(dynamic_cast<TUnitSymbol *>(prog->RootTable->LookupHere("First")), nullptr);
  EXPECT_NE(dynamic_cast<TUnitSymbol *>(prog->RootTable->LookupHere("Second")), nullptr);
}

TEST(CompilerUnits, FailingUnitTableIsAnErrorWithoutPosition) {
  TConfiguration config;
  config.Units.emplace_back("Bad", std::make_shared<TTestUnit>("Bad", std::vector<std::string>{}, nullptr, true));
  Tkiv2Compiler compiler;
  std::unique_ptr<TProgram> prog = compiler.Compile("PrintLn(1);", config);
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(MessageLines(*prog->Msgs), std::vector<std::string>{"Error: unit Bad failed"});
}

TEST(CompilerDriver, HostFailureLeavesCompileWithItsText) {
  TConfiguration config;
  Tkiv2Compiler compiler;
  try {
    compiler.Compile("type TA = class; var a: TA;", config);
    FAIL() << "Compile returned";
  } catch (const EScriptError &e) {
    EXPECT_EQ(std::string(e.what()), "Class \"TA\" isn't defined completely");
  }
  // The compiler is ready for the next compilation.
  std::unique_ptr<TProgram> prog = compiler.Compile("var a: Integer; a := 1;", config);
  EXPECT_EQ(prog->Msgs->MsgCount(), 0);
}

TEST(CompilerDriver, StopReturnsTheProgramAndRestoresScopes) {
  TConfiguration config;
  Tkiv2Compiler compiler;
  // The stop happens inside a procedure body, inside a block, inside an
  // include text: everything the compiler switched is switched back.
  config.OnInclude = [](const std::string &name, std::string &text) {
    if (name == "inner.inc") text = "procedure P; begin begin x := ; end end;";
  };
  std::unique_ptr<TProgram> prog = compiler.Compile("var x: Integer;\n{$I 'inner.inc'}", config);
  ASSERT_NE(prog, nullptr);
  ASSERT_EQ(prog->Msgs->MsgCount(), 1);
  EXPECT_NE(prog->Msgs->MsgAt(0)->FormattedText().find("Expression expected [line: 1, column: 31, file: "),
            std::string::npos)
      << prog->Msgs->MsgAt(0)->FormattedText();
  EXPECT_EQ(prog->Table, prog->RootTable);

  std::unique_ptr<TProgram> second = compiler.Compile("var y: Integer; y := 2;", config);
  EXPECT_EQ(second->Msgs->MsgCount(), 0);
  EXPECT_EQ(second->RootTable->LookupHere("x"), nullptr);
}

TEST(CompilerDriver, TimeoutAndDataSizeComeFromTheConfiguration) {
  TConfiguration config;
  config.Timeout = 7;
  Tkiv2Compiler compiler;
  std::unique_ptr<TProgram> prog = compiler.Compile("", config);
  EXPECT_EQ(prog->Timeout, 7);
  EXPECT_EQ(prog->Msgs->MsgCount(), 0);
  EXPECT_NE(prog->Expr, nullptr);
}

// Compiling on a thread with a small native stack: the deepest nesting the
// readers accept either compiles or ends with a compile error, never beyond
// the end of the stack.
TEST(CompilerDriver, DeepNestingOnASmallNativeStackEndsWithAnError) {
  struct TCompileJob {
    std::string Text;
    std::vector<std::string> Messages;
    static void *Run(void *arg) {
      auto *job = static_cast<TCompileJob *>(arg);
      TConfiguration config;
      Tkiv2Compiler compiler;
      std::unique_ptr<TProgram> prog = compiler.Compile(job->Text, config);
      for (int i = 0; i < prog->Msgs->MsgCount(); ++i) job->Messages.push_back(prog->Msgs->MsgAt(i)->FormattedText());
      return nullptr;
    }
  };
  auto parens = [](int n) {
    return "var x: Integer;\nx := " + std::string(n, '(') + "1" + std::string(n, ')') + ";";
  };
  std::string blocks = "var x: Integer;\n";
  for (int i = 0; i < 997; ++i) blocks += "begin ";
  blocks += "x := 1;";
  for (int i = 0; i < 997; ++i) blocks += " end";
  blocks += ";";
  const std::size_t stacks[] = {512 * 1024, 256 * 1024};
  for (const std::string &text : {parens(998), parens(999), blocks}) {
    for (std::size_t stack : stacks) {
      SCOPED_TRACE(stack);
      TCompileJob job{text, {}};
      pthread_attr_t attr;
      pthread_attr_init(&attr);
      ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
      pthread_t thread;
      ASSERT_EQ(pthread_create(&thread, &attr, &TCompileJob::Run, &job), 0);
      pthread_attr_destroy(&attr);
      pthread_join(thread, nullptr);
      for (const std::string &m : job.Messages) EXPECT_NE(m.find("nested too deeply"), std::string::npos) << m;
    }
  }
}

// ---------------------------------------------------------------------------
// Procedure bodies are prepared at their first call

namespace {

const char *const EntryScript =
    "type TBase = class\n"
    "  function Twice(x: Integer): Integer; virtual;\n"
    "end;\n"
    "type TDerived = class(TBase)\n"
    "  function Twice(x: Integer): Integer; override;\n"
    "end;\n"
    "function TBase.Twice(x: Integer): Integer; begin Result := x * 2; end;\n"
    "function TDerived.Twice(x: Integer): Integer; begin Result := x + x + 1; end;\n"
    "function Inc1(x: Integer): Integer; begin Result := x + 1; end;\n"
    "function Outer(x: Integer): Integer;\n"
    "begin\n"
    "  function Inner(y: Integer): Integer; begin Result := y * 10; end;\n"
    "  Result := Inner(x) + 1;\n"
    "end;\n"
    "var o: TBase;\n"
    "var r: Integer;\n";

// The body of a function or method symbol; unprepared it is still the block
// the compiler built, prepared a block of one statement gives way to it.
TProcedure *Body(TProgram &prog, const std::string &name, const std::string &cls = "") {
  TSymbol *s = prog.RootTable->Lookup(cls.empty() ? name : cls);
  if (!cls.empty()) s = dynamic_cast<TClassSymbol *>(s)->Members->LookupHere(name);
  auto *func = dynamic_cast<TFuncSymbol *>(s);
  return func ? func->ScriptBody : nullptr;
}

bool Prepared(TProcedure *body) { return dynamic_cast<TBlockExpr *>(body->Expr.get()) == nullptr; }

}  // namespace

TEST(LazyPreparation, EveryWayIntoABodyPreparesItFirst) {
  struct {
    const char *way;
    const char *main;         // the main program's statements
    const char *hostCall;     // a function the host calls after the run, or ""
    const char *expression;   // an expression compiled in the main scope after the run, or ""
    const char *function;     // the body that must be prepared
    const char *cls;          // its class, for a method
    std::int32_t value;       // r after the run, or the host call's or expression's value
  } cases[] = {
      {"script call", "r := Inc1(4);", "", "", "Inc1", "", 5},
      {"virtual method", "o := TDerived.Create; r := o.Twice(4);", "", "", "Twice", "TDerived", 9},
      {"nested function", "r := Outer(2);", "", "", "Inner", "", 21},
      {"host call", "r := 0;", "Inc1", "", "Inc1", "", 8},
      {"expression (a watch)", "r := 0;", "", "Inc1(10) * 2", "Inc1", "", 22},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.way);
    TKivendaII engine;
    std::unique_ptr<TProgram> prog = engine.Compile(std::string(EntryScript) + "begin " + c.main + " end;");
    ASSERT_EQ(prog->Msgs->MsgCount(), 0) << prog->Msgs->MsgAt(0)->FormattedText();
    // Nothing is prepared by the compile.
    for (auto [name, cls] : {std::pair{"Inc1", ""}, {"Twice", "TBase"}, {"Twice", "TDerived"}, {"Outer", ""}})
      ASSERT_FALSE(Prepared(Body(*prog, name, cls))) << name;
    prog->Execute();
    ASSERT_EQ(prog->Msgs->MsgCount(), 0) << prog->Msgs->MsgAt(0)->FormattedText();
    std::int32_t value = prog->Global("r").Get().ToInteger();
    if (*c.hostCall) value = prog->Call(c.hostCall, {Variant(std::int32_t{7})}).ToInteger();
    if (*c.expression) {
      Tkiv2Compiler compiler;
      TMsgs msgs;
      TExprPtr node = compiler.CompileExpression(c.expression, prog.get(), msgs);
      ASSERT_NE(node, nullptr);
      value = node->Evaluate().ToInteger();
    }
    EXPECT_EQ(value, c.value);
    TProcedure *body = Body(*prog, c.function, c.cls);
    if (!body)  // a nested function, in Outer's scope
      body = dynamic_cast<TFuncSymbol *>(Body(*prog, "Outer")->Table->LookupHere(c.function))->ScriptBody;
    EXPECT_TRUE(Prepared(body));
    // A body that was not entered stays as the compiler built it.
    EXPECT_FALSE(Prepared(Body(*prog, "Twice", "TBase")));
  }
}

// The first call of a deeply nested body may come at the bottom of a deep
// recursion: preparing it fits in the native stack a call finds there.
TEST(LazyPreparation, DeepBodyFirstCalledAtTheBottomOfADeepRecursion) {
  std::string sum = "x";
  for (int i = 0; i < 300; ++i) sum = "x + (" + sum + ")";
  std::string blocks;
  for (int i = 0; i < 350; ++i) blocks += "begin ";
  blocks += "Result := " + sum + ";";
  for (int i = 0; i < 350; ++i) blocks += " end";
  const std::string script = "function Deep(x: Integer): Integer;\nbegin\n" + blocks +
                             "\nend;\n"
                             "function Down(n: Integer): Integer;\n"
                             "begin if n = 0 then Result := Deep(1) else Result := Down(n - 1); end;\n"
                             "begin PrintLn(Down(40000)); PrintLn(Deep(2)); end;";
  TKivendaII engine;
  const TScriptRun run = CompileAndRun(engine, script);
  EXPECT_EQ(run.Messages, std::vector<std::string>{});
  EXPECT_EQ(run.Output, "301\r\n602\r\n");
}
