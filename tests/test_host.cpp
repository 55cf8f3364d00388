// The host interface as an embedder uses it: the component and its units and
// adapters, Print and PrintLn, host functions and methods registered as
// classes and as C++ callables, by-name data access from host code, include
// files through OnInclude and through the script paths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kiv2Comp.h"
#include "program_runs.h"

namespace {

namespace fs = std::filesystem;

// The names come in the order of the configuration's unit list, so the tests that compare them
// also check where a unit was inserted.
std::vector<std::string> UnitNames(TKivendaII &engine) {
  std::vector<std::string> names;
  for (const auto &entry : engine.Config().Units) names.push_back(entry.first);
  return names;
}

// A message fails the test without ending it, and the output is still returned, so the caller's
// own comparison is reported as well. Scripts that are meant to produce messages go through
// CompileAndRun directly.
std::string RunScript(TKivendaII &engine, const std::string &script) {
  TScriptRun outcome = CompileAndRun(engine, script);
  EXPECT_TRUE(outcome.Messages.empty()) << script << "\n" << ::testing::PrintToString(outcome.Messages);
  return outcome.Output;
}

// A unit of host functions written as lambdas.
class THostUnit : public Tkiv2AbstractUnit {
public:
  explicit THostUnit(std::string name = "Host") { UnitName_ = std::move(name); }
  // The new table is built on the system table, through which names such as TObject are found when
  // the extras look them up.
  std::unique_ptr<TSymbolTable> DoBuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) override {
    auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
    // Parameters are given as one flat list of name and type pairs, followed by the result type;
    // an empty result type makes a procedure.
    RegisterHostFunction(table.get(), "Twice", {"x", "Integer"}, "Integer",
                         [](TProgramInfo &info) { info.WriteResult(info.ReadValue("x").ToInteger() * 2); });
    // The "@" marks a var parameter, so WriteValue reaches the caller's variable. The old value of
    // a must be held in a local first, because the first write overwrites it before b is assigned.
    RegisterHostFunction(table.get(), "Swap", {"@a", "Variant", "@b", "Variant"}, "", [](TProgramInfo &info) {
      Variant a = info.ReadValue("a");
      info.WriteValue("a", info.ReadValue("b"));
      info.WriteValue("b", a);
    });
    // The text of the C++ exception becomes the message of the script exception, which a script
    // can catch with try and except.
    RegisterHostFunction(table.get(), "Fail", {"msg", "String"}, "",
                         [](TProgramInfo &info) { throw std::runtime_error(info.ReadValue("msg").ToString()); });
    // The extras run last and on each build of the table, so they have to be added before the
    // compilation that should see them.
    for (auto &extra : Extras) extra(table.get());
    return table;
  }
  // Registration callbacks that a test adds to the unit. What they capture by reference must live
  // for as long as programs using the unit are compiled or run.
  std::vector<std::function<void(TSymbolTable *)>> Extras;
};

TEST(Host, NewComponent) {
  TKivendaII engine;
  EXPECT_EQ(UnitNames(engine), (std::vector<std::string>{"Internal", "StdOut"}));
  EXPECT_EQ(engine.Version(), "1.0");
  // GetAdapter tells only of an adapter set by the host and is null here, while the configuration
  // already holds a default one that runs can use.
  EXPECT_EQ(engine.GetAdapter(), nullptr);
  EXPECT_NE(engine.Config().Adapter, nullptr);
}

TEST(Host, PrintAndPrintLn) {
  TKivendaII engine;
  // An unassigned Variant prints as empty text, so only the bar and the line end appear. PrintLn
  // ends its line with CR LF, and Print adds nothing of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Print(3); PrintLn('x');", "3x\r\n"},
      {"var v: Variant; Print(v); PrintLn('|');", "|\r\n"},
      {"PrintLn(True); PrintLn(1.5); Print('');", "True\r\n1.5\r\n"},
      {"procedure P; begin Print('in P ') end; P; P;", "in P in P "},
      {"", ""},
  };
  for (const auto &[script, expected] : cases) EXPECT_EQ(RunScript(engine, script), expected) << script;
}

