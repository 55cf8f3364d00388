// The debug session as a host drives it: a run on its own thread, paused at
// breakpoints and steps, its frames and variables read while it waits.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "kiv2Comp.h"
#include "kiv2Debug.h"

namespace {

// Line numbers matter: the tests set breakpoints on them.
const char *const Script = R"(type TPoint = record x, y: Integer; end;
type TCounter = class
  Count: Integer;
  procedure Bump(by: Integer);
end;
var total: Integer;
var p: TPoint;
var c: TCounter;
var names: array[1..3] of String;

procedure TCounter.Bump(by: Integer);
begin
  Count := Count + by;
end;

function Square(n: Integer): Integer;
var doubled: Integer;
begin
  doubled := n * 2;
  Result := n * n;
end;

var i: Integer;
c := TCounter.Create;
names[2] := 'it''s';
for i := 1 to 3 do
  total := total + Square(i);
p.x := 7;
c.Bump(total);
PrintLn(total);
)";

// A compiled script, its session and its run on a thread of its own.
class TDebugRun {
public:
  explicit TDebugRun(const std::string &text = Script) {
    Prog = Engine.Compile(text);
    EXPECT_FALSE(Prog->Msgs->HasErrors()) << (Prog->Msgs->MsgCount() ? Prog->Msgs->MsgAt(0)->FormattedText() : "");
    Session = TDebugSession::Attach(Prog.get());
  }
  ~TDebugRun() {
    if (Runner.joinable()) {
      Session->Stop();
      Runner.join();
    }
  }
  void Start() {
    Runner = std::thread([this] { Prog->Execute(); });
  }
  // The next pause's line, or 0 when the run ended instead.
  std::int32_t NextPauseLine() {
    std::optional<TDebugStop> stop = Session->WaitForPause();
    if (!stop) return 0;
    Stop = *stop;
    return stop->Line;
  }
  void Finish() {
    EXPECT_EQ(NextPauseLine(), 0);
    Runner.join();
  }
  std::string Output() { return Prog->GetResult()->GetText(); }
  // name -> value of one scope of a frame.
  std::map<std::string, std::string> Scope(std::int32_t frame, const std::string &scope) {
    std::map<std::string, std::string> values;
    for (const TDebugScope &s : Session->Scopes(frame))
      if (s.Name == scope)
        for (const TDebugVariable &v : Session->Variables(s.Ref)) values[v.Name] = v.Value;
    return values;
  }
  TDebugVariable Find(std::int32_t frame, const std::string &scope, const std::string &name) {
    for (const TDebugScope &s : Session->Scopes(frame))
      if (s.Name == scope)
        for (const TDebugVariable &v : Session->Variables(s.Ref))
          if (v.Name == name) return v;
    return {};
  }

  TKivendaII Engine;
  std::unique_ptr<TProgram> Prog;
  std::shared_ptr<TDebugSession> Session;
  std::thread Runner;
  TDebugStop Stop;
};

std::string Main() { return std::string(MainModuleName); }

}  // namespace

TEST(Debugger, BreakpointsLandOnTheNextStatementLine) {
  TDebugRun run;
  // 1: a type declaration, 18: "begin", 19: a statement, 40: past the end.
  const auto places = run.Session->SetBreakpoints(Main(), {{1}, {18}, {19}, {40}});
  ASSERT_EQ(places.size(), 4u);
  EXPECT_TRUE(places[0].Verified);
  EXPECT_EQ(places[0].Line, 13);  // the first statement of the script is in Bump
  EXPECT_EQ(places[1].Line, 19);
  EXPECT_EQ(places[2].Line, 19);
  EXPECT_FALSE(places[3].Verified);
  EXPECT_NE(places[0].Id, places[1].Id);
}

