// Connectors as a host uses them: a connector type registered in a unit,
// scripts calling its methods and reading and writing its members, the
// compile errors for names the host does not know, arguments written back,
// host errors turned into script exceptions, and host code reaching connector
// values through IInfo.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kiv2Comp.h"
#include "kiv2Connectors.h"
#include "kiv2ExprsConnectors.h"
#include "kiv2ExprsNode.h"
#include "program_runs.h"

namespace {

namespace fs = std::filesystem;

std::string Upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A connector type for the tests. Its values are names ('x', 'x.Sub', ...);
// every member of every value lives in one store. Members and methods are
// tables, so each test case sees what the host was asked.
class TTestConnector : public IConnectorType, public std::enable_shared_from_this<TTestConnector> {
public:
  using TMethodBody = std::function<TData(const Variant &base, TConnectorArgs &args)>;
  struct TMethod {
    std::int32_t ArgCount;  // -1: any
    TSymbol *ResultType;
    TMethodBody Body;
  };

  std::string ConnectorCaption() override { return "Test"; }

  IConnectorCallPtr HasMethod(const std::string &methodName, const TConnectorParams &params,
                              TSymbol *&resultType) override {
    // The types go with the program; what the host was told is kept as text.
    LastParams.clear();
    for (const TConnectorParam &param : params)
      LastParams.push_back({param.ByReference, param.ArgType ? param.ArgType->Name : std::string("-")});
    auto it = Methods.find(Upper(methodName));
    if (it == Methods.end()) return nullptr;
    const TMethod &method = it->second;
    if (method.ArgCount >= 0 && static_cast<std::size_t>(method.ArgCount) != params.size()) return nullptr;
    resultType = method.ResultType;
    return std::make_shared<TCall>(method.Body);
  }

  IConnectorMemberPtr HasMember(const std::string &memberName, TSymbol *&memberType) override {
    auto it = Members.find(Upper(memberName));
    if (it == Members.end()) return nullptr;
    memberType = it->second;
    return std::make_shared<TMember>(shared_from_this(), Upper(memberName), it->second);
  }

  std::map<std::string, TSymbol *> Members;  // upper-cased name -> type
  std::map<std::string, TMethod> Methods;    // upper-cased name -> method
  std::map<std::string, TData> Store;        // "value.MEMBER" -> cells
  std::vector<std::pair<bool, std::string>> LastParams;  // ByReference, ArgType's name
  TProgram *Program = nullptr;  // the running program, for methods that call back

private:
  class TCall : public IConnectorCall {
  public:
    explicit TCall(TMethodBody body) : Body(std::move(body)) {}
    TData Call(const Variant &base, TConnectorArgs &args) override { return Body(base, args); }
    TMethodBody Body;
  };

  class TMember : public IConnectorMember {
  public:
    TMember(std::shared_ptr<TTestConnector> owner, std::string name, TSymbol *type)
        : Owner(std::move(owner)), Name(std::move(name)), Type(type) {}
    TData Read(const Variant &base) override {
      // A member of the connector's own type is a further connector value.
      if (dynamic_cast<TConnectorSymbol *>(Type)) return {Variant(base.ToString() + "." + Name)};
      auto it = Owner->Store.find(base.ToString() + "." + Name);
      if (it == Owner->Store.end()) return TData(static_cast<std::size_t>(Type->Size));
      return it->second;
    }
    void Write(const Variant &base, const TData &data) override {
      if (Name == "LOCKED") throw std::runtime_error("Member is read-only");
      Owner->Store[base.ToString() + "." + Name] = data;
    }
    std::shared_ptr<TTestConnector> Owner;
    std::string Name;
    TSymbol *Type;
  };
};

// The unit that provides the connector type "TTest", the constant X of that
// type (the value 'x'), a function Conn(name) making a value, and the record
// type TPair.
class TConnectorUnit : public Tkiv2AbstractUnit {
public:
  TConnectorUnit() { UnitName_ = "Connect"; }

