// By-name access to script data as an embedder uses it: a host function,
// called from the script, looks at the running program through TProgramInfo
// and IInfo, reads and writes variables, records, arrays and objects, and
// calls script functions and methods.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv2Comp.h"
#include "kiv2ExprsNode.h"
#include "program_runs.h"

namespace {

// The what() of whatever `f` throws, or "no error".
std::string ErrorOf(const std::function<void()> &f) {
  // Failures become text, so one inspection can collect many of them in a row without the first
  // one ending it. Exceptions not derived from std::exception pass through to the caller.
  try {
    f();
  } catch (const std::exception &e) {
    return e.what();
  }
  return "no error";
}

// A unit with the host function Probe, which runs the test's inspection on a
// TProgramInfo of the calling program's script scope, and a few host
// functions, classes and an external variable the tests use.
class TProbeUnit : public Tkiv2AbstractUnit {
public:
  TProbeUnit() { UnitName_ = "ProbeUnit"; }

  // The host functions registered here capture `this`, so the unit has to outlive the programs
  // that call them; the fixture holds it through a shared pointer. Symbols are entered in
  // dependency order: TExtRec goes into the table before ReadExt and WriteExt, whose signatures
  // name it as text.
  std::unique_ptr<TSymbolTable> DoBuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) override {
    auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
    TSymbolTable *t = table.get();
    RegisterHostFunction(t, "Probe", {}, "", [this](TProgramInfo &info) {
      ++ProbeCalls;
      // Built on the caller's own table, not the root table, so that a probe called inside a
      // procedure also sees that procedure's locals. `info` in contrast describes the call of
      // Probe itself; both are handed to the inspection.
      TProgramInfo script(info.Caller->Table, info.Caller);
      if (OnProbe) OnProbe(script, info);
    });

    // The host class THostBox: its receiver and fields seen from a host
    // method, and a host object attached by its constructor.
    auto cls = std::make_unique<TClassSymbol>("THostBox");
    // The lookup starts in the new table, which holds no TObject of its own, and goes on to the
    // system table given as its parent.
    cls->DeriveFrom(static_cast<TClassSymbol *>(t->Lookup("TObject")));
    // The table now owns the class symbol. `cls` is empty from here on, so later registrations use
    // the raw pointer that Put returns.
    TClassSymbol *box = t->Put(std::move(cls));
    auto field = std::make_unique<TFieldSymbol>("Content", t->Lookup("String"));
    box->AppendField(std::move(field));
    RegisterHostMethod(box, t, mkConstructor, 0, "Create", {}, "",
                       [](TProgramInfo &, std::shared_ptr<void> &external) {
                         // A host object handed over through GetConstructor is already in
                         // `external` and must be kept; a plain THostBox.Create in the script
                         // arrives with it empty. The two texts "from host" and "made by Create"
                         // tell the tests which way was taken.
                         if (!external) external = std::make_shared<std::string>("made by Create");
                       });
    RegisterHostMethod(box, t, mkFunction, 0, "Describe", {}, "String",
                       [](TProgramInfo &info, std::shared_ptr<void> &external) {
                         IInfoPtr self = info.Vars("Self");
                         // The receiver is reachable by two routes, the Self accessor and
                         // info.ScriptObj, and "self" in the text proves that they agree. The
                         // field is then read by its bare name, as script code inside the method
                         // could do. For Content 'box' the result is "self box / made by Create".
                         std::string text = self->Obj() == info.ScriptObj ? "self " : "other ";
                         text += info.ReadValue("Content").ToString();
                         if (external) text += " / " + *static_cast<std::string *>(external.get());
                         info.WriteResult(text);
                       });
    RegisterHostMethod(box, t, mkClassFunction, 0, "Label", {}, "String",
                       [](TProgramInfo &info, std::shared_ptr<void> &) {
                         // A class function called through the class name has no receiver object,
                         // but the Self accessor still exists, so asking it for Obj gives null and
                         // the text "no object".
                         info.WriteResult(info.Vars("Self")->Obj() ? "object" : "no object");
                       });

    // The external variable Ext (a record of two Integers) lives in Store.
    auto rec = std::make_unique<TRecordSymbol>("TExtRec");
    TSymbol *integer = t->Lookup("Integer");
    // The order of appending fixes the layout: Lo is cell 0 and Hi is cell 1, matching the two
    // values in Store.
    rec->AppendMember(std::make_unique<TMemberSymbol>("Lo", integer));
    rec->AppendMember(std::make_unique<TMemberSymbol>("Hi", integer));
    TRecordSymbol *recType = t->Put(std::move(rec));
    // Serves reads of Ext. Result is a record, so it is filled as a whole with SetData, which
    // wants as many cells as the type has; Store must therefore keep exactly two.
    TFuncSymbol *reader = RegisterHostFunction(t, "ReadExt", {}, "TExtRec", [this](TProgramInfo &info) {
      info.Vars("Result")->SetData(Store);
    });
    // Serves writes to Ext. The parameter carries the complete record, so Store is replaced as a
    // whole and there is no path here for changing one member.
    TFuncSymbol *writer = RegisterHostFunction(t, "WriteExt", {"v", "TExtRec"}, "", [this](TProgramInfo &info) {
      Store = info.Vars("v")->GetData();
      ++Writes;
    });
    auto ext = std::make_unique<TExternalVarSymbol>("Ext", recType);
    // These two functions are what connects the variable to Store. The table keeps the function
    // symbols; the variable just points to them.
    ext->ReadFunc = reader;
    ext->WriteFunc = writer;
    t->Put(std::move(ext));
    return table;
  }