TEST(Debugger, BreakpointsInAnIncludedFileGoByItsOwnLines) {
  // Statements of two source files: lines are placed and hit in the file a
  // breakpoint names, whatever the other file has on the same line. The
  // empty statement after the included text's last ";" stands for no line.
  TKivendaII engine;
  engine.SetOnInclude([](const std::string &name, std::string &text) {
    if (name == "greet.inc") text = "procedure Greet;\nbegin\n  PrintLn('hi');\n  PrintLn('there');\nend;\n";
  });
  std::unique_ptr<TProgram> prog = engine.Compile("{$I 'greet.inc'}\nGreet;\nPrintLn('a');\nPrintLn('b');\n");
  ASSERT_FALSE(prog->Msgs->HasErrors());
  std::shared_ptr<TDebugSession> session = TDebugSession::Attach(prog.get());
  EXPECT_EQ(session->StatementLines("greet.inc"), (std::vector<std::int32_t>{3, 4}));
  EXPECT_EQ(session->StatementLines(Main()), (std::vector<std::int32_t>{2, 3, 4}));
  EXPECT_TRUE(session->StatementLines("other.inc").empty());

  const auto places = session->SetBreakpoints("greet.inc", {{4}, {5}});
  ASSERT_EQ(places.size(), 2u);
  EXPECT_TRUE(places[0].Verified);
  EXPECT_EQ(places[0].Line, 4);
  EXPECT_FALSE(places[1].Verified);  // the main text's line 4 is not in greet.inc
  EXPECT_FALSE(session->SetBreakpoints("other.inc", {{1}})[0].Verified);

  std::thread runner([&] { prog->Execute(); });
  std::optional<TDebugStop> stop = session->WaitForPause();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Reason, TStopReason::Breakpoint);
  EXPECT_EQ(stop->Line, 4);
  EXPECT_EQ(stop->File, TMsgs::NormalizeFileName("greet.inc"));
  session->Continue();
  EXPECT_FALSE(session->WaitForPause());
  runner.join();
  EXPECT_EQ(prog->GetResult()->GetText(), "hi\r\nthere\r\na\r\nb\r\n");
}

TEST(Debugger, BreakpointPausesAndShowsStackAndVariables) {
  TDebugRun run;
  run.Session->SetBreakpoints(Main(), {{20}});
  run.Start();
  ASSERT_EQ(run.NextPauseLine(), 20);
  EXPECT_EQ(run.Stop.Reason, TStopReason::Breakpoint);

  const std::vector<TDebugFrame> stack = run.Session->CallStack();
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_EQ(stack[0].Name, "Square");
  EXPECT_EQ(stack[0].Line, 20);
  EXPECT_EQ(stack[1].Name, TDebugSession::MainFrameName);
  EXPECT_EQ(stack[1].Line, 27);
  EXPECT_EQ(stack[1].File, Main());

  EXPECT_EQ(run.Scope(0, "Parameters"), (std::map<std::string, std::string>{{"n", "1"}}));
  EXPECT_EQ(run.Scope(0, "Locals"), (std::map<std::string, std::string>{{"Result", "0"}, {"doubled", "2"}}));
  const TDebugVariable n = run.Find(0, "Parameters", "n");
  EXPECT_EQ(n.Type, "Integer");
  const auto globals = run.Scope(0, "Globals");
  EXPECT_EQ(globals.at("i"), "1");
  EXPECT_EQ(globals.at("p"), "(x: 0; y: 0)");
  EXPECT_EQ(globals.at("names"), "('', 'it''s', '')");
  EXPECT_EQ(globals.at("c"), "TCounter(#1)");
  // The caller's frame: only the globals.
  ASSERT_EQ(run.Session->Scopes(1).size(), 1u);

  // Members of records, arrays and objects.
  const TDebugVariable c = run.Find(0, "Globals", "c");
  ASSERT_GT(c.Ref, 0);
  const auto fields = run.Session->Variables(c.Ref);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].Name, "Count");
  EXPECT_EQ(fields[0].Value, "0");
  const TDebugVariable names = run.Find(0, "Globals", "names");
  const auto elements = run.Session->Variables(names.Ref);
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[1].Name, "[2]");
  EXPECT_EQ(elements[1].Type, "String");

  // The breakpoint holds at every call.
  run.Session->Continue();
  ASSERT_EQ(run.NextPauseLine(), 20);
  EXPECT_EQ(run.Scope(0, "Parameters").at("n"), "2");
  run.Session->SetBreakpoints(Main(), {});
  run.Session->Continue();
  run.Finish();
  EXPECT_EQ(run.Output(), "14\r\n");
}

