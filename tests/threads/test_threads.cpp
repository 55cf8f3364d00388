// The engine with threads, the way hosts use it: a time-out stops a run from
// the watchdog's thread, a host stops a run from another thread, and the
// programs of one engine run on several threads at once. The tests run in
// every test tree; the ThreadSanitizer tree runs only these (label
// "threads") and fails on every data race they reach.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kiv2Comp.h"

namespace {

std::vector<std::string> Messages(const TProgram &prog) {
  std::vector<std::string> lines;
  for (int i = 0; i < prog.Msgs->MsgCount(); ++i) lines.push_back(prog.Msgs->MsgAt(i)->FormattedText());
  return lines;
}

bool Compiled(const TProgram &prog) { return !prog.Msgs->HasErrors() && !prog.Msgs->HasSyntaxErrors(); }

std::string Output(TProgram &prog) { return prog.GetResult() ? prog.GetResult()->GetText() : std::string(); }

bool WasStopped(const TProgram &prog) {
  const auto lines = Messages(prog);
  return lines.size() == 1 && lines[0].rfind("Runtime Error: Script was stopped. [line: ", 0) == 0;
}

// A stop that came after the run's last statement step: the run still ends
// as stopped, at no statement.
bool WasStoppedAtTheEnd(const TProgram &prog) {
  const auto lines = Messages(prog);
  return lines.size() == 1 && lines[0] == "Error: Script was stopped.";
}

// Host functions the scripts call: Running tells the host that the script has
// started (then a stop can only find it running), Doubled is plain work done
// in host code.
class THostUnit : public Tkiv2AbstractUnit {
public:
  explicit THostUnit(std::function<void()> onRunning) : OnRunning(std::move(onRunning)) { UnitName_ = "Host"; }
  std::unique_ptr<TSymbolTable> DoBuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) override {
    auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
    RegisterHostFunction(table.get(), "Running", {}, "", [this](TProgramInfo &) { OnRunning(); });
    RegisterHostFunction(table.get(), "Doubled", {"x", "Integer"}, "Integer",
                         [](TProgramInfo &info) { info.WriteResult(info.ReadValue("x").ToInteger() * 2); });
    return table;
  }

private:
  std::function<void()> OnRunning;
};

// Objects, virtual calls, exceptions, strings and host calls, in script code
// and in the units' functions, which every program gets its own instances of.
// The values start after `first`, so two runs side by side print different
// text.
std::string ScriptWork(int first) {
  return "const First = " + std::to_string(first) + ";\n" + R"(
type TItem = class
  Value: Integer;
  constructor Create(v: Integer);
  function Weight: Integer; virtual;
end;
type TBig = class(TItem)
  function Weight: Integer; override;
end;
type ESeven = class(Exception)
  Value: Integer;
  constructor Create(v: Integer);
end;
constructor TItem.Create(v: Integer);
begin
  Value := v;
end;
function TItem.Weight: Integer;
begin
  if Value mod 7 = 0 then raise ESeven.Create(Value);
  Result := Doubled(Value);
end;
function TBig.Weight: Integer;
begin
  Result := inherited Weight + 1;
end;
constructor ESeven.Create(v: Integer);
begin
  Value := v;
end;
var i, sum, caught, last: Integer;
var item: TItem;
for i := First + 1 to First + 3000 do
begin
  if i mod 2 = 0 then item := TBig.Create(i) else item := TItem.Create(i);
  try
    sum := sum + item.Weight;
  except
    on E: ESeven do
    begin
      caught := caught + 1;
      last := E.Value;
    end;
  end;
end;
PrintLn(IntToStr(sum) + ' ' + IntToStr(caught) + ' seven ' + IntToStr(last));
)";
}

// Objects and exceptions through the built-ins of the system table (Param,
// TObject.Create and Free, Exception.Create and Message), whose instances all
// programs of one engine share. The first run parameter shifts the values.
constexpr const char *SystemWork = R"(
type ESeven = class(Exception)
end;
var i, caught: Integer;
var last: String;
var o: TObject;
for i := Param(0) + 1 to Param(0) + 3000 do
begin
  o := TObject.Create;
  try
    if i mod 7 = 0 then raise ESeven.Create('seven ' + IntToStr(i));
  except
    on E: ESeven do
    begin
      caught := caught + 1;
      last := E.Message;
    end;
  end;
  o.Free;
