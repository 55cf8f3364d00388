// kiv2Debug: a debugger for hosts — breakpoints, stepping, the call stack and
// the variables of a paused run.
//
//   auto session = TDebugSession::Attach(prog.get());   // prog->Debugger
//   session->SetBreakpoints(MainModuleName, {{12}});
//   session->OnPaused = [](const TDebugStop &stop) { /* tell the user */ };
//   std::thread run([&] { prog->Execute(); });
//   ... session->WaitForPause(); session->CallStack(); session->StepOver(); ...
//
// Threads: the run goes on its own thread, as a host runs it anyway to stay
// responsive. A pause blocks that thread inside the statement step until the
// host resumes it. Every other operation may be called from any thread; those
// that read the run's data (CallStack, Scopes, Variables, Evaluate) are carried
// out on the run's thread while it is paused, and the caller waits for them.
// OnPaused and OnEnded are called on the run's thread: a host hands them on to
// its own thread and returns.
//
// Time: a pause does not count towards the run's time-out; Stop ends a paused
// run at once with "Script was stopped." at the statement it was paused at.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kiv2Exprs.h"

// A breakpoint as the host asks for it. Condition: a Boolean script
// expression, evaluated in the paused frame, empty for none. HitCount: the
// run pauses when the breakpoint is reached (and its condition holds) for the
// HitCount-th time and every time after; 0 or 1 pause at once.
struct TBreakpointRequest {
  TBreakpointRequest(std::int32_t line = 0, std::string condition = {}, std::int32_t hitCount = 0)
      : Line(line), Condition(std::move(condition)), HitCount(hitCount) {}
  std::int32_t Line = 0;
  std::string Condition;
  std::int32_t HitCount = 0;
};

// Where a breakpoint landed: the first line at or after the one asked for that
// holds a statement (Verified false when there is none). Id names it in
// TDebugStop.
struct TBreakpointPlace {
  std::int32_t Id = 0;
  bool Verified = false;
  std::int32_t Line = 0;
  std::int32_t Column = 0;
};

enum class TStopReason { Entry, Breakpoint, Step, Pause };

// Why and where a run paused.
struct TDebugStop {
  TStopReason Reason = TStopReason::Step;
  std::int32_t BreakpointId = 0;  // Reason Breakpoint
  std::string File;               // the source's name; MainModuleName for the main text
  std::int32_t Line = 0;
  std::int32_t Column = 0;
  std::string ConditionError;  // a condition that failed to compile or run pauses with its reason
};

// One entry of the call stack, innermost first.
struct TDebugFrame {
  std::string Name;  // "TShape.Area", "Fib", or MainFrameName
  std::string File;
  std::int32_t Line = 0;
  std::int32_t Column = 0;
};

// A group of a frame's variables: "Parameters" (with Self), "Locals" (with
// Result) or "Globals".
struct TDebugScope {
  std::string Name;
  std::int32_t Ref = 0;
};

// A variable, member or element: its declared type and its value written as a
// script literal (an object as its class and identity). Ref > 0: it has members
// that Variables(Ref) lists.
struct TDebugVariable {
  std::string Name;
  std::string Type;
  std::string Value;
  std::int32_t Ref = 0;
};

struct TDebugValue {
  bool Ok = false;
  std::string Value;  // the value, or why there is none
  std::string Type;
  std::int32_t Ref = 0;
};

class TDebugSession : public IDebugger, public std::enable_shared_from_this<TDebugSession> {
public:
  // The name of the outermost frame, the main program's statements.
  static constexpr const char *MainFrameName = "<main>";
  // Elements of an array or characters of a string shown in one value line.
  static constexpr std::size_t MaxValueItems = 20;
  static constexpr std::size_t MaxValueText = 200;

  // A session debugging `prog` (a main program, compiled without errors) from
  // its next run on: it becomes prog->Debugger. The program holds the session;
  // the host keeps the pointer it gets.
  static std::shared_ptr<TDebugSession> Attach(TProgram *prog);
  explicit TDebugSession(TProgram *prog);
  ~TDebugSession() override;

  // Pause at the first statement of the run (set before it starts).
  bool StopOnEntry = false;
  std::function<void(const TDebugStop &)> OnPaused;
  std::function<void()> OnEnded;

  // Replaces the breakpoints of one source (MainModuleName for the main
  // text); returns where each landed, in the order given. Any time, any thread.
  std::vector<TBreakpointPlace> SetBreakpoints(const std::string &file, const std::vector<TBreakpointRequest> &requests);
  // The lines of a source that hold a statement, ascending.
  std::vector<std::int32_t> StatementLines(const std::string &file) const;