TEST(Debugger, DeepRecursionShowsEveryFrame) {
  // Calls nested this deep run without native recursion; the debugger sees
  // each of them as a frame of its own all the same.
  TDebugRun run(R"(function Down(n: Integer): Integer;
begin
  if n = 0 then
    Result := 0
  else
    Result := Down(n - 1) + 1;
end;
PrintLn(Down(150));
)");
  run.Session->SetBreakpoints(Main(), {{4}});
  run.Start();
  ASSERT_EQ(run.NextPauseLine(), 4);
  const std::vector<TDebugFrame> stack = run.Session->CallStack();
  ASSERT_EQ(stack.size(), 152u);
  for (const std::int32_t frame : {0, 1, 70, 100, 150}) {
    EXPECT_EQ(stack.at(static_cast<std::size_t>(frame)).Name, "Down");
    EXPECT_EQ(run.Scope(frame, "Parameters").at("n"), std::to_string(frame));
  }
  EXPECT_EQ(stack.at(1).Line, 6);
  EXPECT_EQ(stack.at(151).Name, TDebugSession::MainFrameName);
  run.Session->SetBreakpoints(Main(), {});
  run.Session->Continue();
  run.Finish();
  EXPECT_EQ(run.Output(), "150\r\n");
}

TEST(Debugger, StepsIntoOverAndOut) {
  TDebugRun run;
  run.Session->SetBreakpoints(Main(), {{26}});
  run.Start();
  ASSERT_EQ(run.NextPauseLine(), 26);
  // Each resumption and the line it pauses at.
  struct TCase {
    void (TDebugSession::*Resume)();
    std::int32_t Line;
    const char *Frame;
  };
  const TCase cases[] = {
      {&TDebugSession::StepInto, 27, TDebugSession::MainFrameName},  // the loop body
      {&TDebugSession::StepInto, 19, "Square"},
      {&TDebugSession::StepOver, 20, "Square"},
      {&TDebugSession::StepOver, 26, TDebugSession::MainFrameName},  // past the end: the loop's next round
      {&TDebugSession::StepOver, 27, TDebugSession::MainFrameName},
      {&TDebugSession::StepInto, 19, "Square"},
      {&TDebugSession::StepOut, 26, TDebugSession::MainFrameName},
      {&TDebugSession::StepOver, 27, TDebugSession::MainFrameName},
      {&TDebugSession::StepOver, 28, TDebugSession::MainFrameName},  // Square ran without a pause
  };
  for (const TCase &c : cases) {
    (run.Session.get()->*c.Resume)();
    ASSERT_EQ(run.NextPauseLine(), c.Line);
    // A step that lands on a breakpoint stops for the breakpoint.
    EXPECT_EQ(run.Stop.Reason, c.Line == 26 ? TStopReason::Breakpoint : TStopReason::Step);
    EXPECT_EQ(run.Session->CallStack().at(0).Name, c.Frame);
  }
  EXPECT_TRUE(run.Session->RunToLine(Main(), 29));
  ASSERT_EQ(run.NextPauseLine(), 29);
  EXPECT_EQ(run.Scope(0, "Globals").at("total"), "14");
  run.Session->StepInto();
  ASSERT_EQ(run.NextPauseLine(), 13);
  const std::vector<TDebugFrame> stack = run.Session->CallStack();
  EXPECT_EQ(stack.at(0).Name, "TCounter.Bump");
  const TDebugVariable self = run.Find(0, "Parameters", "Self");
  EXPECT_EQ(self.Value, "TCounter(#1)");
  EXPECT_EQ(self.Type, "TCounter");
  run.Session->Continue();
  run.Finish();
}

TEST(Debugger, ConditionsAndHitCounts) {
  struct TCase {
    TBreakpointRequest Request;
    std::vector<std::string> PausesAtN;  // the parameter n at each pause
  };
  const TCase cases[] = {
      {{20, "n = 2", 0}, {"2"}},
      {{20, "", 2}, {"2", "3"}},
      {{20, "n > 1", 2}, {"3"}},
      {{20, "n > 5", 0}, {}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Request.Condition + " / " + std::to_string(c.Request.HitCount));
    TDebugRun run;
    run.Session->SetBreakpoints(Main(), {c.Request});
    run.Start();
    std::vector<std::string> seen;
    while (run.NextPauseLine() != 0) {
      seen.push_back(run.Scope(0, "Parameters").at("n"));
      run.Session->Continue();
    }
    run.Runner.join();
    EXPECT_EQ(seen, c.PausesAtN);
  }
}