  std::unique_ptr<TSymbolTable> DoBuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) override {
    auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
    TSymbol *integer = systemTable->Lookup("Integer");
    TSymbol *string = systemTable->Lookup("String");
    TSymbol *variant = systemTable->Lookup("Variant");

    auto pair = std::make_unique<TRecordSymbol>("TPair");
    pair->AppendMember(std::make_unique<TMemberSymbol>("X", integer));
    pair->AppendMember(std::make_unique<TMemberSymbol>("Y", integer));
    TSymbol *pairType = table->Put(std::move(pair));

    Connector = std::make_shared<TTestConnector>();
    TConnectorSymbol *type = table->Put(std::make_unique<TConnectorSymbol>("TTest", Connector));
    table->Put(std::make_unique<TConstSymbol>("X", type, Variant("x")));
    RegisterHostFunction(table.get(), "Conn", {"name", "String"}, "TTest",
                         [](TProgramInfo &info) { info.WriteResult(info.ReadValue("name")); });

    TTestConnector &c = *Connector;
    c.Members = {{"NUM", integer}, {"TEXT", string}, {"ANY", variant}, {"PAIR", pairType}, {"SUB", type},
                 {"LOCKED", integer}};
    auto store = [&c](const Variant &base, const std::string &member) -> TData & {
      TData &cells = c.Store[base.ToString() + "." + member];
      if (cells.empty()) cells.assign(1, Variant(0));
      return cells;
    };
    c.Methods["TWICE"] = {1, integer, [](const Variant &, TConnectorArgs &args) {
                            return TData{Variant(args[0][0].ToInteger() * 2)};
                          }};
    // Counts its calls in the member Num.
    c.Methods["PROC"] = {0, nullptr, [store](const Variant &base, TConnectorArgs &) {
                           TData &num = store(base, "NUM");
                           num[0] = Variant(num[0].ToInteger() + 1);
                           return TData();
                         }};
    c.Methods["BUMP"] = {1, nullptr, [](const Variant &, TConnectorArgs &args) {
                           args[0][0] = Variant(args[0][0].ToInteger() + 1);
                           return TData();
                         }};
    c.Methods["BUMPANDGET"] = {1, integer, [](const Variant &, TConnectorArgs &args) {
                                 args[0][0] = Variant(args[0][0].ToInteger() + 1);
                                 return TData{args[0][0]};
                               }};
    c.Methods["SWAPPAIR"] = {1, nullptr, [](const Variant &, TConnectorArgs &args) {
                               std::swap(args[0][0], args[0][1]);
                               return TData();
                             }};
    c.Methods["SUM"] = {-1, integer, [](const Variant &, TConnectorArgs &args) {
                          std::int32_t sum = 0;
                          for (const TData &arg : args)
                            for (const Variant &v : arg) sum += v.ToInteger();
                          return TData{Variant(sum)};
                        }};
    // Takes anything, does nothing: the host only looks at what it is told.
    c.Methods["PROBE"] = {-1, nullptr, [](const Variant &, TConnectorArgs &) { return TData(); }};
    c.Methods["NOTHING"] = {0, variant, [](const Variant &, TConnectorArgs &) { return TData(); }};
    c.Methods["NAME"] = {0, string, [](const Variant &base, TConnectorArgs &) { return TData{base}; }};
    c.Methods["FAIL"] = {1, nullptr, [](const Variant &, TConnectorArgs &args) -> TData {
                           throw std::runtime_error(args[0][0].ToString());
                         }};
    c.Methods["DIVIDE"] = {2, integer, [](const Variant &, TConnectorArgs &args) {
                             return TData{VarIntDiv(args[0][0], args[1][0])};
                           }};
    // Known as a method and as a member: a statement reads, an expression
    // needs "()" to call.
    c.Methods["NUM"] = {0, integer, [](const Variant &, TConnectorArgs &) { return TData{Variant(-1)}; }};
    // Runs the script function Visit(n - 1) before it answers n: the script
    // comes back to the same call while the first is still under way.
    RegisterHostFunction(table.get(), "Bind", {}, "", [&c](TProgramInfo &info) { c.Program = info.Caller; });
    c.Methods["RECURSE"] = {1, integer, [&c](const Variant &, TConnectorArgs &args) {
                              const std::int32_t n = args[0][0].ToInteger();
                              if (n > 0) {
                                TProgramInfo script(c.Program->Root->RootTable, c.Program);
                                script.Func("Visit")->Call({Variant(n - 1)});
                              }
                              return TData{args[0][0]};
                            }};
    c.Methods["STOPRUN"] = {0, nullptr, [&c](const Variant &, TConnectorArgs &) {
                              c.Program->Stop();
                              return TData();
                            }};
    for (auto &extra : Extras) extra(*table, c);
    return table;
  }

