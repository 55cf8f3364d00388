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