end;
PrintLn(IntToStr(caught) + ' ' + last);
)";

std::unique_ptr<TProgram> CompileSystemWork(TKivendaII &engine, int first) {
  std::unique_ptr<TProgram> prog = engine.Compile(SystemWork);
  prog->Parameters = {Variant(first)};
  return prog;
}

TEST(Threads, TimeOutStopsTheRunItWasSetFor) {
  TKivendaII engine;
  auto host = std::make_shared<THostUnit>([] {});
  host->SetScript(&engine);
  engine.Config().Timeout = 1;
  std::unique_ptr<TProgram> endless = engine.Compile("var x: Integer;\nwhile True do\n  x := x + 1;");
  ASSERT_TRUE(Compiled(*endless)) << ::testing::PrintToString(Messages(*endless));
  endless->Execute();
  EXPECT_TRUE(WasStopped(*endless)) << ::testing::PrintToString(Messages(*endless));

  // Runs that end before their time-out (one long enough for the slowest
  // sanitizer build): each one's watchdog is woken and gone with the run, and
  // none of them stops a later run.
  engine.Config().Timeout = 600;
  std::unique_ptr<TProgram> quick = CompileSystemWork(engine, 0);
  ASSERT_TRUE(Compiled(*quick)) << ::testing::PrintToString(Messages(*quick));
  for (int run = 0; run < 20; ++run) {
    quick->Execute();
    EXPECT_TRUE(Messages(*quick).empty()) << ::testing::PrintToString(Messages(*quick));
    EXPECT_EQ(Output(*quick), "428 seven 2996\r\n");
  }
}

TEST(Threads, StopFromAnotherThreadEndsTheRun) {
  TKivendaII engine;
  std::latch running(1);
  auto host = std::make_shared<THostUnit>([&running] { running.count_down(); });
  host->SetScript(&engine);
  std::unique_ptr<TProgram> prog = engine.Compile("var x: Integer;\nRunning;\nwhile True do\n  x := x + 1;");
  ASSERT_TRUE(Compiled(*prog)) << ::testing::PrintToString(Messages(*prog));

  std::thread worker([&prog] { prog->Execute(); });
  running.wait();
  prog->Stop();
  worker.join();
  EXPECT_TRUE(WasStopped(*prog)) << ::testing::PrintToString(Messages(*prog));
}

// A stop made for a run before that run has started stops it when it starts:
// the host names the run first (NextRun), then starts it on a worker and may
// stop it at once. A stop for a run that is over stops no later run.
TEST(Threads, StopMadeBeforeTheRunStartsStopsIt) {
  TKivendaII engine;
  std::unique_ptr<TProgram> prog = engine.Compile("var x: Integer;\nwhile True do\n  x := x + 1;");
  ASSERT_TRUE(Compiled(*prog)) << ::testing::PrintToString(Messages(*prog));
  for (int run = 0; run < 20; ++run) {
    const TRunToken token = prog->NextRun();
    std::thread worker([&prog] { prog->Execute(); });
    prog->Stop(token);
    worker.join();
    EXPECT_TRUE(WasStopped(*prog)) << ::testing::PrintToString(Messages(*prog));
  }

  std::unique_ptr<TProgram> quick = CompileSystemWork(engine, 0);
  const TRunToken first = quick->NextRun();
  quick->Execute();
  quick->Stop(first);
  quick->Execute();
  EXPECT_TRUE(Messages(*quick).empty()) << ::testing::PrintToString(Messages(*quick));
  EXPECT_EQ(Output(*quick), "428 seven 2996\r\n");
}