  std::shared_ptr<TTestConnector> Connector;
  std::vector<std::function<void(TSymbolTable &, TTestConnector &)>> Extras;
};

struct TRunCase {
  const char *Script;
  const char *Output;
};

class Connectors : public ::testing::Test {
protected:
  void SetUp() override {
    Unit = std::make_shared<TConnectorUnit>();
    Engine.AddUnit(Unit);
  }
  // Each script runs without messages and prints what the case says.
  void ExpectRuns(const std::vector<TRunCase> &cases) {
    for (const TRunCase &c : cases) {
      TScriptRun outcome = CompileAndRun(Engine, c.Script);
      EXPECT_TRUE(outcome.Messages.empty()) << c.Script << "\n" << ::testing::PrintToString(outcome.Messages);
      EXPECT_EQ(outcome.Output, c.Output) << c.Script;
    }
  }

  TKivendaII Engine;
  std::shared_ptr<TConnectorUnit> Unit;
};

TEST_F(Connectors, ScriptsCallReadAndWrite) {
  const std::vector<TRunCase> cases = {
      {"X.Text := 'abc'; PrintLn(X.Text + '!');", "abc!\r\n"},
      {"PrintLn(X.Twice(21));", "42\r\n"},
      {"PrintLn(X.Sum());", "0\r\n"},
      {"PrintLn(X.Sum(1, 2, 3));", "6\r\n"},
      // A method known also as a member: the expression reads, "()" calls.
      {"X.Num := 5; PrintLn(X.Num); PrintLn(X.Num());", "5\r\n-1\r\n"},
      // A method without arguments in a statement needs no "()".
      {"X.Num := 1; X.Proc; X.Proc(); PrintLn(X.Num);", "3\r\n"},
      // The value reaches the host unchanged, whatever it holds.
      {"PrintLn(X.Name()); PrintLn(Conn('other').Name());", "x\r\nother\r\n"},
      // Values of their own: variables, members of the connector type.
      {"var c: TTest; c := Conn('c'); c.Num := 4; X.Num := 2; PrintLn(c.Num * 10 + X.Num);", "42\r\n"},
      {"X.Sub.Num := 7; X.Sub.Sub.Num := 8; PrintLn(X.Sub.Num); PrintLn(X.Sub.Sub.Num); PrintLn(X.Sub.Name());",
       "7\r\n8\r\nx.SUB\r\n"},
      // A call that returns no cells is an empty value.
      {"PrintLn('[' + X.Nothing() + ']');", "[]\r\n"},
      // Data of more than one cell, both ways.
      {"var p, q: TPair; p.X := 1; p.Y := 2; X.Pair := p; q := X.Pair; PrintLn(q.X + q.Y * 10);", "21\r\n"},
      // A connector call as the argument of a script function and in operators.
      {"function F(i: Integer): Integer; begin Result := i + 1 end;\n"
       "PrintLn(F(X.Twice(2)) + X.Twice(X.Twice(1)));",
       "9\r\n"},
      // A call under way is entered again from the script its host code runs.
      {"function Visit(n: Integer): Integer; begin Result := X.Recurse(n) * 10 + n end;\n"
       "Bind; PrintLn(Visit(3));",
       "33\r\n"},
      // Evaluation order: arguments first, then the connector value.
      {"var log: String;\n"
       "function A(s: String): String; begin log := log + s; Result := s end;\n"
       "PrintLn(Conn(A('v')).Sum(A('1'), A('2'))); PrintLn(log);",
       "3\r\n12v\r\n"},
  };
  ExpectRuns(cases);
}