TEST(Host, EachRunStartsWithAFreshResult) {
  TKivendaII engine;
  std::unique_ptr<TProgram> prog = engine.Compile("PrintLn('once');");
  prog->Execute();
  prog->Execute();
  // The second run replaces the first one's text. A result carried over between runs would read
  // "once" twice here.
  EXPECT_EQ(prog->GetResult()->GetText(), "once\r\n");
  // Programs stay valid after later compilations.
  std::unique_ptr<TProgram> other = engine.Compile("PrintLn('other');");
  prog->Execute();
  EXPECT_EQ(prog->GetResult()->GetText(), "once\r\n");
}

// An adapter that fills in a name, streams the printed text, and offers a
// function of its own when it is also plugged in as a unit.
class TTestAdapter : public Tkiv2Adapter {
public:
  TTestAdapter(std::string from, std::string to) : From(std::move(from)), To(std::move(to)) { UnitName_ = "Out"; }
  std::string DoFilterSource(const std::string &text, TMsgs *) override {
    std::string s = text;
    // The search goes on behind the inserted text, so a replacement that itself contains From is
    // not replaced again: with "A" to "AA", "xA" becomes "xAA" and the loop ends.
    for (std::size_t p = s.find(From); p != std::string::npos; p = s.find(From, p + To.size())) s.replace(p, From.size(), To);
    return s;
  }
  std::unique_ptr<TResult> DoCreateResult() override {
    auto result = std::make_unique<TStringResult>();
    // The callback keeps a plain pointer to the adapter, so the adapter must outlive the results
    // it creates. Each AddText adds one element to Chunks.
    result->OnText = [this](const std::string &s) { Chunks.push_back(s); };
    return result;
  }
  std::unique_ptr<TSymbolTable> DoBuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) override {
    auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
    RegisterHostFunction(table.get(), "Say", {"v", "Variant"}, "", [](TProgramInfo &info) {
      // The cast relies on the run's result being the TStringResult that DoCreateResult made, so
      // this unit function belongs in runs that use this adapter.
      static_cast<TStringResult *>(info.Caller->GetResult())->AddText("<" + info.ReadValue("v").ToString() + ">");
    });
    return table;
  }

  std::string From, To;
  std::vector<std::string> Chunks;
};

TEST(Host, AdapterReplacesStdOut) {
  TKivendaII engine;
  auto adapter = std::make_shared<TTestAdapter>("%NAME%", "World");
  // Setting an adapter takes the StdOut unit out of the list. The adapter is not added as a unit
  // by this call; that takes the separate SetScript below.
  engine.SetAdapter(adapter);
  EXPECT_EQ(UnitNames(engine), (std::vector<std::string>{"Internal"}));
  EXPECT_EQ(engine.GetAdapter(), adapter);

  // Scripts no longer see Print; the adapter filters the text first.
  TScriptRun outcome = CompileAndRun(engine, "Print('%NAME%');");
  ASSERT_EQ(outcome.Messages.size(), 1u);
  EXPECT_EQ(outcome.Messages[0], "Syntax Error: Unknown name \"Print\" [line: 1, column: 1]");

  // Plugged in as a unit, the adapter's own function writes to its result.
  adapter->SetScript(&engine);
  // The filter works on the source text before it is compiled, so the name inside the string
  // literal is already "World" when Say receives it.
  EXPECT_EQ(RunScript(engine, "Say('%NAME%'); Say(1);"), "<World><1>");
  EXPECT_EQ(adapter->Chunks, (std::vector<std::string>{"<World>", "<1>"}));
  // The adapter has two independent roles, unit and adapter. This ends the first one; the
  // SetAdapter call below ends the second.
  adapter->SetScript(nullptr);

  // Clearing the adapter brings StdOut back, at the end of the list.
  engine.AddUnit(std::make_shared<THostUnit>());
  // StdOut is appended and not put back into its old place, so it now follows Host, which was
  // added while the adapter was set.
  engine.SetAdapter(nullptr);
  EXPECT_EQ(UnitNames(engine), (std::vector<std::string>{"Internal", "Host", "StdOut"}));
  EXPECT_EQ(RunScript(engine, "PrintLn('%NAME%');"), "%NAME%\r\n");
}

