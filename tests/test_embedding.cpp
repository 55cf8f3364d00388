// The host API as an embedder uses it: where a run happens (on the thread
// that calls Execute, whatever its stack), and host methods that call back
// into the script.
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv2Comp.h"

namespace {

std::vector<std::string> Messages(const TProgram &prog) {
  std::vector<std::string> lines;
  for (int i = 0; i < prog.Msgs->MsgCount(); ++i) lines.push_back(prog.Msgs->MsgAt(i)->FormattedText());
  return lines;
}

// A unit whose functions the test supplies.
class TTestUnit : public Tkiv2AbstractUnit {
public:
  explicit TTestUnit(std::function<void(TSymbolTable *)> fill) : Fill(std::move(fill)) { UnitName_ = "Test"; }
  std::unique_ptr<TSymbolTable> DoBuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) override {
    auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
    Fill(table.get());
    return table;
  }
  std::function<void(TSymbolTable *)> Fill;
};

// Runs `body` on a new thread with a native stack of `stackSize` bytes.
void RunOnThreadWithStack(std::size_t stackSize, const std::function<void()> &body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stackSize), 0);
  pthread_t thread;
  auto entry = [](void *arg) -> void * {
    (*static_cast<const std::function<void()> *>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, entry, const_cast<std::function<void()> *>(&body)), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

// ---------------------------------------------------------------------------
// The thread of a run

thread_local int MarkOfThisThread = 0;

TEST(RunThread, HostFunctionsRunOnTheThreadThatCallsExecute) {
  TKivendaII engine;
  std::thread::id seen;
  engine.AddUnit(std::make_shared<TTestUnit>([&](TSymbolTable *table) {
    RegisterHostFunction(table, "Mark", {"n", "Integer"}, "", [&](TCallArgs &args) {
      seen = std::this_thread::get_id();
      MarkOfThisThread = args.Int(0);
    });
  }));
  std::unique_ptr<TProgram> prog = engine.Compile("Mark(42);");
  prog->Execute();
  EXPECT_TRUE(Messages(*prog).empty());
  EXPECT_EQ(seen, std::this_thread::get_id());
  EXPECT_EQ(MarkOfThisThread, 42);
}

// A GUI-style dispatcher: work for the owner thread runs at once when asked
// on that thread, else it is queued and the asking thread waits for it.
class TDispatcher {
public:
  void Invoke(const std::function<void()> &work) {
    if (std::this_thread::get_id() == Owner) {
      work();
      return;
    }
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    {
      std::lock_guard<std::mutex> lock(Lock);
      Queue.push_back(std::move(task));
    }
    // The owner would run it when it gets back to its loop; a run that keeps
    // the owner waiting never lets it. The test fails instead of hanging.
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      throw std::runtime_error("the owner thread never ran the work");
  }

private:
  std::thread::id Owner = std::this_thread::get_id();
  std::mutex Lock;
  std::deque<std::packaged_task<void()>> Queue;
};

TEST(RunThread, HostFunctionHandingWorkToTheCallersThreadGoesOn) {
  TKivendaII engine;
  TDispatcher dispatcher;
  int done = 0;
  engine.AddUnit(std::make_shared<TTestUnit>([&](TSymbolTable *table) {
    RegisterHostFunction(table, "OnOwner", {}, "", [&](TCallArgs &) { dispatcher.Invoke([&] { ++done; }); });
  }));
  std::unique_ptr<TProgram> prog = engine.Compile("OnOwner; OnOwner;");
  prog->Execute();
  EXPECT_TRUE(Messages(*prog).empty());
  EXPECT_EQ(done, 2);
}

// ---------------------------------------------------------------------------
// Deep recursion on any stack

const char *const DeepScript =
    "function Down(n: Integer): Integer;\n"
    "begin\n"
    "  if n = 0 then Result := 0 else Result := Down(n - 1) + 1;\n"
    "end;\n"
    "function Raising(n: Integer): Integer;\n"
    "begin\n"
    "  if n = 0 then raise Exception.Create('bottom');\n"
    "  Result := Raising(n - 1);\n"
    "end;\n"
    "var depth: Integer;\n"
    "depth := Down(ParamCount);\n"
    "PrintLn(depth);\n"
    "try Raising(ParamCount) except on e: Exception do PrintLn(e.Message) end;\n"
    "depth := Down(ParamCount);\n"
    "PrintLn(depth);\n";

struct TStackCase {
  const char *Name;
  std::size_t StackSize;
};

class DeepRecursion : public ::testing::TestWithParam<TStackCase> {};

// 10,000 nested calls, there and back again twice, and an exception raised
// at the bottom that unwinds all of them, on threads with a normal and with
// a small stack.
TEST_P(DeepRecursion, TenThousandNestedCalls) {
  TKivendaII engine;
  std::vector<std::string> messages;
  std::string output;
  RunOnThreadWithStack(GetParam().StackSize, [&] {
    std::unique_ptr<TProgram> prog = engine.Compile(DeepScript);
    prog->Parameters.assign(10000, Variant(0));
    prog->Execute();
    messages = Messages(*prog);
    output = prog->GetResult()->GetText();
  });
  EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
  EXPECT_EQ(output, "10000\r\nbottom\r\n10000\r\n");
}

INSTANTIATE_TEST_SUITE_P(Stacks, DeepRecursion,
                         ::testing::Values(TStackCase{"EightMiB", std::size_t(8) << 20},
                                           TStackCase{"HalfMiB", std::size_t(512) << 10}),
                         [](const auto &info) { return std::string(info.param.Name); });

// The depth limit is a setting: exactly that many nested calls run, one more
// stops the run with a clean error.
TEST(RecursionDepth, TheLimitIsASetting) {
  TKivendaII engine;
  engine.Config().MaxRecursionDepth = 300;
  std::unique_ptr<TProgram> prog = engine.Compile(
      "function Down(n: Integer): Integer;\n"
      "begin\n"
      "  if n = 0 then Result := 0 else Result := Down(n - 1) + 1;\n"
      "end;\n"
      "var depth: Integer;\n"
      "depth := Down(ParamCount);\n");
  prog->Parameters.assign(299, Variant(0));  // Down(299) makes 300 nested calls
  prog->Execute();
  EXPECT_TRUE(Messages(*prog).empty()) << ::testing::PrintToString(Messages(*prog));
  prog->Parameters.push_back(Variant(0));
  prog->Execute();
  EXPECT_EQ(Messages(*prog),
            (std::vector<std::string>{"Runtime Error: Maximal recursion depth exceeded [line: 3, column: 44]"}));
}

// The time-out stops calls that go round and round far down a recursion,
// where no loop statement steps, and the run ends cleanly.
TEST(RecursionDepth, TheTimeOutStopsCallsDeepDown) {
  TKivendaII engine;
  engine.Config().TimeoutMs = 200;
  std::unique_ptr<TProgram> prog = engine.Compile(
      "function Spin(d: Integer): Integer;\n"
      "begin\n"
      "  if d = 0 then Result := 0 else Result := Spin(d - 1) + Spin(d - 1);\n"
      "end;\n"
      "function Deep(n: Integer): Integer;\n"
      "begin\n"
      "  if n = 0 then Result := Spin(60) else Result := Deep(n - 1);\n"
      "end;\n"
      "PrintLn(Deep(200));\n");
  prog->Execute();
  const std::vector<std::string> messages = Messages(*prog);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Runtime Error: Script was stopped. [line: 3, column: ", 0), 0u) << messages[0];
  EXPECT_EQ(prog->GetResult()->GetText(), "");
}

// ---------------------------------------------------------------------------
// Host methods calling back into the script

// THost.Visit(n) (by position) and THost.VisitByName(n) (by name) call the
// script's Again(n - 1) while n > 0, which makes another THost and calls the
// same method on it: the same host method runs nested in itself. After the
// nested call each level must still see its own receiver, caller and
// argument.
void AddVisitorClass(TSymbolTable *table, std::vector<std::string> &log) {
  auto cls = std::make_unique<TClassSymbol>("THost");
  cls->DeriveFrom(static_cast<TClassSymbol *>(table->Lookup("TObject")));
  TClassSymbol *c = table->Put(std::move(cls));
  RegisterHostMethod(c, table, mkFunction, 0, "Visit", {"n", "Integer"}, "Integer",
                     [&log](TCallArgs &args, std::shared_ptr<void> &) {
                       TScriptObj *self = args.Self();
                       TProgram *caller = args.Caller();
                       const int n = args.Int(0);
                       if (n > 0) caller->Call("Again", {Variant(n - 1)});
                       const bool same = args.Self() == self && args.Caller() == caller && args.Int(0) == n;
                       log.push_back("Visit " + std::to_string(n) + (same ? " same" : " changed"));
                       args.Result(n);
                     });
  RegisterHostMethod(c, table, mkFunction, 0, "VisitByName", {"n", "Integer"}, "Integer",
                     [&log](TProgramInfo &info, std::shared_ptr<void> &) {
                       TScriptObj *self = info.ScriptObj;
                       TProgram *caller = info.Caller;
                       const int n = info.ReadValue("n").ToInteger();
                       if (n > 0) caller->Call("AgainByName", {Variant(n - 1)});
                       const bool same =
                           info.ScriptObj == self && info.Caller == caller && info.ReadValue("n").ToInteger() == n;
                       log.push_back("VisitByName " + std::to_string(n) + (same ? " same" : " changed"));
                       info.WriteResult(n);
                     });
}

TEST(Reentrancy, HostMethodsSeeTheirOwnCallAfterCallingBack) {
  TKivendaII engine;
  std::vector<std::string> log;
  engine.AddUnit(std::make_shared<TTestUnit>([&](TSymbolTable *table) { AddVisitorClass(table, log); }));
  std::unique_ptr<TProgram> prog = engine.Compile(
      "procedure Again(n: Integer);\n"
      "var h: THost;\n"
      "begin h := THost.Create; h.Visit(n); h.Free; end;\n"
      "procedure AgainByName(n: Integer);\n"
      "var h: THost;\n"
      "begin h := THost.Create; h.VisitByName(n); h.Free; end;\n"
      "var top: THost;\n"
      "top := THost.Create;\n"
      "PrintLn(top.Visit(2));\n"
      "PrintLn(top.VisitByName(2));\n");
  prog->Execute();
  EXPECT_TRUE(Messages(*prog).empty()) << ::testing::PrintToString(Messages(*prog));
  EXPECT_EQ(prog->GetResult()->GetText(), "2\r\n2\r\n");
  EXPECT_EQ(log, (std::vector<std::string>{"Visit 0 same", "Visit 1 same", "Visit 2 same", "VisitByName 0 same",
                                           "VisitByName 1 same", "VisitByName 2 same"}));
}

// A host function called far down a recursion calls the script back, whose
// calls nest deeper still; then an exception raised at the bottom of those
// leaves through the host function and every call above it.
TEST(Reentrancy, DeepCallsThroughAHostFunction) {
  TKivendaII engine;
  std::vector<int> seen;
  engine.AddUnit(std::make_shared<TTestUnit>([&](TSymbolTable *table) {
    RegisterHostFunction(table, "Back", {"n", "Integer"}, "Integer", [&](TCallArgs &args) {
      const int n = args.Int(0);
      const Variant inner = args.Caller()->Call("Inner", {Variant(n)});
      seen.push_back(args.Int(0));
      args.Result(inner.ToInteger());
    });
  }));
  std::unique_ptr<TProgram> prog = engine.Compile(
      "function Inner(n: Integer): Integer;\n"
      "begin\n"
      "  if n < 0 then raise Exception.Create('below') else if n = 0 then Result := 0\n"
      "  else Result := Inner(n - 1) + 1;\n"
      "end;\n"
      "function Outer(n, m: Integer): Integer;\n"
      "begin\n"
      "  if n = 0 then Result := Back(m) else Result := Outer(n - 1, m) + 1;\n"
      "end;\n"
      "PrintLn(Outer(200, 300));\n"
      "PrintLn(Outer(100, 300));\n"
      "try PrintLn(Outer(200, -1)) except on e: Exception do PrintLn(e.Message) end;\n"
      "PrintLn(Outer(150, 50));\n");
  prog->Execute();
  EXPECT_TRUE(Messages(*prog).empty()) << ::testing::PrintToString(Messages(*prog));
  EXPECT_EQ(prog->GetResult()->GetText(), "500\r\n400\r\nbelow\r\n200\r\n");
  EXPECT_EQ(seen, (std::vector<int>{300, 300, 50}));
}

// ---------------------------------------------------------------------------
// Script functions and globals from the host

const char *const CounterScript =
    "var count: Integer;\n"
    "function Fib(n: Integer): Integer;\n"
    "begin if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2); end;\n"
    "procedure Bump; begin count := count + 1; end;\n"
    "function Greet(who: String; times: Integer): String;\n"
    "var i: Integer;\n"
    "begin for i := 1 to times do Result := Result + 'hi ' + who + ' '; end;\n"
    "procedure Boom; begin raise Exception.Create('boom'); end;\n"
    "function Deep(n: Integer): Integer; begin Result := Deep(n + 1); end;\n"
    "count := 3;\n";

TEST(HostCalls, FunctionsAndGlobalsAfterTheRun) {
  TKivendaII engine;
  std::unique_ptr<TProgram> prog = engine.Compile(CounterScript);
  prog->Execute();
  ASSERT_TRUE(Messages(*prog).empty()) << ::testing::PrintToString(Messages(*prog));

  EXPECT_EQ(prog->Call("Fib", {20}).ToInteger(), 6765);
  TScriptFunction fib = prog->Function("Fib");
  EXPECT_EQ(fib(10).ToInteger(), 55);
  EXPECT_EQ(fib(11).ToInteger(), 89);
  EXPECT_EQ(prog->Function("Greet")("you", 2).ToString(), "hi you hi you ");

  // The globals are those the run left; the host changes them and script
  // code called afterwards sees the change.
  EXPECT_EQ(prog->Global("count").Get().ToInteger(), 3);
  prog->Global("count") = 10;
  prog->Call("Bump");
  EXPECT_EQ(prog->Global("count").Get().ToInteger(), 11);

  // A new run starts from fresh globals.
  prog->Execute();
  EXPECT_EQ(prog->Global("count").Get().ToInteger(), 3);
}

TEST(HostCalls, BeforeTheFirstRunTheGlobalsAreInitialised) {
  TKivendaII engine;
  std::unique_ptr<TProgram> prog = engine.Compile(CounterScript);
  EXPECT_EQ(prog->Global("count").Get().ToInteger(), 0);
  prog->Call("Bump");
  EXPECT_EQ(prog->Global("count").Get().ToInteger(), 1);
  EXPECT_EQ(prog->Call("Fib", {7}).ToInteger(), 13);
}

TEST(HostCalls, Errors) {
  TKivendaII engine;
  std::unique_ptr<TProgram> prog = engine.Compile(CounterScript);
  prog->Execute();
  EXPECT_THROW(prog->Call("Missing"), std::invalid_argument);
  EXPECT_THROW(prog->Call("count"), std::invalid_argument);
  EXPECT_THROW(prog->Global("Fib"), std::invalid_argument);
  EXPECT_THROW(prog->Call("Fib", {1, 2}), std::runtime_error);
  try {
    prog->Call("Boom");
    ADD_FAILURE() << "no exception";
  } catch (const EScriptException &e) {
    EXPECT_STREQ(e.what(), "User defined exception! Exception: boom");
  }
  try {
    prog->Call("Deep", {0});
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_EQ(std::string(e.what()), "Runtime Error: Maximal recursion depth exceeded [line: 9, column: 53]");
  }
  // The program is fine afterwards.
  EXPECT_EQ(prog->Call("Fib", {5}).ToInteger(), 5);

  std::unique_ptr<TProgram> broken = engine.Compile("x := ;");
  EXPECT_THROW(broken->Call("Anything"), std::invalid_argument);
}

// A program compiled only to be checked: the symbols and messages of a
// compile, and a clear refusal of every run.
TEST(Checking, AProgramCompiledToBeCheckedHasItsSymbolsButDoesNotRun) {
  TKivendaII engine;
  std::unique_ptr<TProgram> checked = engine.Check(CounterScript);
  EXPECT_TRUE(Messages(*checked).empty()) << ::testing::PrintToString(Messages(*checked));
  EXPECT_NE(checked->Table->Lookup("Fib"), nullptr);
  EXPECT_NE(checked->Table->Lookup("count"), nullptr);

  const std::string refusal = "Script compiled to be checked only. Can't execute!";
  checked->Execute();
  EXPECT_EQ(Messages(*checked), std::vector<std::string>{"Error: " + refusal});
  for (const std::function<void()> &access : std::vector<std::function<void()>>{
           [&] { checked->Call("Fib", {5}); }, [&] { checked->Global("count").Get(); }}) {
    try {
      access();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(e.what(), refusal);
    }
  }

  // A check does not change how the component compiles afterwards.
  std::unique_ptr<TProgram> prog = engine.Compile(CounterScript);
  EXPECT_EQ(prog->Call("Fib", {10}).ToInteger(), 55);

  // Errors are reported as a compile reports them.
  std::unique_ptr<TProgram> broken = engine.Check("procedure P; begin x := 1; end;\nP;");
  std::vector<std::string> compiled = Messages(*engine.Compile("procedure P; begin x := 1; end;\nP;"));
  EXPECT_FALSE(compiled.empty());
  EXPECT_EQ(Messages(*broken), compiled);
  broken->Execute();
  compiled.push_back("Error: " + refusal);
  EXPECT_EQ(Messages(*broken), compiled);
}

// ---------------------------------------------------------------------------
// Lifetimes

TEST(Lifetimes, AccessorsOutlivingTheirRunOrProgramSaySo) {
  TKivendaII engine;
  IInfoPtr kept;
  engine.AddUnit(std::make_shared<TTestUnit>([&](TSymbolTable *table) {
    RegisterHostFunction(table, "Keep", {"v", "Integer"}, "", [&](TProgramInfo &info) { kept = info.Vars("v"); });
  }));
  std::unique_ptr<TProgram> prog = engine.Compile("var x: Integer;\nx := 7;\nKeep(x);\n");
  prog->Execute();
  ASSERT_TRUE(Messages(*prog).empty()) << ::testing::PrintToString(Messages(*prog));
  ASSERT_TRUE(kept);
  try {
    kept->GetValue();
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error &e) {
    EXPECT_STREQ(e.what(), "The program is no longer running");
  }
  TScriptFunction keep = prog->Function("Keep");
  TGlobal x = prog->Global("x");
  EXPECT_EQ(x.Get().ToInteger(), 7);
  prog.reset();
  EXPECT_THROW(kept->SetValue(Variant(1)), std::logic_error);
  EXPECT_THROW(keep(), std::logic_error);
  EXPECT_THROW(x.Get(), std::logic_error);
}

TEST(Lifetimes, AProgramMayOutliveItsComponent) {
  auto engine = std::make_unique<TKivendaII>();
  std::unique_ptr<TProgram> prog = engine->Compile(
      "type EMine = class(Exception) end;\n"
      "var o: TObject;\n"
      "o := TObject.Create; o.Free;\n"
      "try raise EMine.Create('mine') except on e: Exception do PrintLn(e.Message) end;\n"
      "PrintLn(ParamCount);\n");
  engine.reset();
  prog->Execute();
  EXPECT_TRUE(Messages(*prog).empty()) << ::testing::PrintToString(Messages(*prog));
  EXPECT_EQ(prog->GetResult()->GetText(), "mine\r\n0\r\n");
}

TEST(Lifetimes, AUnitComponentNotHeldBySharedPtrIsRefused) {
  TKivendaII engine;
  TTestUnit unit([](TSymbolTable *) {});
  try {
    unit.SetScript(&engine);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error &e) {
    EXPECT_STREQ(e.what(), "A unit component must be held by a std::shared_ptr to join a script component");
  }
  EXPECT_EQ(engine.Config().Units.size(), 2u);
}

}  // namespace