  // Set by a test before it runs its script. `script` sees the scope Probe was called from, `own`
  // sees Probe's own scope. It is looked up at each call, so it can be set after the unit was
  // added to the engine.
  std::function<void(TProgramInfo &script, TProgramInfo &own)> OnProbe;
  // Counted before the inspection starts, so a call is recorded even if the inspection throws.
  int ProbeCalls = 0;
  TData Store{Variant(1), Variant(2)};
  // Calls of WriteExt, by which a test can tell that a write went through the host function.
  int Writes = 0;
};

// Each test sets OnProbe, runs a script that calls Probe, and compares what the inspection
// gathered only after the run. Google Test makes a new fixture per test, so the counters and Store
// start afresh.
class InfoTest : public ::testing::Test {
protected:
  InfoTest() : Unit(std::make_shared<TProbeUnit>()) { Engine.AddUnit(Unit); }

  // Compiles and runs the script; the printed text. Any message fails the
  // test.
  std::string Run(const std::string &script) {
    const TScriptRun run = CompileAndRun(Engine, script);
    EXPECT_TRUE(run.Messages.empty()) << ::testing::PrintToString(run.Messages);
    // The checks inside an inspection prove nothing if the inspection is skipped. This makes a
    // script that forgets to call Probe fail instead of passing with unmade checks.
    EXPECT_GE(Unit->ProbeCalls, 1) << "the script never called Probe";
    return run.Output;
  }

  TKivendaII Engine;
  std::shared_ptr<TProbeUnit> Unit;
};

// row[2] and grid[0, 1] are left unassigned on purpose of the last line: it prints after Probe, so
// it shows what the host wrote. The other assigned cells are there to be read by the host.
const char *DataScript =
    "type TRec = record Name: String; Age: Integer end;\n"
    "type TRow = array [1..3] of Integer;\n"
    "type TGrid = array [0..1, 0..2] of Integer;\n"
    "type TNum = Integer;\n"
    "const Answer = 42;\n"
    "var g: Integer;\n"
    "var r: TRec;\n"
    "var row: TRow;\n"
    "var grid: TGrid;\n"
    "function Add(a, b: Integer): Integer; begin Result := a + b end;\n"
    "g := 7; r.Name := 'Ada'; r.Age := 36; row[1] := 10; row[3] := 30; grid[1, 2] := 12;\n"
    "Probe;\n"
    "PrintLn(IntToStr(g) + ' ' + r.Name + ' ' + IntToStr(row[2]) + ' ' + IntToStr(grid[0, 1]));\n";