TEST(Host, AdaptersChainTheirFilters) {
  TKivendaII engine;
  auto first = std::make_shared<TTestAdapter>("A", "B");
  first->NextAdapter = std::make_shared<TTestAdapter>("B", "C");
  // The adapter's own filter runs before that of NextAdapter: "xAyB" becomes "xByB" and then
  // "xCyC". In the opposite order the result would be "xByC".
  EXPECT_EQ(first->FilterSource("xAyB", nullptr), "xCyC");
  EXPECT_EQ(first->Dependencies(), (std::vector<std::string>{"Internal"}));
}

TEST(Host, UnitComponents) {
  auto unit = std::make_shared<THostUnit>();
  {
    TKivendaII engine;
    // SetScript both records the component in the unit and appends the unit to the component's
    // list, so the host need not call AddUnit as well.
    unit->SetScript(&engine);
    EXPECT_EQ(unit->GetScript(), &engine);
    EXPECT_EQ(UnitNames(engine), (std::vector<std::string>{"Internal", "StdOut", "Host"}));
    EXPECT_EQ(RunScript(engine, "PrintLn(Twice(21)); PrintLn(Host.Twice(2));"), "42\r\n4\r\n");
    // A script's own declaration hides the unit's; the qualified name still
    // reaches it.
    EXPECT_EQ(RunScript(engine, "function Twice(x: Integer): Integer; begin Result := x end;\n"
                          "PrintLn(Twice(5)); PrintLn(Host.Twice(5));"),
              "5\r\n10\r\n");

    unit->SetScript(nullptr);
    EXPECT_EQ(UnitNames(engine), (std::vector<std::string>{"Internal", "StdOut"}));
    // With the unit taken out, the same engine no longer knows its functions: the next compilation
    // works from the current unit list.
    TScriptRun outcome = CompileAndRun(engine, "PrintLn(Twice(1));");
    ASSERT_EQ(outcome.Messages.size(), 1u);
    EXPECT_NE(outcome.Messages[0].find("Unknown name \"Twice\""), std::string::npos);

    unit->SetScript(&engine);
    // The result tells whether the unit was in the list, so a second removal is harmless and
    // answers false.
    EXPECT_TRUE(engine.RemoveUnit(unit));
    EXPECT_FALSE(engine.RemoveUnit(unit));
    engine.AddUnit(unit);
    engine.AddUnit(unit);  // added once only
    EXPECT_EQ(UnitNames(engine), (std::vector<std::string>{"Internal", "StdOut", "Host"}));
  }
  // The component went away first: the unit forgot it.
  EXPECT_EQ(unit->GetScript(), nullptr);
}

TEST(Host, VarParametersOfHostFunctions) {
  TKivendaII engine;
  engine.AddUnit(std::make_shared<THostUnit>());
  // Both parameters are Variants, so the swap also exchanges the types: a turns from a number into
  // a string and b the other way round.
  EXPECT_EQ(RunScript(engine, "var a: Variant = 1; var b: Variant = 'two'; Swap(a, b); PrintLn(a); PrintLn(b);"),
            "two\r\n1\r\n");
}

class TTripleFunc : public TInternalFunction {
public:
  // Info gives access to the arguments of the current call by parameter name, and WriteResult sets
  // what the script receives.
  void Execute() override { Info->WriteResult(Info->ReadValue("x").ToInteger() * 3); }
};

class TAppendBangFunc : public TInternalFunction {
public:
  // This works on the caller's variable only because S is registered as "@S"; the class itself
  // says nothing about how the parameter is passed.
  void Execute() override { Info->WriteValue("S", Info->ReadValue("S").ToString() + "!"); }
};

TEST(Host, FunctionsRegisteredWithTheInternalUnit) {
  // The registry of the internal unit is shared by the whole process and outlives the engine. The
  // static initialiser makes sure that repeating the test in one process does not register the two
  // functions again.
  static const bool registered = [] {
    RegisterInternalFunction<TTripleFunc>("HostTestTriple", {"x", "Integer"}, "Integer");
    RegisterInternalFunction<TAppendBangFunc>("HostTestAppendBang", {"@S", "String"}, "");
    return true;
  }();
  ASSERT_TRUE(registered);
  TKivendaII engine;
  EXPECT_EQ(RunScript(engine, "var s: String = 'hi'; HostTestAppendBang(s); PrintLn(s + IntToStr(HostTestTriple(5)));"),
            "hi!15\r\n");
  // The standard libraries are there too, registered before.
  EXPECT_EQ(RunScript(engine, "PrintLn(IntToStr(Length('abc')));"), "3\r\n");
  const auto &functions = InternalUnit()->Functions;
  ASSERT_GE(functions.size(), 2u);
  // Registration appends to the list, so the two functions registered last are at its end. This
  // holds as long as nothing else registers between them and this check.
  EXPECT_EQ(functions[functions.size() - 2].FuncName, "HostTestTriple");
  EXPECT_EQ(functions.back().FuncParams, (std::vector<std::string>{"@S", "String"}));
}