TEST(Threads, StopsRacingTheEndsOfRuns) {
  // A host that stops again and again while short runs begin and end: each
  // run either ends normally or is stopped, at a statement or after the last
  // one. Once the stops cease, the next run is not stopped by one of them.
  TKivendaII engine;
  auto host = std::make_shared<THostUnit>([] {});
  host->SetScript(&engine);
  std::unique_ptr<TProgram> prog = CompileSystemWork(engine, 0);
  ASSERT_TRUE(Compiled(*prog)) << ::testing::PrintToString(Messages(*prog));

  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!done.load()) {
      prog->Stop();
      std::this_thread::yield();
    }
  });
  for (int run = 0; run < 50; ++run) {
    prog->Execute();
    if (Messages(*prog).empty())
      EXPECT_EQ(Output(*prog), "428 seven 2996\r\n");
    else
      EXPECT_TRUE(WasStopped(*prog) || WasStoppedAtTheEnd(*prog)) << ::testing::PrintToString(Messages(*prog));
  }
  done = true;
  stopper.join();
  prog->Execute();
  EXPECT_TRUE(Messages(*prog).empty()) << ::testing::PrintToString(Messages(*prog));
}

// The printed text of a run, then its messages.
std::string Transcript(TProgram &prog) { return Output(prog) + ::testing::PrintToString(Messages(prog)); }

// The end of a run leaves thousands of objects to a thread of their own:
// with fields that share a text with a global that lives on, and with no
// text fields at all. The host reads the global and runs again while they
// go; the text stays whole.
TEST(Threads, ObjectsFreedBehindTheEndOfARun) {
  const char *const scripts[] = {
      "type TNamed = class\n  Name: String;\n  N: Integer;\nend;\n",
      "type TNamed = class\n  Count: Integer;\n  N: Integer;\nend;\n"};
  for (const char *declaration : scripts) {
    TKivendaII engine;
    const bool named = std::string(declaration).find("Name:") != std::string::npos;
    std::unique_ptr<TProgram> prog = engine.Compile(
        std::string(declaration) +
        "var keep: String;\nvar i: Integer;\nvar n: TNamed;\n"
        "keep := 'kept ' + IntToStr(ParamCount);\n"
        "for i := 1 to 5000 do\nbegin\n  n := TNamed.Create;\n" +
        (named ? "  n.Name := keep;\n" : "") +
        "  n.N := i;\nend;\nPrintLn(keep);\n");
    ASSERT_TRUE(Compiled(*prog)) << ::testing::PrintToString(Messages(*prog));
    for (int run = 0; run < 4; ++run) {
      prog->Execute();
      EXPECT_EQ(Transcript(*prog), "kept 0\r\n{}");
      int whole = 0;
      for (int read = 0; read < 2000; ++read) whole += prog->Global("keep").Get().ToString() == "kept 0";
      EXPECT_EQ(whole, 2000);
    }
  }
}

using TCompileWork = std::function<std::unique_ptr<TProgram>(TKivendaII &engine, int first)>;

std::unique_ptr<TProgram> CompileScriptWork(TKivendaII &engine, int first) {
  return engine.Compile(ScriptWork(first));
}

// Two threads and one engine. Each program must print on its thread what it
// prints when it runs alone.
class TwoThreads : public ::testing::Test {
protected:
  void SetUp() override {
    Host->SetScript(&Engine);
    // A time-out long enough never to strike: each run has a watchdog thread.
    Engine.Config().Timeout = 600;
  }

  // What the two programs of `compile` print when each runs alone.
  void RunAlone(const TCompileWork &compile) {
    Alone.clear();
    for (int first : Firsts) {
      std::unique_ptr<TProgram> prog = compile(Engine, first);
      ASSERT_TRUE(Compiled(*prog)) << ::testing::PrintToString(Messages(*prog));
      prog->Execute();
      Alone.push_back(Transcript(*prog));
    }
    ASSERT_NE(Alone[0], Alone[1]);
  }

  // Runs work(0) and work(1) on two threads that start together.
  void OnTwoThreads(const std::function<void(std::size_t)> &work) {
    std::latch start(2);
    std::thread other([&] {
      start.arrive_and_wait();
      work(1);
    });
    start.arrive_and_wait();
    work(0);
    other.join();
  }