// Reading is checked through `seen`, writing through the script's own output after Probe returns,
// so a write that reached just a copy would be noticed.
TEST_F(InfoTest, ReadsAndWritesVariablesRecordsAndArrays) {
  std::vector<std::string> seen;
  Unit->OnProbe = [&](TProgramInfo &script, TProgramInfo &) {
    seen.push_back(script.ReadValue("g").ToString());
    seen.push_back(script.ReadValue("Answer").ToString());
    IInfoPtr r = script.Vars("r");
    seen.push_back(r->Member("Name")->Value().ToString());
    // A record's data is a flat list of cells in member order, here Name in cell 0 and Age in cell
    // 1.
    TData cells = r->GetData();
    seen.push_back(std::to_string(cells.size()) + " " + cells[0].ToString() + " " + cells[1].ToString());
    IInfoPtr row = script.Vars("row");
    // Indexes are those of the script, not offsets: for array [1..3], index 1 is the first
    // element, which holds 10.
    seen.push_back(row->Element({1})->Value().ToString());
    seen.push_back(row->Element({3})->Value().ToString());
    // One index of two gives the row of a two-dimensional array.
    TData line = script.Vars("grid")->Element({1})->GetData();
    seen.push_back(std::to_string(line.size()) + " " + line[2].ToString());
    seen.push_back(script.Vars("grid")->Element({1, 2})->Value().ToString());

    script.WriteValue("g", 8);
    r->Member("Name")->SetValue("Grace");
    row->Element({2})->SetValue(20);
    // A row is written with one cell for each of its three columns. The middle value 5 lands in
    // grid[0, 1], the last number the script prints.
    script.Vars("grid")->Element({0})->SetData({Variant(0), Variant(5), Variant(0)});
  };
  EXPECT_EQ(Run(DataScript), "8 Grace 20 5\r\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"7", "42", "Ada", "2 Ada 36", "10", "30", "3 12", "12"}));
}

// The expected texts are compared by position, so a request added here needs its message at the
// same place in the list below.
TEST_F(InfoTest, ReportsWrongRequests) {
  std::vector<std::string> errors;
  Unit->OnProbe = [&](TProgramInfo &script, TProgramInfo &) {
    errors.push_back(ErrorOf([&] { script.ReadValue("nope"); }));
    errors.push_back(ErrorOf([&] { script.Vars("Add"); }));
    errors.push_back(ErrorOf([&] { script.Func("g"); }));
    errors.push_back(ErrorOf([&] { script.Func("nope"); }));
    // A record of two members takes two cells, so it has no single value; GetData and SetData are
    // the way to it. The write a little further down is refused for the same reason.
    errors.push_back(ErrorOf([&] { script.Vars("r")->Value(); }));
    errors.push_back(ErrorOf([&] { script.Vars("g")->SetData({Variant(1), Variant(2)}); }));
    errors.push_back(ErrorOf([&] { script.Vars("r")->SetValue(1); }));
    errors.push_back(ErrorOf([&] { script.Vars("r")->Member("Nick"); }));
    errors.push_back(ErrorOf([&] { script.Vars("row")->Element({0}); }));
    // Both ends of 1..3 are tried. In the message "Index 0" is the position of the index in the
    // list, while the number passed follows as "value: 4".
    errors.push_back(ErrorOf([&] { script.Vars("row")->Element({4}); }));
    // The first index already leads to an Integer, so the second one has no array left to apply
    // to.
    errors.push_back(ErrorOf([&] { script.Vars("row")->Element({1, 1}); }));
    errors.push_back(ErrorOf([&] { script.Vars("g")->Element({1}); }));
    errors.push_back(ErrorOf([&] { script.Vars("g")->Member("x"); }));
    // The accessor stands for the function itself; a value exists on the accessor that Call
    // returns.
    errors.push_back(ErrorOf([&] { script.Func("Add")->Value(); }));
    errors.push_back(ErrorOf([&] { script.Func("Add")->Call({Variant(1), Variant(2), Variant(3)}); }));
    errors.push_back(ErrorOf([&] { script.Func("Add")->Parameter("c"); }));
    errors.push_back(ErrorOf([&] { script.Vars("g")->Call(); }));
  };
  // The output does not matter here, but Run also checks that the program has no messages: errors
  // caught inside the inspection must leave no trace in the run.
  Run(DataScript);
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "Variable \"nope\" not found",
                        ".Vars[] can't handle this symbol: \"Add(Integer, Integer): Integer\". Use .Func[] or "
                        ".Method[] instead",
                        ".Func[] can't handle this symbol: \"g: Integer\". Use .Vars[] instead",
                        "Function/Method \"nope\" not found",
                        "To read a value of complex type \"record String, Integer end\" use .Data!",
                        "Input data of invalid size: 2 instead of 1",
                        "To write values of type \"record String, Integer end\" use .Data!",
                        "No member \"Nick\" found in record \"record String, Integer end\"",
                        "Index 0 out of bounds (value: 0 range: 1..3)",
                        "Index 0 out of bounds (value: 4 range: 1..3)",
                        "\"Integer\" is not an array!",
                        "Operation \"IInfo.Element\" not possible on a symbol of type \"Integer\"!",
                        "Operation \"IInfo.Member\" not possible on a symbol of type \"Integer\"!",
                        "Operation \"IInfo.Value\" not possible on a symbol of type \"Add(Integer, Integer): "
                        "Integer\"!",
                        "Invalid number of parameters (3 instead of 2) to call function Add(Integer, Integer): "
                        "Integer",
                        "No parameter \"c\" found in function \"Add(Integer, Integer): Integer\"",
                        "Operation \"IInfo.Call\" not possible on a symbol of type \"Integer\"!",
                    }));
}