TEST(Debugger, ConditionThatDoesNotCompilePausesWithTheReason) {
  TDebugRun run;
  run.Session->SetBreakpoints(Main(), {{20, "n +", 0}});
  run.Start();
  ASSERT_EQ(run.NextPauseLine(), 20);
  EXPECT_FALSE(run.Stop.ConditionError.empty());
  run.Session->SetBreakpoints(Main(), {{20, "'text'", 0}});
  run.Session->Continue();
  ASSERT_EQ(run.NextPauseLine(), 20);
  EXPECT_EQ(run.Stop.ConditionError, "the condition is not a Boolean expression");
}

TEST(Debugger, WatchExpressionsInEachFrame) {
  TDebugRun run;
  run.Session->SetBreakpoints(Main(), {{20}});
  run.Start();
  ASSERT_EQ(run.NextPauseLine(), 20);
  run.Session->Continue();
  ASSERT_EQ(run.NextPauseLine(), 20);  // n = 2
  struct TCase {
    std::int32_t Frame;
    const char *Expression;
    bool Ok;
    const char *Value;
  };
  const TCase cases[] = {
      {0, "n * 10 + doubled", true, "24"},
      {0, "Square(5)", true, "25"},
      {0, "names[2] + '!'", true, "'it''s!'"},
      {1, "total", true, "1"},
      {1, "i > 1", true, "True"},
      {0, "1 div 0", false, nullptr},
      {0, "unknown", false, nullptr},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Expression);
    const TDebugValue v = run.Session->Evaluate(c.Frame, c.Expression);
    EXPECT_EQ(v.Ok, c.Ok) << v.Value;
    if (c.Value) {
      EXPECT_EQ(v.Value, c.Value);
    }
  }
  // The watches left the run as it was.
  EXPECT_EQ(run.Session->CallStack().size(), 2u);
  run.Session->SetBreakpoints(Main(), {});
  run.Session->Continue();
  run.Finish();
  EXPECT_EQ(run.Output(), "14\r\n");
  EXPECT_EQ(run.Prog->Msgs->MsgCount(), 0);
}

TEST(Debugger, StopEndsAPausedRun) {
  TDebugRun run;
  run.Session->SetBreakpoints(Main(), {{27}});
  run.Start();
  ASSERT_EQ(run.NextPauseLine(), 27);
  run.Session->Stop();
  run.Finish();
  ASSERT_EQ(run.Prog->Msgs->MsgCount(), 1);
  EXPECT_EQ(run.Prog->Msgs->MsgAt(0)->FormattedText(), "Runtime Error: Script was stopped. [line: 27, column: 9]");
}

TEST(Debugger, PausedTimeIsNotRunTime) {
  TDebugRun run;
  run.Prog->Timeout = 1;
  run.Session->StopOnEntry = true;
  run.Start();
  ASSERT_EQ(run.NextPauseLine(), 24);
  EXPECT_EQ(run.Stop.Reason, TStopReason::Entry);
  // Longer than the time-out, paused.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  run.Session->Continue();
  run.Finish();
  EXPECT_EQ(run.Prog->Msgs->MsgCount(), 0);
  EXPECT_EQ(run.Output(), "14\r\n");
}

TEST(Debugger, PauseRequestStopsARunningLoop) {
  TDebugRun run("var i: Integer;\nwhile True do\n  i := i + 1;\n");
  run.Start();
  run.Session->Pause();
  const std::int32_t line = run.NextPauseLine();
  EXPECT_TRUE(line == 2 || line == 3);
  EXPECT_EQ(run.Stop.Reason, TStopReason::Pause);
}

TEST(Debugger, BreakpointSetWhileRunningIsMet) {
  // The run has had nothing to watch for and skips the session meanwhile.
  TDebugRun run("var i: Integer;\nwhile True do\n  i := i + 1;\n");
  run.Start();
  run.Session->SetBreakpoints(Main(), {{3}});
  EXPECT_EQ(run.NextPauseLine(), 3);
  EXPECT_EQ(run.Stop.Reason, TStopReason::Breakpoint);
}