TEST_F(Connectors, ArgumentsAreWrittenBack) {
  const std::vector<TRunCase> cases = {
      // Into a variable, a record member, an array element, an object field.
      {"var i: Integer = 1; X.Bump(i); X.Bump(i); PrintLn(i);", "3\r\n"},
      {"var p: TPair; p.Y := 5; X.Bump(p.Y); PrintLn(p.Y);", "6\r\n"},
      {"var a: array[1..3] of Integer; var k: Integer = 2;\n"
       "function Next: Integer; begin k := k + 1; Result := k end;\n"
       "a[3] := 10; X.Bump(a[Next]); PrintLn(a[3]); PrintLn(k);",
       "11\r\n3\r\n"},
      {"type TBox = class V: Integer; end; var b: TBox; b := TBox.Create; b.V := 7; X.Bump(b.V); PrintLn(b.V);",
       "8\r\n"},
      // A record argument travels whole.
      {"var p: TPair; p.X := 1; p.Y := 2; X.SwapPair(p); PrintLn(p.X); PrintLn(p.Y);", "2\r\n1\r\n"},
      // Not into a constant: it goes as a copy and keeps its value.
      {"var k: Integer; for k := 1 to 3 do PrintLn(X.BumpAndGet(10));", "11\r\n11\r\n11\r\n"},
      // Not into an operator's value.
      {"var i: Integer = 1; PrintLn(X.BumpAndGet(i + 0)); PrintLn(i);", "2\r\n1\r\n"},
      // Not into a call's result, and the call runs once.
      {"var n: Integer;\nfunction Once: Integer; begin n := n + 1; Result := 40 end;\n"
       "PrintLn(X.BumpAndGet(Once)); PrintLn(n);",
       "41\r\n1\r\n"},
  };
  ExpectRuns(cases);
}

TEST_F(Connectors, HostIsToldWhichArgumentsAreData) {
  TScriptRun outcome = CompileAndRun(Engine,
                                   "var i: Integer; var p: TPair;\n"
                                   "function F: Integer; begin Result := 1 end;\n"
                                   "X.Probe(i, 2, i + 1, F, p, 'a');");
  ASSERT_TRUE(outcome.Messages.empty()) << ::testing::PrintToString(outcome.Messages);
  EXPECT_EQ(Unit->Connector->LastParams, (std::vector<std::pair<bool, std::string>>{{true, "Integer"},
                                                                                       {true, "Integer"},
                                                                                       {false, "Integer"},
                                                                                       {true, "Integer"},
                                                                                       {true, "TPair"},
                                                                                       {true, "String"}}));
}

TEST_F(Connectors, CompileErrors) {
  struct TErrorCase {
    const char *Script;
    std::vector<std::string> Messages;
  };
  const TErrorCase cases[] = {
      {"PrintLn(X.Nope);", {"Syntax Error: Member \"Nope\" not found in connector \"Test\" [line: 1, column: 15]"}},
      {"X.Nope(1);", {"Syntax Error: Method \"Nope\" not found in connector \"Test\" [line: 1, column: 9]"}},
      // The host answers for these arguments: too many is no such method.
      {"PrintLn(X.Twice(1, 2));",
       {"Syntax Error: Method \"Twice\" not found in connector \"Test\" [line: 1, column: 21]"}},
      // In an expression a method without arguments needs "()".
      {"PrintLn(X.Proc);", {"Syntax Error: Member \"Proc\" not found in connector \"Test\" [line: 1, column: 15]"}},
      // A statement that only reads is no statement.
      {"X.Text;", {"Syntax Error: Invalid Instruction - function or assignment expected [line: 1, column: 7]"}},
      {"X.Sub;", {"Syntax Error: Invalid Instruction - function or assignment expected [line: 1, column: 6]"}},
      {"X.Nope;", {"Syntax Error: Member \"Nope\" not found in connector \"Test\" [line: 1, column: 7]"}},
      {"X.Sub.Nope := 1;",
       {"Syntax Error: Type missmatch in connector [line: 1, column: 16]",
        "Syntax Error: Member \"Nope\" not found in connector \"Test\" [line: 1, column: 16]"}},
      {"X.Twice(1;", {"Syntax Error: \")\" expected. [line: 1, column: 10]"}},
      // A type the member does not accept is an error; compilation goes on.
      {"X.Num := 'abc';\nX.Pair := 1;\nX.Nope(1);",
       {"Syntax Error: Type missmatch in connector [line: 1, column: 15]",
        "Syntax Error: Type missmatch in connector [line: 2, column: 12]",
        "Syntax Error: Method \"Nope\" not found in connector \"Test\" [line: 3, column: 9]"}},
      // The value of a procedure has no type.
      {"X.Any := X.Proc();", {"Syntax Error: Type missmatch in connector [line: 1, column: 18]"}},
      // Arguments are checked like those of any call.
      {"function F(i: Integer): Integer; begin Result := i end;\nX.Sum(F('a'));",
       {"Syntax Error: Argument 0 expects type \"Integer\" instead of \"String\" [line: 2, column: 9]"}},
      // The assignment checks the member's type.
      {"var s: String; s := X.Num;",
       {"Syntax Error: Incompatible types: Cannot assign \"Integer\" to \"String\" [line: 1, column: 18]"}},
  };
  for (const TErrorCase &c : cases) {
    std::unique_ptr<TProgram> prog = Engine.Compile(c.Script);
    EXPECT_EQ(MessageLines(*prog->Msgs), c.Messages) << c.Script;
  }
}