TEST_F(InfoTest, TypeNames) {
  std::vector<std::string> seen;
  Unit->OnProbe = [&](TProgramInfo &script, TProgramInfo &) {
    // A type other than a class (or an alias of one) gives no accessor.
    seen.push_back(script.Vars("TRec") ? "accessor" : "none");
    // TNum is an alias of Integer, not of a class, and so is treated like Integer itself.
    seen.push_back(script.Vars("TNum") ? "accessor" : "none");
    seen.push_back(script.Vars("Integer") ? "accessor" : "none");
    // A class name gives an accessor to no object, for its methods.
    IInfoPtr cls = script.Vars("TObject");
    seen.push_back(cls && !cls->Obj() ? "class" : "?");
  };
  Run(DataScript);
  EXPECT_EQ(seen, (std::vector<std::string>{"none", "none", "none", "class"}));
}

// Probe is reached twice, first from the main program and then from InProc. Each inspection calls
// Note once with 'n', and InProc adds 'p5' after its probe, which gives the printed "nnp5".
const char *CallScript =
    "type TPair = record a, b: Integer end;\n"
    "var g: Integer = 3;\n"
    "var log: String;\n"
    "function Add(a, b: Integer): Integer; begin Result := a + b end;\n"
    "function Scaled(x: Integer): Integer; begin Result := x * g end;\n"
    "procedure Note(s: String); begin log := log + s end;\n"
    "procedure Bump(var x: Integer; var p: TPair; step: Integer);\n"
    "begin x := x + step; p.a := p.a + step; p.b := x end;\n"
    "function MakePair(a: Integer): TPair; begin Result.a := a; Result.b := a * 2 end;\n"
    "function Half(f: Float): Float; begin Result := f / 2 end;\n"
    "function Fail(s: String): Integer; begin raise Exception.Create(s) end;\n"
    "procedure InProc; var local: Integer; begin local := 5; Probe; Note('p' + IntToStr(local)) end;\n"
    "Probe;\n"
    "InProc;\n"
    "PrintLn(log);\n";