  // Resuming a paused run; nothing when the run is not paused.
  void Continue();
  void StepInto();
  void StepOver();
  void StepOut();
  // Runs to the first statement at or after the line (and stops at
  // breakpoints on the way); false when the source has no statement there.
  bool RunToLine(const std::string &file, std::int32_t line);
  // Pauses a running run at its next statement.
  void Pause();
  // Ends the run, paused or not, at its next statement; also a run that has
  // not begun yet. A session that was stopped stops every later run too: a
  // host attaches a new session for each run it may stop.
  void Stop();

  bool IsPaused() const;
  bool IsRunning() const;
  // Waits until the run pauses or has ended (then the result is empty); a
  // run that has not begun yet is waited for.
  std::optional<TDebugStop> WaitForPause();

  // While paused (else empty): the call stack, innermost first; the scopes of
  // one frame; the members behind a Ref; an expression's value in a frame.
  std::vector<TDebugFrame> CallStack();
  std::vector<TDebugScope> Scopes(std::int32_t frame);
  std::vector<TDebugVariable> Variables(std::int32_t ref);
  TDebugValue Evaluate(std::int32_t frame, const std::string &expression);

  // IDebugger, called by the run.
  void DebugStarted(TProgram *mainProgram) override;
  void DebugStep(TProgram *program, TExpr *statement) override;
  void DebugStopped(TProgram *mainProgram) override;
  void FunctionEntered(TProgram *program, TExpr *callExpr) override;
  void FunctionLeft(TProgram *program, TExpr *callExpr) override;

private:
  enum class TMode { Run, StepInto, StepOver, StepOut };
  struct TBreakpoint;
  struct TCall;
  struct TFrame;
  struct TPlace;

  void Resume(TMode mode);
  // Makes every statement step reach DebugStep again (the run's steps skip
  // the session while there is nothing to watch for).
  void WatchSteps();
  void PauseHere(TProgram *program, TExpr *statement, TDebugStop stop);
  bool BreakpointHit(TProgram *program, TExpr *statement, TDebugStop &stop);
  void RefreshBreakpoints();
  // Runs `job` on the run's thread while it is paused; false when it is not.
  bool OnRunThread(const std::function<void()> &job);
  std::vector<TFrame> Frames() const;
  std::int32_t AddPlace(TPlace place);
  TDebugVariable Describe(const std::string &name, TSymbol *type, const Variant *cells);
  std::vector<TDebugVariable> Members(const TPlace &place);
  bool EvaluateIn(const TFrame &frame, const std::string &expression, Variant &value, TSymbol *&type,
                  std::string &error);
  TBreakpointPlace Place(const std::string &file, std::int32_t line) const;
  // The source files that hold statements, each once; and those of them that
  // are `file`. A file name is compared once per source file, not once per
  // statement of a large script.
  std::vector<const TSourceFile *> StatementFiles() const;
  static std::vector<const TSourceFile *> FilesNamed(const std::vector<const TSourceFile *> &files,
                                                    const std::string &file);

  TProgram *Prog;
  // Guards everything below up to the run-thread part, and the handover of
  // jobs and commands while paused.
  mutable std::mutex Lock;
  std::condition_variable Changed;
  std::unordered_map<std::string, std::vector<std::shared_ptr<TBreakpoint>>> Breakpoints;
  std::atomic<std::uint64_t> BreakpointsVersion{1};
  std::shared_ptr<TBreakpoint> RunTo;
  std::int32_t NextBreakpointId = 1;
  bool Running = false;
  bool Ended = false;  // a run has ended and no other begun since
  bool Paused = false;
  std::optional<TMode> Command;  // the resumption a paused run is waiting for
  std::deque<std::function<void()>> Jobs;
  std::uint64_t JobsDone = 0;
  std::uint64_t Pauses = 0;  // counted up at every resumption and at the end
  TDebugStop LastStop;
  std::atomic<bool> PauseRequested{false};
  std::atomic<bool> StopRequested{false};
  std::thread::id RunThread;

  // The run's thread only.
  TMode Mode = TMode::Run;
  std::int32_t StartDepth = 0;
  std::int32_t StartLine = 0;
  const TSourceFile *StartFile = nullptr;
  std::uint64_t SeenVersion = 0;
  // Breakpoints by source and statement position, copied from Breakpoints.
  std::unordered_map<const TSourceFile *, std::vector<std::shared_ptr<TBreakpoint>>> Active;
  std::vector<TCall> Calls;
  // Calls under way: the depth that stepping compares.
  std::int32_t Depth() const;
  bool Evaluating = false;
  TProgram *PausedProgram = nullptr;
  TExpr *PausedStatement = nullptr;
  std::vector<TPlace> Places;
  std::vector<std::unique_ptr<TMsgs>> EvalMsgs;  // the watches' messages, for as long as the pause
};