TEST(Host, ConvertFuncParams) {
  struct TCase {
    std::vector<std::string> List;
    TParamList Expected;
  };
  // The edge cases: a bare "@" still marks a var parameter and leaves its name empty, and a name
  // at the end without a type is dropped, so three strings yield one parameter.
  const std::vector<TCase> cases = {
      {{}, {}},
      {{"a", "Integer"}, {{false, "a", "Integer"}}},
      {{"@S", "String", "n", "Float"}, {{true, "S", "String"}, {false, "n", "Float"}}},
      {{"@", "String"}, {{true, "", "String"}}},
      {{"a", "Integer", "b"}, {{false, "a", "Integer"}}},
  };
  for (const TCase &c : cases) {
    TParamList got = ConvertFuncParams(c.List);
    // The sizes must agree before the loop indexes both lists, so a mismatch ends the test here.
    ASSERT_EQ(got.size(), c.Expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].IsVarParam, c.Expected[i].IsVarParam);
      EXPECT_EQ(got[i].ParamName, c.Expected[i].ParamName);
      EXPECT_EQ(got[i].ParamType, c.Expected[i].ParamType);
    }
  }
}

// A registry of its own, under another unit name.
class TExtraUnit : public TInternalUnit {
public:
  std::string UnitName() override { return "Extra"; }
};

TEST(Host, AFailingRegistrationStopsEveryCompilation) {
  auto unit = std::make_shared<TExtraUnit>();
  int laterBuilt = 0;
  // Registrations store a callable with the signature table, name, parameters and type. This one
  // passes them on to CreateInternalFunction, which throws on an unknown type.
  auto plain = [](TSymbolTable *table, const std::string &name, const std::vector<std::string> &params,
                  const std::string &type) { CreateInternalFunction<TTripleFunc>(table, name, params, type); };
  // The entries are processed in order: Good succeeds, Bad fails on its result type, and Later
  // must then not be called, which the counter shows by staying 0.
  unit->Functions.push_back({plain, "Good", {"x", "Integer"}, "Integer"});
  unit->Functions.push_back({plain, "Bad", {"x", "Integer"}, "Nope"});
  unit->Functions.push_back({[&laterBuilt](TSymbolTable *, const std::string &, const std::vector<std::string> &,
                                           const std::string &) { ++laterBuilt; },
                             "Later", {}, ""});
  TKivendaII engine;
  engine.AddUnit(unit);
  std::unique_ptr<TProgram> prog = engine.Compile("PrintLn(1);");
  // The compilation reports the failure as an error of the program instead of letting the
  // exception reach the host. The text names the failing function, followed by the reason on a
  // line of its own.
  EXPECT_EQ(MessageLines(*prog->Msgs),
            (std::vector<std::string>{"Error: AddInternalFunctions failed on Bad\r\nType \"Nope\" unknown"}));
  EXPECT_EQ(laterBuilt, 0);
  prog->Execute();  // refuses
  EXPECT_EQ(prog->GetResult()->GetText(), "");

  // A parameter type that does not exist.
  unit->Functions = {{plain, "BadParam", {"x", "Nope"}, ""}};
  // The unit's list is read anew for each compilation, so replacing it is enough, and even an
  // empty script fails because the tables are built regardless of its text.
  prog = engine.Compile("");
  EXPECT_EQ(MessageLines(*prog->Msgs), (std::vector<std::string>{
                                 "Error: AddInternalFunctions failed on BadParam\r\n"
                                 "Type \"Nope\" not found for parameter \"x\" of function \"BadParam\""}));
}