TEST_F(InfoTest, CallsScriptFunctions) {
  std::vector<std::string> seen;
  Unit->OnProbe = [&](TProgramInfo &script, TProgramInfo &) {
    TStack &stack = *script.Caller->Stack;
    // Taken before any host call, to be compared with the stack pointer once they are all done,
    // including those that failed.
    const std::int32_t top = stack.StackPointer;
    seen.push_back(script.Func("Add")->Call({Variant(2), Variant(3)})->Value().ToString());
    // A script function reading a global, called from the main program and
    // from inside a procedure.
    seen.push_back(script.Func("Scaled")->Call({Variant(5)})->Value().ToString());
    seen.push_back(script.ReadValue("g").ToString());
    // A procedure has no result, so Call returns a null pointer; chaining ->Value() onto it would
    // dereference null.
    EXPECT_EQ(script.Func("Note")->Call({Variant("n")}), nullptr);

    // Parameters set through Parameter; var parameters show the new values.
    IInfoPtr bump = script.Func("Bump");
    // The record p cannot be passed as one Variant in the argument list, so parameters are set by
    // name and Call is used without arguments.
    bump->Parameter("x")->SetValue(10);
    bump->Parameter("p")->SetData({Variant(1), Variant(0)});
    bump->Parameter("step")->SetValue(5);
    bump->Call();
    // The accessor keeps its parameters between calls, so the second call goes on from the first.
    // With step 5, x goes 10, 15, 20 and p.a goes 1, 6, 11, while p.b takes the new x: "20 11 20".
    bump->Call();
    TData p = bump->Parameter("p")->GetData();
    seen.push_back(bump->Parameter("x")->Value().ToString() + " " + p[0].ToString() + " " + p[1].ToString());

    IInfoPtr pair = script.Func("MakePair")->Call({Variant(4)});
    seen.push_back(pair->Member("b")->Value().ToString());
    seen.push_back(script.Func("Half")->Call({Variant(3)})->Value().ToString());
    // The count is right, but the second argument stands for a record. The message names p, not x,
    // so the plain Integer before it was accepted.
    seen.push_back(ErrorOf([&] { script.Func("Bump")->Call({Variant(1), Variant(2), Variant(3)}); }));

    // A script exception leaves Call as an EScriptException.
    try {
      script.Func("Fail")->Call({Variant("bad")});
      seen.push_back("no exception");
    } catch (const EScriptException &e) {
      // The exception carries just the id of the script's exception object; the object itself, and
      // with it the class name, is found through the program.
      TScriptObj *raised = script.Caller->FindObject(e.ObjectID);
      seen.push_back(std::string(e.what()) + " " + (raised ? raised->ClassSym->Name : "?"));
    }
    // Host calls leave the data stack as they found it.
    EXPECT_EQ(stack.StackPointer, top);
  };
  // Probe runs in the main program and inside a procedure, with the same
  // outcome.
  EXPECT_EQ(Run(CallScript), "nnp5\r\n");
  const std::vector<std::string> expected{
      "5", "15", "3", "20 11 20", "8", "1.5",
      "Use 'Parameter' property to set paramter \"p: record Integer, Integer end\" of Function "
      "\"Bump(Integer, record Integer, Integer end, Integer)\"",
      "User defined exception! Exception: bad Exception"};
  // Both probes must give the same list. This holds because nothing called by the inspection
  // changes g; Note changes `log`, which is not part of `seen`.
  std::vector<std::string> twice = expected;
  twice.insert(twice.end(), expected.begin(), expected.end());
  EXPECT_EQ(seen, twice);
}

