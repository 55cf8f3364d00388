// Script classes implemented by the host: a unit declares the class TCounter
// whose methods are host code and whose objects carry a host object. The host
// object is released exactly once, whichever comes first: the script
// destroys the object, the run ends (also through an exception), or the
// program is freed.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv2Comp.h"

namespace {

// The texts of the messages, without kind and position.
std::vector<std::string> Messages(const TProgram &prog) {
  std::vector<std::string> texts;
  for (int i = 0; i < prog.Msgs->MsgCount(); ++i) texts.push_back(prog.Msgs->MsgAt(i)->PlainText());
  return texts;
}

// What happened to the host objects.
struct TReleaseLog {
  int Created = 0;
  int Released = 0;  // host objects destroyed
  int Handled = 0;   // destroy-handler calls that found a host object
};

// The host object behind one TCounter.
class THostCounter {
public:
  THostCounter(TReleaseLog &log, int start) : Log(log), Value(start) { ++Log.Created; }
  ~THostCounter() { ++Log.Released; }
  THostCounter(const THostCounter &) = delete;
  THostCounter &operator=(const THostCounter &) = delete;

  TReleaseLog &Log;
  int Value;
};

THostCounter &CounterOf(std::shared_ptr<void> &external) {
  if (!external) throw std::runtime_error("Counter has no host object");
  return *static_cast<THostCounter *>(external.get());
}

// The unit that declares
//   TCounter = class(TObject)
//     constructor Create(Start: Integer);
//     procedure Inc;
//     function Value: Integer;
//     function Dispose: Integer;
//   end;
// with host methods, and the functions Releases (host objects released so far)
// and MakeCounter(Start) (a TCounter made by host code through IInfo).
class TCounterUnit : public Tkiv2AbstractUnit {
public:
  explicit TCounterUnit(TReleaseLog &log) : Log(log) { UnitName_ = "Counters"; }

  std::unique_ptr<TSymbolTable> DoBuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) override {
    auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
    TReleaseLog *log = &Log;

    auto cls = std::make_unique<TClassSymbol>("TCounter");
    cls->DeriveFrom(static_cast<TClassSymbol *>(systemTable->Lookup("TObject")));
    TClassSymbol *counter = table->Put(std::move(cls));
    // Runs when the script object goes, however it goes.
    counter->DestroyHandler = [log](TScriptObj &, std::shared_ptr<void> &external) {
      if (external) ++log->Handled;
      external.reset();
    };
    // A host object handed over by the host is kept; otherwise the
    // constructor makes one. A negative start fails after attaching it.
    RegisterHostMethod(counter, table.get(), mkConstructor, 0, "Create", {"Start", "Integer"}, "",
                       [log](TProgramInfo &info, std::shared_ptr<void> &external) {
                         const int start = info.ReadValue("Start").ToInteger();
                         if (!external) external = std::make_shared<THostCounter>(*log, start);
                         if (start < 0) throw std::invalid_argument("Negative start");
                       });
    RegisterHostMethod(counter, table.get(), mkProcedure, 0, "Inc", {}, "",
                       [](TProgramInfo &, std::shared_ptr<void> &external) { ++CounterOf(external).Value; });
    RegisterHostMethod(counter, table.get(), mkFunction, 0, "Value", {}, "Integer",
                       [](TProgramInfo &info, std::shared_ptr<void> &external) {
                         info.WriteResult(CounterOf(external).Value);
                       });
    // Frees its own object, then still uses the host object.
    RegisterHostMethod(counter, table.get(), mkFunction, 0, "Dispose", {}, "Integer",
                       [](TProgramInfo &info, std::shared_ptr<void> &external) {
                         info.Vars("Self")->GetMethod("Free")->Call();
                         info.WriteResult(CounterOf(external).Value);
                       });
    RegisterHostFunction(table.get(), "Releases", {}, "Integer",
                         [log](TProgramInfo &info) { info.WriteResult(log->Released); });
    RegisterHostFunction(table.get(), "MakeCounter", {"Start", "Integer"}, "TCounter",
                         [log](TProgramInfo &info) {
                           TProgramInfo script(info.Caller->Root->RootTable, info.Caller);
                           const int start = info.ReadValue("Start").ToInteger();
                           IInfoPtr made = script.Vars("TCounter")
                                               ->GetConstructor("Create", std::make_shared<THostCounter>(*log, start))
                                               ->Call({Variant(start)});
                           info.WriteResult(made->GetValue());
                         });
    return table;
  }