TEST_F(Connectors, HostErrorsDuringCalls) {
  struct TErrorCase {
    const char *Script;
    const char *Output;
    std::vector<std::string> Messages;
  };
  const TErrorCase cases[] = {
      {"try X.Fail('boom') except on e: EOrlo do PrintLn(e.ExceptionClass + ': ' + e.Message) end;",
       "Exception: boom\r\n",
       {}},
      {"PrintLn('a');\nX.Fail('uncaught');", "a\r\n", {"Runtime Error: uncaught [line: 2, column: 7]"}},
      // A variant error of the host keeps its class name for the script.
      {"try PrintLn(X.Divide(1, 0)) except on e: Exception do PrintLn(e.Message) end;", "Division by zero\r\n", {}},
      // Errors of member reads and writes are host errors at the access.
      {"X.Locked := 1;\nPrintLn('not reached');", "", {"Runtime Error: Member is read-only [line: 1, column: 14]"}},
      {"try X.Locked := 1 except on e: EOrlo do PrintLn(e.Message) end;", "Member is read-only\r\n", {}},
  };
  for (const TErrorCase &c : cases) {
    TScriptRun outcome = CompileAndRun(Engine, c.Script);
    EXPECT_EQ(outcome.Output, c.Output) << c.Script;
    EXPECT_EQ(outcome.Messages, c.Messages) << c.Script;
  }
}

TEST_F(Connectors, OptimizedProgramsBehaveAlike) {
  Engine.Config().CompilerOptions.Include(TCompilerOption::coOptimize);
  TScriptRun outcome = CompileAndRun(Engine,
                                   "var i: Integer = 1; var k: Integer;\n"
                                   "X.Num := 2 + 3; X.Bump(i);\n"
                                   "for k := 1 to 2 do PrintLn(X.BumpAndGet(1 + 1));\n"
                                   "PrintLn(X.Twice(X.Num) + i + Length('ab'));");
  EXPECT_TRUE(outcome.Messages.empty()) << ::testing::PrintToString(outcome.Messages);
  EXPECT_EQ(outcome.Output, "3\r\n3\r\n14\r\n");
}

// Records the calls of connector methods a debugger is told about.
class TCallRecorder : public IDebugger {
public:
  void DebugStarted(TProgram *) override {}
  void DebugStep(TProgram *, TExpr *) override {}
  void DebugStopped(TProgram *) override {}
  void FunctionEntered(TProgram *, TExpr *call) override { Note("enter", call); }
  void FunctionLeft(TProgram *, TExpr *call) override { Note("leave", call); }
  std::vector<std::string> Events;

private:
  void Note(const char *what, TExpr *call) {
    if (auto *c = dynamic_cast<TConnectorCallExpr *>(call)) Events.push_back(what + (" " + c->MethodName));
  }
};

TEST_F(Connectors, CallsAreSeenByDebuggersAndStopRequests) {
  std::unique_ptr<TProgram> prog =
      Engine.Compile("X.Proc;\nPrintLn(X.Twice(1));\ntry X.Fail('x') except PrintLn('caught') end;");
  ASSERT_TRUE(MessageLines(*prog->Msgs).empty()) << ::testing::PrintToString(MessageLines(*prog->Msgs));
  auto recorder = std::make_shared<TCallRecorder>();
  prog->Debugger = recorder;
  prog->Execute();
  EXPECT_TRUE(MessageLines(*prog->Msgs).empty()) << ::testing::PrintToString(MessageLines(*prog->Msgs));
  EXPECT_EQ(recorder->Events, (std::vector<std::string>{"enter Proc", "leave Proc", "enter Twice", "leave Twice",
                                                        "enter Fail", "leave Fail"}));

  // A connector call standing as a statement is a step point: the stop
  // requested during the first call ends the run at the second.
  TScriptRun outcome = CompileAndRun(Engine, "Bind; X.StopRun;\nX.Proc;\nPrintLn('not reached');");
  EXPECT_EQ(outcome.Output, "");
  EXPECT_EQ(outcome.Messages, (std::vector<std::string>{"Runtime Error: Script was stopped. [line: 2, column: 7]"}));
}