TEST_F(InfoTest, ReachesEveryLevelOfTheCaller) {
  std::vector<std::string> seen;
  Unit->OnProbe = [&](TProgramInfo &script, TProgramInfo &) {
    // One name per kind of place: a global, a local and a parameter of the enclosing procedure, a
    // local of the calling procedure, and a var parameter.
    seen.push_back(script.ReadValue("g").ToString() + " " + script.ReadValue("outerLocal").ToString() + " " +
                   script.ReadValue("n").ToString() + " " + script.ReadValue("innerLocal").ToString() + " " +
                   script.ReadValue("v").ToString());
    script.WriteValue("outerLocal", 100);
    // v is a var parameter bound to the global s, so this write has to reach s; the script prints
    // s after Outer has returned.
    script.WriteValue("v", "changed");
  };
  EXPECT_EQ(Run("var g: Integer = 1;\n"
                "var s: String = 'orig';\n"
                "procedure Outer(n: Integer; var v: String);\n"
                "var outerLocal: Integer;\n"
                "begin\n"
                "  procedure Inner;\n"
                "  var innerLocal: Integer;\n"
                "  begin\n"
                "    innerLocal := 4;\n"
                "    Probe;\n"
                "  end;\n"
                "  outerLocal := 2;\n"
                "  Inner;\n"
                "  PrintLn(outerLocal);\n"
                "end;\n"
                "Outer(3, s);\n"
                "PrintLn(s);\n"),
            "100\r\nchanged\r\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"1 2 3 4 orig"}));
}

// s is declared as TShape but holds a TSquare, which separates lookup by declared class from
// dispatch by run-time class. `none` stays nil, and `made` is filled by the inspection before the
// script prints made.Name.
const char *ObjectScript =
    "type TShape = class\n"
    "  Name: String;\n"
    "  Size: Integer;\n"
    "  constructor Create(n: String); virtual;\n"
    "  function Area: Integer; virtual;\n"
    "  function GetDouble: Integer;\n"
    "  procedure SetDouble(v: Integer);\n"
    "  class function Kind: String; virtual;\n"
    "  property Double: Integer read GetDouble write SetDouble;\n"
    "  property Title: String read Name write Name;\n"
    "end;\n"
    "type TSquare = class(TShape)\n"
    "  Side: Integer;\n"
    "  function Area: Integer; override;\n"
    "  class function Kind: String; override;\n"
    "end;\n"
    "type TShapeClass = class of TShape;\n"
    "constructor TShape.Create(n: String); begin Name := n end;\n"
    "function TShape.Area: Integer; begin Result := 0 end;\n"
    "function TShape.GetDouble: Integer; begin Result := Size * 2 end;\n"
    "procedure TShape.SetDouble(v: Integer); begin Size := v div 2 end;\n"
    "class function TShape.Kind: String; begin Result := 'shape' end;\n"
    "function TSquare.Area: Integer; begin Result := Side * Side end;\n"
    "class function TSquare.Kind: String; begin Result := 'square' end;\n"
    "var s, none: TShape;\n"
    "var c: TShapeClass;\n"
    "var made: TShape;\n"
    "s := TSquare.Create('sq');\n"
    "TSquare(s).Side := 3;\n"
    "s.Size := 4;\n"
    "c := TSquare;\n"
    "Probe;\n"
    "PrintLn(s.Name + ' ' + IntToStr(s.Size) + ' ' + made.Name);\n"
    "PrintLn(made is TSquare);\n";

TEST_F(InfoTest, ObjectsClassesAndProperties) {
  std::vector<std::string> seen;
  Unit->OnProbe = [&](TProgramInfo &script, TProgramInfo &) {
    IInfoPtr s = script.Vars("s");
    // A failing ASSERT returns from the lambda alone; the script and the comparisons after it
    // still run.
    ASSERT_NE(s->Obj(), nullptr);
    seen.push_back(s->Obj()->ClassSym->Name);
    seen.push_back(s->Member("Name")->Value().ToString());
    // Members are looked up in the variable's class only.
    seen.push_back(ErrorOf([&] { s->Member("Side"); }));
    // Methods are found in ancestors too and dispatch by run-time class.
    seen.push_back(s->Method("Area")->Call()->Value().ToString());
    // Kind is a virtual class function, yet it can be called through an object; the object's class
    // decides, giving 'square'.
    seen.push_back(s->Method("Kind")->Call()->Value().ToString());
    seen.push_back(ErrorOf([&] { s->Method("Missing"); }));
    // Properties read and write through their methods and fields.
    seen.push_back(s->Member("Double")->Value().ToString());
    // Runs SetDouble, which stores 10 div 2 = 5 in Size; the script later prints that 5. The read
    // before it gave 8 from the Size of 4.
    s->Member("Double")->SetValue(10);
    s->Member("Title")->SetValue("renamed");
    seen.push_back(s->Member("Title")->Value().ToString());
    // A nil reference: no object, no members.
    IInfoPtr none = script.Vars("none");
    // A nil variable still gives an accessor, so callers have to test Obj before asking for
    // members.
    seen.push_back(none->Obj() ? "object" : "no object");
    seen.push_back(ErrorOf([&] { none->Member("Name"); }));
    // A class reference calls through the class it holds.
    seen.push_back(script.Vars("c")->Method("Kind")->Call()->Value().ToString());
    // A constructor through a class reference makes a new object.
    IInfoPtr made = script.Vars("c")->Method("Create")->Call({Variant("new")});
    // Hands the reference to the script, which then finds the name 'new' and confirms the class.
    // Create is declared in TShape, but c holds TSquare, so the object is a TSquare.
    script.Vars("made")->SetValue(made->Value());
    seen.push_back(made->Obj() ? made->Obj()->ClassSym->Name : "none");
  };
  EXPECT_EQ(Run(ObjectScript), "renamed 5 new\r\nTrue\r\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"TSquare", "sq", "\"Side\" isn't a member of class \"TShape\"", "9",
                                            "square", "Method \"Missing\" not found in class \"TShape\"", "8",
                                            "renamed", "no object", "Invalid object reference", "square",
                                            "TSquare"}));
}