  // Both programs compiled first, then run at once.
  void RunAtOnce(const TCompileWork &compile) {
    std::vector<std::unique_ptr<TProgram>> progs;
    for (int first : Firsts) progs.push_back(compile(Engine, first));
    OnTwoThreads([&](std::size_t i) { progs[i]->Execute(); });
    EXPECT_EQ(Transcript(*progs[0]), Alone[0]);
    EXPECT_EQ(Transcript(*progs[1]), Alone[1]);
  }

  TKivendaII Engine;
  std::shared_ptr<THostUnit> Host = std::make_shared<THostUnit>([] {});
  const std::vector<int> Firsts = {0, 5};
  std::vector<std::string> Alone;
};

TEST_F(TwoThreads, TwoProgramsOfOneEngineRunAtOnce) {
  RunAlone(CompileScriptWork);
  EXPECT_EQ(Alone[0], "7719002 428 seven 2996\r\n{}");
  RunAtOnce(CompileScriptWork);
}

TEST_F(TwoThreads, OneCompilesWhileTheOtherRuns) {
  RunAlone(CompileScriptWork);
  std::vector<std::unique_ptr<TProgram>> progs(2);
  progs[0] = CompileScriptWork(Engine, Firsts[0]);
  OnTwoThreads([&](std::size_t i) {
    if (!progs[i]) progs[i] = CompileScriptWork(Engine, Firsts[i]);
    progs[i]->Execute();
  });
  EXPECT_EQ(Transcript(*progs[0]), Alone[0]);
  EXPECT_EQ(Transcript(*progs[1]), Alone[1]);
}

// The built-ins of the system table are one instance for all programs of an
// engine: a call keeps nothing of itself in them (once seen: "Invalid object
// reference [line: -1, column: -1]", a run that printed nothing).
TEST_F(TwoThreads, SystemBuiltInsOfOneEngineRunAtOnce) {
  RunAlone(CompileSystemWork);
  RunAtOnce(CompileSystemWork);
}

// Two compilations at once share nothing but the engine's configuration and
// system table (once seen: "Parameter index 595 out of range").
TEST_F(TwoThreads, BothCompileAtOnce) {
  RunAlone(CompileScriptWork);
  std::vector<std::unique_ptr<TProgram>> progs(2);
  OnTwoThreads([&](std::size_t i) {
    progs[i] = CompileScriptWork(Engine, Firsts[i]);
    progs[i]->Execute();
  });
  EXPECT_EQ(Transcript(*progs[0]), Alone[0]);
  EXPECT_EQ(Transcript(*progs[1]), Alone[1]);
}

// Runs on threads with small stacks, where script calls go on on extra stack
// segments at once, on two threads at the same time: each thread switches
// between its own stacks only. (Not deeper: ThreadSanitizer keeps at most
// 65,536 frames of one stack.)
TEST_F(TwoThreads, StackSegmentsOnBothAtOnce) {
  const char *script =
      "function Down(n: Integer): Integer;\n"
      "begin if n = 0 then Result := 0 else Result := Down(n - 1) + 1; end;\n"
      "var depth: Integer;\n"
      "depth := Down(Param(0));\n"
      "PrintLn(depth);\n";
  std::vector<std::unique_ptr<TProgram>> progs;
  for (int depth : {4000, 5000}) {
    progs.push_back(Engine.Compile(script));
    progs.back()->Parameters = {Variant(depth)};
  }
  std::latch start(2);
  auto run = [](void *arg) -> void * {
    auto *work = static_cast<std::pair<std::latch *, TProgram *> *>(arg);
    work->first->arrive_and_wait();
    work->second->Execute();
    return nullptr;
  };
  std::vector<std::pair<std::latch *, TProgram *>> works = {{&start, progs[0].get()}, {&start, progs[1].get()}};
  std::vector<pthread_t> threads(2);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  for (std::size_t i = 0; i < 2; ++i) ASSERT_EQ(pthread_create(&threads[i], &attr, run, &works[i]), 0);
  pthread_attr_destroy(&attr);
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
  EXPECT_EQ(Transcript(*progs[0]), "4000\r\n{}");
  EXPECT_EQ(Transcript(*progs[1]), "5000\r\n{}");
}

}  // namespace