TEST(Host, TwoRegistrationsOfOneNameTheLaterWins) {
  // Both entries have the same name and signature and differ only in the value they return, so the
  // printed word tells which one the script reached.
  auto unit = std::make_shared<TExtraUnit>();
  unit->Functions.push_back({[](TSymbolTable *t, const std::string &n, const std::vector<std::string> &p,
                                const std::string &r) {
                               RegisterHostFunction(t, n, p, r, [](TProgramInfo &info) { info.WriteResult("first"); });
                             },
                             "Which", {}, "String"});
  unit->Functions.push_back({[](TSymbolTable *t, const std::string &n, const std::vector<std::string> &p,
                                const std::string &r) {
                               RegisterHostFunction(t, n, p, r, [](TProgramInfo &info) { info.WriteResult("second"); });
                             },
                             "Which", {}, "String"});
  TKivendaII engine;
  engine.AddUnit(unit);
  EXPECT_EQ(RunScript(engine, "PrintLn(Which);"), "second\r\n");
}

// A host class: a counter whose state lives in a host object attached to the
// script object.
void AddCounterClass(TSymbolTable *table) {
  auto cls = std::make_unique<TClassSymbol>("THostCounter");
  // The lookup must find TObject, since its result is used unchecked; a unit table built on the
  // system table provides it.
  cls->DeriveFrom(static_cast<TClassSymbol *>(table->Lookup("TObject")));
  // The plain pointer is taken before the move, because the table owns the class from then on and
  // the registrations below still need to reach it.
  TClassSymbol *c = cls.get();
  table->Put(std::move(cls));
  // The constructor fills the external slot with an int that the script object then carries. A
  // shared_ptr<void> made by make_shared<int> still destroys its value as an int.
  RegisterHostMethod(c, table, mkConstructor, 0, "Create", {"start", "Integer"}, "",
                     [](TProgramInfo &info, std::shared_ptr<void> &external) {
                       external = std::make_shared<int>(info.ReadValue("start").ToInteger());
                     });
  RegisterHostMethod(c, table, mkProcedure, 0, "Inc", {}, "", [](TProgramInfo &, std::shared_ptr<void> &external) {
    // The pointer is used unchecked: a method may rely on the slot only because the constructor
    // has filled it. The count goes from 40 to 42 in the test.
    ++*static_cast<int *>(external.get());
  });
  RegisterHostMethod(c, table, mkFunction, 0, "Value", {}, "Integer",
                     [](TProgramInfo &info, std::shared_ptr<void> &external) {
                       info.WriteResult(*static_cast<int *>(external.get()));
                     });
  // A class function called on the class itself has neither a script object nor a host object, so
  // both pointers are null and the script prints False.
  RegisterHostMethod(c, table, mkClassFunction, 0, "HasObject", {}, "Boolean",
                     [](TProgramInfo &info, std::shared_ptr<void> &external) {
                       info.WriteResult(external != nullptr || info.ScriptObj != nullptr);
                     });
}

TEST(Host, HostMethodsAndHostObjects) {
  TKivendaII engine;
  auto unit = std::make_shared<THostUnit>();
  unit->Extras.push_back(AddCounterClass);
  engine.AddUnit(unit);
  EXPECT_EQ(RunScript(engine, "var c: THostCounter;\n"
                        "c := THostCounter.Create(40);\n"
                        "c.Inc; c.Inc;\n"
                        "PrintLn(c.Value);\n"
                        "PrintLn(THostCounter.HasObject);\n"
                        "c.Free;"),
            "42\r\nFalse\r\n");
}

TEST(Host, HostErrorsBecomeScriptExceptions) {
  TKivendaII engine;
  engine.AddUnit(std::make_shared<THostUnit>());
  EXPECT_EQ(RunScript(engine, "try Fail('bad input') except on e: Exception do PrintLn('caught ' + e.Message) end;"),
            "caught bad input\r\n");
  TScriptRun outcome = CompileAndRun(engine, "PrintLn('a');\nFail('uncaught');");
  // Text printed before the uncaught exception stays in the result, and the message gives the
  // position of the failing call in the script.
  EXPECT_EQ(outcome.Output, "a\r\n");
  EXPECT_EQ(outcome.Messages, (std::vector<std::string>{"Runtime Error: uncaught [line: 2, column: 1]"}));
}