  TReleaseLog &Log;
};

class HostClasses : public ::testing::Test {
protected:
  void SetUp() override {
    Unit = std::make_shared<TCounterUnit>(Log);
    Engine.AddUnit(Unit);
  }
  // Every host object made so far was released, each exactly once.
  void ExpectAllReleased(const std::string &context) {
    EXPECT_EQ(Log.Released, Log.Created) << context;
    EXPECT_EQ(Log.Handled, Log.Created) << context;
  }

  TReleaseLog Log;
  TKivendaII Engine;
  std::shared_ptr<TCounterUnit> Unit;
};

TEST_F(HostClasses, MethodsWorkOnTheHostObject) {
  std::unique_ptr<TProgram> prog = Engine.Compile(
      "var c: TCounter;\n"
      "c := TCounter.Create(40);\n"
      "c.Inc; c.Inc;\n"
      "PrintLn(c.Value);\n"
      "PrintLn(c is TCounter);");
  ASSERT_TRUE(Messages(*prog).empty()) << ::testing::PrintToString(Messages(*prog));
  prog->Execute();
  EXPECT_TRUE(Messages(*prog).empty()) << ::testing::PrintToString(Messages(*prog));
  EXPECT_EQ(prog->GetResult()->GetText(), "42\r\nTrue\r\n");
}

// The release comes with the first of: Free/Destroy, the end of the run
// (normal or through an error), the freeing of the program.
TEST_F(HostClasses, HostObjectsAreReleasedExactlyOnce) {
  struct TCase {
    const char *Script;
    const char *Output;         // printed by the run
    int ReleasedAfterRun;       // host objects released when Execute returns
    std::vector<std::string> Messages;
  };
  const TCase cases[] = {
      // Destroyed by the script: released at once.
      {"var c: TCounter; c := TCounter.Create(1); c.Free; PrintLn(Releases);", "1\r\n", 1, {}},
      {"var c: TCounter; c := TCounter.Create(1); c.Destroy; PrintLn(Releases);", "1\r\n", 1, {}},
      {"var a, b: TCounter; a := TCounter.Create(1); b := TCounter.Create(2); b.Free; PrintLn(Releases);\n"
       "a.Free; PrintLn(Releases);",
       "1\r\n2\r\n", 2, {}},
      // Destroyed by its own method: released when the method is done.
      {"var c: TCounter; c := TCounter.Create(3); PrintLn(c.Dispose); PrintLn(Releases);", "3\r\n1\r\n", 1, {}},
      // Left alive: released when the run ends.
      {"var c: TCounter; c := TCounter.Create(1); c := TCounter.Create(2); PrintLn(Releases);", "0\r\n", 2, {}},
      {"procedure P; var c: TCounter; begin c := TCounter.Create(1) end;\nP; P; PrintLn(Releases);", "0\r\n", 2, {}},
      // Made by host code and handed to the script.
      {"var c: TCounter; c := MakeCounter(5); c.Inc; PrintLn(c.Value); c.Free; PrintLn(Releases);", "6\r\n1\r\n", 1,
       {}},
      {"var c: TCounter; c := MakeCounter(5); PrintLn(Releases);", "0\r\n", 1, {}},
      // A script exception ends the run.
      {"var c: TCounter; c := TCounter.Create(1);\nraise Exception.Create('stop');", "", 1,
       {"User defined exception! Exception: stop"}},
      {"procedure P; var c: TCounter; begin c := TCounter.Create(1); raise Exception.Create('inner') end;\n"
       "try P except PrintLn(Releases) end; PrintLn('after');",
       "0\r\nafter\r\n", 1, {}},
      // A host error in a constructor after the host object was attached.
      {"var c: TCounter;\nc := TCounter.Create(-1);", "", 1,
       {"Negative start"}},
      {"var c: TCounter;\ntry c := TCounter.Create(-1) except PrintLn(Releases) end;", "0\r\n", 1, {}},
      // A run-time error of the engine.
      {"var c: TCounter; var z: Integer; c := TCounter.Create(1);\nPrintLn(1 div z);", "", 1,
       {"Division by zero"}},
  };
  for (const TCase &c : cases) {
    Log = TReleaseLog();
    std::unique_ptr<TProgram> prog = Engine.Compile(c.Script);
    ASSERT_TRUE(Messages(*prog).empty()) << c.Script << "\n" << ::testing::PrintToString(Messages(*prog));
    prog->Execute();
    EXPECT_EQ(prog->GetResult()->GetText(), c.Output) << c.Script;
    EXPECT_EQ(Messages(*prog), c.Messages) << c.Script;
    EXPECT_EQ(Log.Released, c.ReleasedAfterRun) << c.Script;
    ExpectAllReleased(c.Script);
    prog.reset();
    ExpectAllReleased(c.Script);
  }
}