// Host code reaching connector values by name.
TEST_F(Connectors, HostAccessThroughInfo) {
  std::vector<std::string> seen;
  auto record = [&seen](const std::function<std::string()> &step) {
    try {
      seen.push_back(step());
    } catch (const std::exception &e) {
      seen.push_back(std::string("error: ") + e.what());
    }
  };
  Unit->Extras.push_back([&](TSymbolTable &table, TTestConnector &) {
    RegisterHostFunction(&table, "Inspect", {"c", "TTest"}, "", [&](TProgramInfo &info) {
      IInfoPtr c = info.Vars("c");
      record([&] { return c->Value().ToString(); });
      record([&] { return c->Member("Num")->Value().ToString(); });
      record([&] {
        c->Member("Num")->SetValue(Variant(9));
        return c->Member("Num")->Value().ToString();
      });
      record([&] { return c->Member("Sub")->Member("Text")->Value().ToString(); });
      record([&] { return c->Method("Twice")->Call({Variant(5)})->Value().ToString(); });
      record([&] { return std::string(c->Method("Proc")->Call({}) ? "result" : "no result"); });
      record([&] { return c->Member("Sub")->Method("Name")->Call({})->Value().ToString(); });
      record([&] { return c->Method("Nope")->Call({})->Value().ToString(); });
      record([&] { return c->Method("Twice")->Call({})->Value().ToString(); });
      record([&] { return c->Member("Nope")->Value().ToString(); });
      record([&] {
        c->Member("Nope")->SetValue(Variant(1));
        return std::string("written");
      });
      record([&] { return c->Method("Fail")->Call({Variant("host failure")})->Value().ToString(); });
      record([&] { return c->Element({1})->Value().ToString(); });
    });
  });
  TScriptRun outcome = CompileAndRun(Engine, "X.Num := 3; X.Sub.Text := 'deep';\nInspect(X);\nPrintLn(X.Num);");
  EXPECT_EQ(outcome.Output, "10\r\n");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "x", "3", "9", "deep", "10", "no result", "x.SUB",
                      "error: Connector Call \"Nope\" failed",
                      "error: Connector Call \"Twice\" failed",
                      "error: ConnectorRead error",
                      "error: ConnectorWrite error",
                      "error: host failure",
                      "error: Operation \"IInfo.Element\" not possible on a symbol of type \"TTest\"!",
                  }));
}

// The README's examples of host classes and connectors, built as programs of
// their own.
struct TExampleCase {
  const char *Name;  // examples/<Name>.cpp, built as tarvel-<Name>-example
  const char *Output;
};

const TExampleCase ReadmeExamples[] = {
    {"hostclass", "14\r\n1\r\nreleased after the run: 2\n"},
    {"connector",
     "5\r\n"
     "Ada\r\n"
     "2 entries\r\n"
     "0 entries\r\n"
     "found 7\r\n"
     "Syntax Error: Member \"Count\" not found in connector \"KeyValueMap\" [line: 1, column: 37]\n"},
};

TEST(ReadmeExamples, RunAsDocumented) {
  for (const TExampleCase &example : ReadmeExamples) {
    const fs::path program = BinDir() / (std::string("tarvel-") + example.Name + "-example");
    if (!fs::exists(program)) GTEST_SKIP() << program << " is not built";
    FILE *pipe = popen(program.string().c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << example.Name;
    EXPECT_EQ(out, example.Output) << example.Name;
  }
}

TEST(ReadmeExamples, ReadmeShowsThem) {
  const std::string readme = ReadAll(fs::path(KIV2_SOURCE_ROOT) / "README.md");
  for (const TExampleCase &example : ReadmeExamples) {
    const std::string file = std::string(example.Name) + ".cpp";
    const std::string text = ReadAll(fs::path(KIV2_SOURCE_ROOT) / "examples" / file);
    ASSERT_FALSE(text.empty()) << file;
    EXPECT_NE(readme.find("```cpp\n" + text + "```"), std::string::npos)
        << "README.md must hold examples/" << file << " verbatim";
  }
}

}  // namespace