TEST(Host, ProgramInfoReachesScriptData) {
  TKivendaII engine;
  auto unit = std::make_shared<THostUnit>();
  std::vector<std::string> seen;
  unit->Extras.push_back([&seen](TSymbolTable *table) {
    RegisterHostFunction(table, "Inspect", {}, "", [&seen](TProgramInfo &info) {
      // Inspect has no parameters of its own to read. This second info looks names up in the table
      // of the main program instead, which is how the host code reaches the script's globals.
      TProgramInfo script(info.Caller->Root->RootTable, info.Caller);
      seen.push_back(script.ReadValue("g").ToString());
      seen.push_back(script.Vars("r")->Member("Name")->Value().ToString());
      // The index is the script's own: the array runs from 1 to 3, so 2 means the element that was
      // set to 22 and not the third one.
      seen.push_back(script.Vars("a")->Element({2})->Value().ToString());
      // A script function can be called back while the script is itself waiting for a host
      // function; 7 comes back as 49.
      seen.push_back(script.Func("Square")->Call({Variant(7)})->Value().ToString());
      // The write goes to the live variable, so the PrintLn that follows Inspect prints 5 and not
      // the initial 1.
      script.WriteValue("g", 5);
    });
  });
  engine.AddUnit(unit);
  EXPECT_EQ(RunScript(engine, "type TRec = record Name: String; Age: Integer end;\n"
                        "var g: Integer = 1;\n"
                        "var r: TRec;\n"
                        "var a: array[1..3] of Integer;\n"
                        "function Square(x: Integer): Integer; begin Result := x * x end;\n"
                        "r.Name := 'Ada'; a[2] := 22;\n"
                        "Inspect;\n"
                        "PrintLn(g);"),
            "5\r\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "Ada", "22", "49"}));
}


TEST(Host, IncludeFiles) {
  TScratch dir;
  dir.File("lib.inc", "procedure FromFile; begin PrintLn('file') end;");
  dir.File("both.inc", "PrintLn('both from file');");
  TKivendaII engine;
  engine.Config().SetScriptPaths({dir.Dir.string()});
  std::vector<std::string> asked;
  // The event is asked first, for each include, and can supply the text itself. The list of names
  // shows that this also holds for files later found on the script paths.
  engine.SetOnInclude([&asked](const std::string &name, std::string &text) {
    asked.push_back(name);
    if (name == "event.inc") text = "PrintLn('event');";
    if (name == "self.inc") text = "{$I 'self.inc'}";
    // Anything else is left empty: the file is searched on the script paths.
  });
  EXPECT_EQ(RunScript(engine, "{$I 'event.inc'}\n{$INCLUDE 'lib.inc'}\nFromFile;\n{$I 'both.inc'}"),
            "event\r\nfile\r\nboth from file\r\n");
  EXPECT_EQ(asked, (std::vector<std::string>{"event.inc", "lib.inc", "both.inc"}));

  TScriptRun outcome = CompileAndRun(engine, "PrintLn(1);\n  {$I 'missing.inc'}");
  // The position is that of the quoted file name and not of the directive: the brace stands in
  // column 3 and the opening quote in column 7.
  EXPECT_EQ(outcome.Messages,
            (std::vector<std::string>{"Syntax Error: Couldn't find file \"missing.inc\" on input paths [line: 2, column: 7]"}));
  // An include that includes itself ends the compilation with a message
  // instead of recursing without end.
  outcome = CompileAndRun(engine, "{$I 'self.inc'}");
  ASSERT_FALSE(outcome.Messages.empty());
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix and leaves the rest of the message open.
  EXPECT_EQ(outcome.Messages[0].rfind("Syntax Error: ", 0), 0u) << outcome.Messages[0];
}

// Execute while the program runs, from a host function of the run or from
// another thread, is refused with a message; the run goes on with its output
// and result as they were.
TEST(Host, ExecuteDuringTheRunIsRefused) {
  TKivendaII engine;
  auto unit = std::make_shared<THostUnit>();
  unit->Extras.push_back([](TSymbolTable *table) {
    RegisterHostFunction(table, "RunAgain", {}, "", [](TProgramInfo &info) { info.Caller->Root->Execute(); });
    RegisterHostFunction(table, "RunAgainElsewhere", {}, "", [](TProgramInfo &info) {
      // The join keeps the host function, and with it the run, busy until the other Execute has
      // returned. That call therefore has to refuse at once; if it waited for the run to end, the
      // two threads would block each other.
      std::thread other([prog = info.Caller->Root] { prog->Execute(); });
      other.join();
    });
  });
  engine.AddUnit(unit);
  std::unique_ptr<TProgram> prog = engine.Compile("PrintLn('before'); RunAgain; PrintLn('between'); RunAgainElsewhere; PrintLn('after');");
  ASSERT_EQ(MessageLines(*prog->Msgs), std::vector<std::string>{});
  prog->Execute();
  EXPECT_EQ(prog->GetResult()->GetText(), "before\r\nbetween\r\nafter\r\n");
  // One message comes from the nested call and one from the other thread. They are added to the
  // program's messages while it runs, yet the statements after each call are still carried out.
  EXPECT_EQ(MessageLines(*prog->Msgs),
            (std::vector<std::string>{"Error: Script is already running!", "Error: Script is already running!"}));
  EXPECT_FALSE(prog->IsRunning);
  // The program runs again afterwards.
  prog->Execute();
  EXPECT_EQ(prog->GetResult()->GetText(), "before\r\nbetween\r\nafter\r\n");
}

// A message from an include file names the file read, where the search
// found it (not beside the current directory): absolute, normalised, its
// letter case kept.
TEST(Host, MessagesNameTheIncludeFileRead) {
  TScratch dir;
  dir.File("Lib/Util.inc", "PrintLn(1);\nPrintLn(Nowhere);");
  TKivendaII engine;
  // The detour through ".." shows that the name in the message is normalised and not just the
  // search path with the file name appended.
  engine.Config().SetScriptPaths({(dir.Dir / "Lib" / ".." / "Lib").string()});
  const TScriptRun outcome = CompileAndRun(engine, "{$I 'Util.inc'}");
  const std::string file = (dir.Dir / "Lib" / "Util.inc").string();
  EXPECT_EQ(outcome.Messages, std::vector<std::string>{"Syntax Error: Unknown name \"Nowhere\" [line: 2, column: 9, file: " +
                                                       file + "]"});
}

// Confined includes come only from inside the script paths: no absolute
// names, no way out with "..", nothing relative to the current directory,
// and no file past the size bound.
TEST(Host, ConfinedIncludes) {
  TScratch dir;
  fs::create_directories(dir.Dir / "scripts" / "sub");
  dir.File("outside.inc", "PrintLn('outside');");
  dir.File("scripts/sub/inner.inc", "PrintLn('inner');");
  // With the call around its 200 letters this file has 212 bytes, above the limit of 100 set
  // below, while inner.inc has only 17.
  dir.File("scripts/big.inc", "PrintLn('" + std::string(200, 'b') + "');");
  TKivendaII engine;
  TConfiguration &config = engine.Config();
  config.SetScriptPaths({(dir.Dir / "scripts").string()});
  config.ConfineIncludes = true;
  config.MaxIncludeSize = 100;
  EXPECT_EQ(RunScript(engine, "{$I 'sub/inner.inc'}"), "inner\r\n");
  // A ".." is accepted as long as the path it leads to is still inside the script paths; what
  // counts is the resulting place, not the spelling.
  EXPECT_EQ(RunScript(engine, "{$I 'sub/../sub/inner.inc'}"), "inner\r\n");
  // The absolute name belongs to a file that exists, so its refusal cannot come from a failed
  // search.
  const std::string outsideAbsolute = (dir.Dir / "outside.inc").string();
  struct {
    std::string Name, Message;
  } refused[] = {
      {"../outside.inc", "Include file \"../outside.inc\" is not inside the script paths"},
      {"sub/../../outside.inc", "Include file \"sub/../../outside.inc\" is not inside the script paths"},
      {outsideAbsolute, "Include file \"" + outsideAbsolute + "\" is not inside the script paths"},
      {"big.inc", "Include file \"big.inc\" is larger than 100 bytes"},
  };
  for (const auto &c : refused) {
    TScriptRun outcome = CompileAndRun(engine, "{$I '" + c.Name + "'}");
    ASSERT_EQ(outcome.Messages.size(), 1u) << c.Name;
    EXPECT_EQ(outcome.Messages[0], "Syntax Error: " + c.Message + " [line: 1, column: 5]");
  }
  // Without confinement the same names are found.
  config.ConfineIncludes = false;
  // Zero stands for no size limit: the 19 bytes of outside.inc are read under it.
  config.MaxIncludeSize = 0;
  EXPECT_EQ(RunScript(engine, "{$I '../outside.inc'}"), "outside\r\n");
}

// A run whose time ran out while host code held it (no statement step came
// afterwards) does not end as a success; time-outs may be given in
// milliseconds.
TEST(Host, ARunPastItsDeadlineIsNoSuccess) {
  TKivendaII engine;
  auto unit = std::make_shared<THostUnit>();
  unit->Extras.push_back([](TSymbolTable *table) {
    RegisterHostFunction(table, "Nap", {"ms", "Integer"}, "", [](TProgramInfo &info) {
      std::this_thread::sleep_for(std::chrono::milliseconds(info.ReadValue("ms").ToInteger()));
    });
  });
  engine.AddUnit(unit);
  engine.Config().TimeoutMs = 100;
  // Nap is the last statement and takes ten times the allowed 100 ms. A check made only between
  // statements would miss the deadline, so it has to be tested once more when the run ends.
  std::unique_ptr<TProgram> prog = engine.Compile("PrintLn('start');\nNap(1000);");
  ASSERT_EQ(prog->Msgs->MsgCount(), 0);
  prog->Execute();
  // Being stopped does not discard the output: the line printed before the deadline is still in
  // the result.
  EXPECT_EQ(prog->GetResult()->GetText(), "start\r\n");
  EXPECT_EQ(MessageLines(*prog->Msgs), (std::vector<std::string>{"Error: Script was stopped."}));
  // The same run within its time is a success.
  prog = engine.Compile("PrintLn('start');\nNap(0);");
  prog->Execute();
  EXPECT_TRUE(MessageLines(*prog->Msgs).empty());
}

TEST(Host, CompileNeverThrows) {
  TKivendaII engine;
  const std::vector<std::string> scripts = {
      "type TA = class;",      // a class that is never completed
      "PrintLn('unterminated",
      "begin begin begin",
  };
  for (const std::string &script : scripts) {
    SCOPED_TRACE(script);
    std::unique_ptr<TProgram> prog;
    ASSERT_NO_THROW(prog = engine.Compile(script)) << script;
    // The errors are left in the messages of the returned program. Either kind will do, since the
    // scripts fail at different stages.
    EXPECT_TRUE(prog->Msgs->HasErrors() || prog->Msgs->HasSyntaxErrors()) << script;
    ASSERT_NO_THROW(prog->Execute());
    // Execute on a program with errors runs nothing, but its result must still exist and be empty,
    // so a host can read it without checking first.
    EXPECT_EQ(prog->GetResult()->GetText(), "");
  }
}

TEST(Host, ConfigurationSettings) {
  TKivendaII engine;
  TKivendaII other;
  other.Config().Timeout = 7;
  other.Config().MaxDataSize = 1 << 20;
  other.Config().CompilerOptions.Include(TCompilerOption::coOptimize);
  // Each path is stored with a slash at its end: "a" gains one and "b/" keeps the one it has, as
  // the comparison below shows.
  other.Config().SetScriptPaths({"a", "b/"});
  engine.SetConfig(other.Config());
  EXPECT_EQ(engine.Config().Timeout, 7);
  EXPECT_EQ(engine.Config().MaxDataSize, 1 << 20);
  EXPECT_TRUE(engine.Config().CompilerOptions.Contains(TCompilerOption::coOptimize));
  EXPECT_EQ(engine.Config().GetScriptPaths(), (std::vector<std::string>{"a/", "b/"}));
  // Units, adapter and include event stay the component's own.
  EXPECT_EQ(UnitNames(engine), (std::vector<std::string>{"Internal", "StdOut"}));
  std::unique_ptr<TProgram> prog = engine.Compile("PrintLn(1);");
  // The program takes its time-out from the configuration of the component that compiled it, so
  // the copied setting reaches the runs.
  EXPECT_EQ(prog->Timeout, 7);
}

}  // namespace