// Objects made by host code outside a run live until the program is freed.
TEST_F(HostClasses, ObjectsMadeOutsideARunGoWithTheProgram) {
  std::unique_ptr<TProgram> prog = Engine.Compile("function Make(n: Integer): TCounter; begin Result := TCounter.Create(n) end;");
  ASSERT_TRUE(Messages(*prog).empty()) << ::testing::PrintToString(Messages(*prog));
  prog->Execute();
  TProgramInfo info(prog->RootTable, prog.get());
  IInfoPtr made = info.Vars("TCounter")->GetConstructor("Create", nullptr)->Call({Variant(3)});
  ASSERT_NE(made, nullptr);
  ASSERT_NE(made->GetObj(), nullptr);
  IInfoPtr byScript = info.Func("Make")->Call({Variant(4)});
  ASSERT_NE(byScript, nullptr);
  EXPECT_EQ(byScript->GetMethod("Value")->Call({})->GetValue().ToInteger(), 4);
  made.reset();
  byScript.reset();
  EXPECT_EQ(Log.Created, 2);
  EXPECT_EQ(Log.Released, 0);
  prog.reset();
  ExpectAllReleased("freed program");

  // The next run releases what host code left from before.
  prog = Engine.Compile("PrintLn(Releases);");
  TProgramInfo again(prog->RootTable, prog.get());
  again.Vars("TCounter")->GetConstructor("Create", nullptr)->Call({Variant(1)});
  prog->Execute();
  EXPECT_EQ(prog->GetResult()->GetText(), "2\r\n");
  ExpectAllReleased("second run");
}

// A host object the host hands to a constructor belongs to the object made:
// the accessor used to make it does not keep it alive.
TEST_F(HostClasses, HandedOverHostObjectGoesWithItsScriptObject) {
  std::unique_ptr<TProgram> prog = Engine.Compile("var c: TCounter;");
  prog->Execute();
  TProgramInfo info(prog->RootTable, prog.get());
  IInfoPtr ctor = info.Vars("TCounter")->GetConstructor("Create", std::make_shared<THostCounter>(Log, 7));
  IInfoPtr first = ctor->Call({Variant(0)});
  EXPECT_EQ(first->GetMethod("Value")->Call({})->GetValue().ToInteger(), 7);
  first->GetMethod("Free")->Call({});
  EXPECT_EQ(Log.Released, 1);
  ExpectAllReleased("freed through IInfo");
}

}  // namespace