TEST_F(InfoTest, HostMethodsSeeTheirReceiver) {
  std::vector<std::string> seen;
  Unit->OnProbe = [&](TProgramInfo &script, TProgramInfo &) {
    IInfoPtr b = script.Vars("b");
    seen.push_back(b->Method("Describe")->Call()->Value().ToString());
    // A constructor through the class with a host object handed over.
    IInfoPtr made = script.Vars("THostBox")
                        ->GetConstructor("Create", std::make_shared<std::string>("from host"))
                        ->Call();
    // The constructor leaves Content alone, so it is set through the accessor; Describe then shows
    // "made" together with the host object handed over.
    made->Member("Content")->SetValue("made");
    seen.push_back(made->Method("Describe")->Call()->Value().ToString());
    seen.push_back(script.Vars("THostBox")->Method("Label")->Call()->Value().ToString());
    // A host error in a called method reaches the host as a script exception
    // of class EOrlo.
    seen.push_back(ErrorOf([&] { script.Vars("THostBox")->Method("Describe")->Call(); }));
  };
  EXPECT_EQ(Run("var b: THostBox;\n"
                "b := THostBox.Create;\n"
                "b.Content := 'box';\n"
                "Probe;\n"
                "PrintLn(b.Describe + ' | ' + THostBox.Label);\n"),
            "self box / made by Create | no object\r\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"self box / made by Create", "self made / from host", "no object",
                                            "Classmethod or constructor expected"}));
}

TEST_F(InfoTest, ExternalVariables) {
  std::vector<std::string> seen;
  Unit->OnProbe = [&](TProgramInfo &script, TProgramInfo &) {
    IInfoPtr ext = script.Vars("Ext");
    // Reading goes through ReadExt, which copies Store, so the cells are its starting values 1 and
    // 2.
    TData cells = ext->GetData();
    seen.push_back(cells[0].ToString() + " " + cells[1].ToString());
    seen.push_back(ext->Member("Hi")->Value().ToString());
    ext->SetData({Variant(5), Variant(6)});
    // Writing both members at once costs a single WriteExt call.
    seen.push_back(std::to_string(Unit->Writes));
    // A member is not the whole variable: writing its data is refused after
    // the cells were copied.
    try {
      // The refusal comes before WriteExt gets involved, so Store keeps 5 and 6. The script's sum
      // of 11 afterwards confirms it; a stored 9 would have changed it.
      ext->Member("Lo")->SetData({Variant(9)});
      seen.push_back("no error");
    } catch (const EScriptError &e) {
      seen.push_back(e.what());
    }
  };
  EXPECT_EQ(Run("var r: TExtRec;\n"
                "Probe;\n"
                "r := Ext;\n"
                "PrintLn(r.Lo + r.Hi);\n"),
            "11\r\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"1 2", "2", "1",
                                            "Use the .Data property of the type \"Ext: record Integer, Integer end\" "
                                            "instead of \"Integer\""}));
}

TEST_F(InfoTest, HostFunctionParametersAndResult) {
  // The host function's own info: parameters, Result and the unit's names.
  std::vector<std::string> seen;
  Unit->OnProbe = [&](TProgramInfo &, TProgramInfo &own) {
    seen.push_back(own.FuncSym ? own.FuncSym->Name : "none");
    seen.push_back(std::to_string(own.Level));
    // The function's own scope leads to its unit and not to the calling script, so the script's
    // global g is unknown here, while Probe is found.
    seen.push_back(ErrorOf([&] { own.ReadValue("g"); }));
    seen.push_back(own.Func("Probe") ? "found" : "none");
  };
  Run("var g: Integer;\nProbe;");
  EXPECT_EQ(seen, (std::vector<std::string>{"Probe", "1", "Variable \"g\" not found", "found"}));
}

TEST_F(InfoTest, EOrloThroughTheClassAccessor) {
  std::vector<std::string> seen;
  Unit->OnProbe = [&](TProgramInfo &script, TProgramInfo &) {
    IInfoPtr obj = script.Vars("EOrlo")->Method("Create")->Call({Variant("EHost"), Variant("went wrong")});
    // The first constructor argument comes back as ExceptionClass, read by name like a field of a
    // script class.
    seen.push_back(obj->Member("ExceptionClass")->Value().ToString());
    seen.push_back(ErrorOf([&] { obj->Member("Message"); }));
    // The method is just looked up, not called, so the object stays alive.
    seen.push_back(obj->Method("Free") ? "has Free" : "?");
  };
  Run("Probe;");
  EXPECT_EQ(seen, (std::vector<std::string>{"EHost", "\"Message\" isn't a member of class \"EOrlo\"", "has Free"}));
}

}  // namespace
