// kiv2Debug: the debug session — breakpoints and stepping on the run's
// thread, and the reading of a paused run's frames and data.
#include "kiv2Debug.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "kiv2Compiler.h"
#include "kiv2DateUtils.h"
#include "kiv2ExprsNode.h"
#include "kiv2RunControl.h"

// One requested breakpoint, or the temporary target of RunToLine. It is held by shared_ptr because
// the requesting side's list and the run's Active map both refer to it: SetBreakpoints can replace
// a list while the run still works with the old entry.
struct TDebugSession::TBreakpoint {
  std::int32_t Id = 0;
  std::string File;
  TBreakpointPlace Place;
  std::string Condition;
  std::int32_t HitCount = 0;
  // The run's thread only: hits so far, and the condition compiled in the
  // scope of the statement it stands at.
  std::int32_t Hits = 0;
  // Stands before ConditionNode so that the node is destroyed first, members being destroyed in
  // reverse order. DebugStopped resets the two in the same order.
  std::unique_ptr<TMsgs> ConditionMsgs;
  TExprPtr ConditionNode;
  std::string ConditionError;
  // Set at the first attempt, even one that fails, so that a bad condition is compiled once per
  // run and not at each hit.
  bool ConditionCompiled = false;
};

// A call whose callee has not returned: where its caller stood. A call
// whose arguments are still being evaluated has no frame of its own yet: the
// next call (or the paused statement) then stands in the same frame.
struct TDebugSession::TCall {
  TProgram *Caller;
  std::int32_t CallerBase;
  const TExpr *Call;
};

// A frame of the paused run: its program, its frame base and where it is.
struct TDebugSession::TFrame {
  TProgram *Program;
  std::int32_t Base;
  TSourcePos Pos;
};

// What a Ref stands for: data of a type in place, or one scope of a frame.
struct TDebugSession::TPlace {
  // Data uses Type and Cells, the three scope kinds use Frame. Cells points straight into the
  // stack or an object's data, so a place holds only while the run stays paused.
  enum class TKind { Data, Parameters, Locals, Globals } Kind = TKind::Data;
  TSymbol *Type = nullptr;
  const Variant *Cells = nullptr;
  std::int32_t Frame = 0;
};

namespace {

std::string FileOf(const TSourcePos &pos) { return pos.SourceFile ? pos.SourceFile->FileName : std::string(); }

// The name matches as written or after normalizing, so a caller may pass either spelling.
bool SameFile(const TSourceFile *source, const std::string &file) {
  return source && (source->FileName == file || source->FileName == TMsgs::NormalizeFileName(file));
}

// A string as a script literal: quotes doubled, control characters as #n.
std::string StringLiteral(std::string_view s, std::size_t maxChars) {
  // Quotes open and close around runs of printable characters: a, line feed, b becomes 'a'#10'b',
  // and it's becomes 'it''s'. maxChars counts characters of the source, not of the longer literal,
  // and the dots that mark a cut stand outside the quotes.
  std::string out;
  bool quoted = false;
  const std::size_t n = std::min(s.size(), maxChars);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 32) {
      if (quoted) out += '\'';
      quoted = false;
      out += '#' + std::to_string(c);
      continue;
    }
    if (!quoted) out += '\'';
    quoted = true;
    if (c == '\'') out += '\'';
    out += static_cast<char>(c);
  }
  if (quoted) out += '\'';
  if (out.empty()) out = "''";
  if (n < s.size()) out += "...";
  return out;
}

std::string FloatLiteral(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buffer[40];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, d);
    if (std::strtod(buffer, nullptr) == d) break;
  }
  std::string text = buffer;
  // A whole number gets a fraction so that it reads as a Float: 3 becomes 3.0, but 1e+20 already
  // shows what it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string CellLiteral(const Variant &v, const TSymbol *type) {
  switch (v.Kind()) {
    case TVarKind::Empty: return "Unassigned";
    case TVarKind::Byte:
    case TVarKind::Word:
    case TVarKind::Integer:
      // A Float variable's cell can hold an integer; it is shown by its declared type, so 3
      // appears as 3.0.
      if (type && SameName(type->Name, "Float")) return FloatLiteral(v.RawInt());
      return std::to_string(v.RawInt());
    case TVarKind::Float: return FloatLiteral(v.RawDouble());
    case TVarKind::Date: return FloatLiteral(v.RawDouble()) + " {" + DateTimeToStr(v.RawDouble()) + "}";
    case TVarKind::String: return StringLiteral(v.RawString(), TDebugSession::MaxValueText);
    case TVarKind::Boolean: return v.RawBool() ? "True" : "False";
  }
  return "";
}

// Whether a type's data has members to expand.
// A type as a declaration names it: by its name, or described when it has
// none.
std::string TypeName(const TSymbol *type) {
  return type && !type->Name.empty() ? type->Name : TypeDisplayName(type);
}

// Classes count here although a class variable is one cell holding the object's id. A caller that
// cares about the number of cells must except them, as Evaluate does.
bool IsStructured(const TSymbol *type) {
  return SymbolCast<const TRecordSymbol>(type) || SymbolCast<const TArraySymbol>(type) ||
         SymbolCast<const TClassSymbol>(type);
}

// The fields of a class and its ancestors, the oldest first.
std::vector<TFieldSymbol *> FieldsOf(TClassSymbol *cls) {
  // The chain runs from the class up to its root and is then walked backwards, which puts
  // inherited fields first.
  std::vector<TClassSymbol *> chain;
  for (TClassSymbol *c = cls; c; c = c->Parent) chain.push_back(c);
  std::vector<TFieldSymbol *> fields;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (std::int32_t i = 0; i < (*it)->Members->Count(); ++i)
      if (auto *field = SymbolCast<TFieldSymbol>((*it)->Members->GetSymbol(i))) fields.push_back(field);
  return fields;
}

std::vector<TMemberSymbol *> MembersOf(TRecordSymbol *record) {
  std::vector<TMemberSymbol *> members;
  for (std::int32_t i = 0; i < record->Members->Count(); ++i)
    if (auto *member = SymbolCast<TMemberSymbol>(record->Members->GetSymbol(i))) members.push_back(member);
  return members;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life and breakpoints

std::shared_ptr<TDebugSession> TDebugSession::Attach(TProgram *prog) {
  auto session = std::make_shared<TDebugSession>(prog);
  prog->Debugger = session;
  return session;
}

TDebugSession::TDebugSession(TProgram *prog) : Prog(prog) {}

TDebugSession::~TDebugSession() = default;

std::vector<const TSourceFile *> TDebugSession::StatementFiles() const {
  std::vector<const TSourceFile *> files;
  const TSourceFile *last = nullptr;
  Prog->ForEachStatementPosition([&](const TSourcePos &pos) {
    // Skips the search of the list for the usual run of statements from one file; the search below
    // still catches a file that comes up again later.
    if (pos.SourceFile == last) return;  // statements come file by file
    last = pos.SourceFile;
    if (std::find(files.begin(), files.end(), last) == files.end()) files.push_back(last);
  });
  return files;
}

// Several source objects can match one name, so all of them are returned and a breakpoint is set
// in each.
std::vector<const TSourceFile *> TDebugSession::FilesNamed(const std::vector<const TSourceFile *> &files,
                                                           const std::string &file) {
  std::vector<const TSourceFile *> named;
  for (const TSourceFile *source : files)
    if (SameFile(source, file)) named.push_back(source);
  return named;
}

// Whether a statement lies in one of `files`.
static bool InFiles(const TSourcePos &pos, const std::vector<const TSourceFile *> &files) {
  return std::find(files.begin(), files.end(), pos.SourceFile) != files.end();
}

TBreakpointPlace TDebugSession::Place(const std::string &file, std::int32_t line) const {
  // The first statement at or after the line; of several on that line, the
  // one that comes first in the text.
  TBreakpointPlace best;
  const std::vector<const TSourceFile *> files = FilesNamed(StatementFiles(), file);
  if (!files.empty()) {
    Prog->ForEachStatementPosition([&](const TSourcePos &pos) {
      if (pos.Line < line || !InFiles(pos, files)) return;
      if (!best.Verified || pos.Line < best.Line || (pos.Line == best.Line && pos.Column < best.Column)) {
        best.Verified = true;
        best.Line = pos.Line;
        best.Column = pos.Column;
      }
    });
  }
  // With no statement to stand at, the place stays unverified and echoes the requested line;
  // RefreshBreakpoints leaves such a breakpoint out.
  if (!best.Verified) best.Line = line;
  return best;
}

std::vector<std::int32_t> TDebugSession::StatementLines(const std::string &file) const {
  std::vector<std::int32_t> lines;
  const std::vector<const TSourceFile *> files = FilesNamed(StatementFiles(), file);
  if (!files.empty())
    Prog->ForEachStatementPosition([&](const TSourcePos &pos) {
      if (InFiles(pos, files)) lines.push_back(pos.Line);
    });
  // Statements may share a line or come out of line order; unique removes only neighbours, so the
  // sort must come first.
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

// Replaces the whole list kept under this file name, so an empty request list removes its
// breakpoints. Each breakpoint gets a new id and starts with no hits, even where an equal one
// stood before. The places come back in the order of the requests.
std::vector<TBreakpointPlace> TDebugSession::SetBreakpoints(const std::string &file,
                                                            const std::vector<TBreakpointRequest> &requests) {
  std::vector<std::shared_ptr<TBreakpoint>> list;
  std::vector<TBreakpointPlace> places;
  std::lock_guard lock(Lock);
  for (const TBreakpointRequest &request : requests) {
    auto bp = std::make_shared<TBreakpoint>();
    bp->Id = NextBreakpointId++;
    bp->File = file;
    bp->Place = Place(file, request.Line);
    bp->Place.Id = bp->Id;
    bp->Condition = request.Condition;
    bp->HitCount = request.HitCount;
    places.push_back(bp->Place);
    list.push_back(std::move(bp));
  }
  Breakpoints[file] = std::move(list);
  // The version is raised under the lock, together with the list, and before the debug bit is set.
  // DebugStep clears the bit first and compares versions afterwards, so in either interleaving the
  // change is noticed.
  BreakpointsVersion.fetch_add(1);
  WatchSteps();
  return places;
}

// On the run's thread: the breakpoints by source, for the step to look up.
void TDebugSession::RefreshBreakpoints() {
  std::lock_guard lock(Lock);
  // Read under the lock that the writers hold, so the number belongs to the lists copied below. A
  // later change raises it again and brings another refresh.
  SeenVersion = BreakpointsVersion.load();
  Active.clear();
  const std::vector<const TSourceFile *> files = StatementFiles();
  auto add = [&](const std::shared_ptr<TBreakpoint> &bp) {
    if (!bp->Place.Verified) return;
    for (const TSourceFile *source : FilesNamed(files, bp->File)) {
      auto &list = Active[source];
      // The same breakpoint can be reached twice for one source; a second entry would count its
      // hits double.
      if (std::find(list.begin(), list.end(), bp) == list.end()) list.push_back(bp);
    }
  };
  for (const auto &[file, list] : Breakpoints)
    for (const auto &bp : list) add(bp);
  if (RunTo) add(RunTo);
}

// ---------------------------------------------------------------------------
// Commands

void TDebugSession::Resume(TMode mode) {
  {
    std::lock_guard lock(Lock);
    if (!Paused) return;
    Command = mode;
    Paused = false;
    ++Pauses;
  }
  Changed.notify_all();
}

void TDebugSession::Continue() { Resume(TMode::Run); }
void TDebugSession::StepInto() { Resume(TMode::StepInto); }
void TDebugSession::StepOver() { Resume(TMode::StepOver); }
void TDebugSession::StepOut() { Resume(TMode::StepOut); }

// Returns false, with the run still paused, when no statement lies at or after the line. The
// target is a breakpoint without id or condition that PauseHere drops at the next pause, whatever
// caused that pause.
bool TDebugSession::RunToLine(const std::string &file, std::int32_t line) {
  {
    std::lock_guard lock(Lock);
    if (!Paused) return false;
    auto bp = std::make_shared<TBreakpoint>();
    bp->File = file;
    bp->Place = Place(file, line);
    if (!bp->Place.Verified) return false;
    RunTo = std::move(bp);
    BreakpointsVersion.fetch_add(1);
  }
  // Called after the block has released the lock, since Resume takes it itself.
  Resume(TMode::Run);
  return true;
}

void TDebugSession::Pause() {
  // The request is stored before the debug bit is set: DebugStep clears the bit and then looks at
  // the request again, so the opposite order could leave a request unseen.
  PauseRequested = true;
  WatchSteps();
}

// Turns the calls of DebugStep back on after it has switched them off for lack of anything to
// watch. The other bits of State keep their values.
void TDebugSession::WatchSteps() { Prog->RunControl->State.fetch_or(TRunControl::DebugBit); }

void TDebugSession::Stop() {
  {
    std::lock_guard lock(Lock);
    // Stays set so that DebugStarted can repeat a stop that came too early, and so that PauseHere
    // neither begins nor continues a pause.
    StopRequested = true;
    if (Paused) {
      Paused = false;
      ++Pauses;
    }
  }
  Prog->Stop();
  Changed.notify_all();
}

bool TDebugSession::IsPaused() const {
  std::lock_guard lock(Lock);
  return Paused;
}

bool TDebugSession::IsRunning() const {
  std::lock_guard lock(Lock);
  return Running;
}

// Returns at once when the run is already paused, and gives nullopt once the run has ended. The
// end stays on record until the next DebugStarted, so a wait between two runs does not block.
std::optional<TDebugStop> TDebugSession::WaitForPause() {
  std::unique_lock lock(Lock);
  Changed.wait(lock, [&] { return Paused || Ended; });
  if (!Paused) return std::nullopt;
  return LastStop;
}

// ---------------------------------------------------------------------------
// The run's side

void TDebugSession::DebugStarted(TProgram *) {
  std::lock_guard lock(Lock);
  Running = true;
  Paused = false;
  Command.reset();
  Ended = false;
  RunThread = std::this_thread::get_id();
  // A stop asked for before the run began (which cleared it) holds.
  if (StopRequested) Prog->Stop();
  Calls.clear();
  // Stopping on entry is a step into from depth -1. No real depth equals that, so the first
  // statement pauses, and DebugStep reports it as Entry.
  Mode = StopOnEntry ? TMode::StepInto : TMode::Run;
  StartDepth = -1;
  StartFile = nullptr;
  // Makes the first step load the breakpoints, since any list set so far has raised the version
  // above 0.
  SeenVersion = 0;
  for (auto &[file, list] : Breakpoints)
    for (auto &bp : list) bp->Hits = 0;
}

void TDebugSession::DebugStopped(TProgram *) {
  {
    std::lock_guard lock(Lock);
    Running = false;
    Ended = true;
    Paused = false;
    RunTo.reset();
    // Together with the notification below, this frees callers whose jobs will not run any more;
    // OnRunThread then returns false to them.
    ++Pauses;
    Jobs.clear();
    Places.clear();
    EvalMsgs.clear();
    // Conditions are compiled anew for the next run.
    for (auto &[file, list] : Breakpoints)
      for (auto &bp : list) {
        bp->ConditionNode.reset();
        bp->ConditionMsgs.reset();
        bp->ConditionCompiled = false;
      }
  }
  Active.clear();
  Changed.notify_all();
  // Called after the lock is released, so the handler can call the session's own methods.
  if (OnEnded) OnEnded();
}

std::int32_t TDebugSession::Depth() const { return static_cast<std::int32_t>(Calls.size()); }

void TDebugSession::FunctionEntered(TProgram *program, TExpr *callExpr) {
  // Calls made by a condition or a watched expression are not part of the run: recording them
  // would upset the stepping depth and the call stack. The base pointer is read here as the
  // caller's, which Frames relies on.
  if (Evaluating) return;
  Calls.push_back(TCall{program, program->Stack->BasePointer, callExpr});
}

void TDebugSession::FunctionLeft(TProgram *, TExpr *) {
  if (Evaluating || Calls.empty()) return;
  Calls.pop_back();
  // Stepping over the last statement of a body goes on in the caller: the
  // next statement there pauses, not one of a later call at the old depth.
  if (Mode == TMode::StepOver && Depth() < StartDepth) {
    // For example, a step over started at depth 2 returns to depth 1: the start becomes depth 1
    // with line -1, which no statement has, so the next statement at depth 1 pauses even on the
    // line of the call.
    StartDepth = Depth();
    StartLine = -1;
  }
}

void TDebugSession::DebugStep(TProgram *program, TExpr *statement) {
  // Without this test a function called by a condition could hit breakpoints and pause inside its
  // own evaluation.
  if (Evaluating || !statement) return;
  const TSourcePos pos = statement->SourcePos();
  const std::int32_t depth = Depth();
  bool pause = false;
  TDebugStop stop;
  stop.Reason = TStopReason::Step;
  switch (Mode) {
    case TMode::Run: break;
    // A change of depth alone is enough, so a recursive call pauses even on the same line. Several
    // statements on one line at one depth count as a single step.
    case TMode::StepInto: pause = depth != StartDepth || pos.Line != StartLine || pos.SourceFile != StartFile; break;
    case TMode::StepOver:
      pause = depth < StartDepth || (depth == StartDepth && (pos.Line != StartLine || pos.SourceFile != StartFile));
      break;
    case TMode::StepOut: pause = depth < StartDepth; break;
  }
  if (StartDepth < 0 && Mode == TMode::StepInto) stop.Reason = TStopReason::Entry;
  // The plain load keeps the common case cheap. The request is used up even if a step pauses here
  // anyway, so that it does not cause a second pause later.
  if (PauseRequested.load() && PauseRequested.exchange(false) && !pause) {
    pause = true;
    stop.Reason = TStopReason::Pause;
  }
  if (SeenVersion != BreakpointsVersion.load(std::memory_order_relaxed)) RefreshBreakpoints();
  // Asked even when a step already pauses here, so that hits are counted and the breakpoint is
  // named as the reason.
  if (!Active.empty() && BreakpointHit(program, statement, stop)) pause = true;
  if (pause) {
    PauseHere(program, statement, stop);
  } else if (Mode == TMode::Run && Active.empty()) {
    // Nothing to watch for: the statements go the fast way until a
    // breakpoint or a pause request turns the steps on again. A request
    // made meanwhile is seen here or turns them on after this.
    Prog->RunControl->State.fetch_and(~TRunControl::DebugBit);
    if (PauseRequested.load() || SeenVersion != BreakpointsVersion.load()) WatchSteps();
  }
}

bool TDebugSession::BreakpointHit(TProgram *program, TExpr *statement, TDebugStop &stop) {
  const TSourcePos pos = statement->SourcePos();
  auto found = Active.find(pos.SourceFile);
  if (found == Active.end()) return false;
  bool hit = false;
  for (const auto &bp : found->second) {
    // Place has already moved the breakpoint to an exact statement, so other statements on the
    // same line do not count as hits.
    if (bp->Place.Line != pos.Line || bp->Place.Column != pos.Column) continue;
    if (bp == RunTo) {
      hit = true;
      stop.Reason = TStopReason::Step;
      continue;
    }
    if (!bp->Condition.empty()) {
      if (!bp->ConditionCompiled) {
        bp->ConditionCompiled = true;
        bp->ConditionMsgs = std::make_unique<TMsgs>();
        Tkiv2Compiler compiler;
        bp->ConditionNode = compiler.CompileExpression(bp->Condition, program, *bp->ConditionMsgs);
        if (!bp->ConditionNode) {
          bp->ConditionError = bp->ConditionMsgs->MsgCount() > 0 ? bp->ConditionMsgs->MsgAt(0)->Text : "invalid";
        } else if (!TypeAccepts(Prog->BooleanType(), bp->ConditionNode->Typ)) {
          bp->ConditionError = "the condition is not a Boolean expression";
          bp->ConditionNode.reset();
        }
      }
      if (bp->ConditionNode) {
        // Turns off the session's hooks while the condition runs, since it may call script
        // functions.
        Evaluating = true;
        std::string error;
        bool holds = false;
        try {
          holds = ValueAsBoolean(bp->ConditionNode->Evaluate());
        } catch (const std::exception &e) {
          error = *e.what() ? e.what() : "the condition failed";
        }
        // The error belongs to the condition and is reported through the stop, so it is taken off
        // the program and the run can go on.
        if (!error.empty()) program->TakeRaised();
        Evaluating = false;
        if (!error.empty()) {
          stop.ConditionError = error;
        } else if (!holds) {
          continue;
        }
      } else {
        stop.ConditionError = bp->ConditionError;
      }
    }
    // With a HitCount of 3 the first two hits pass, and the third and each later one stop; 0 and 1
    // stop at the first. Only hits whose condition holds are counted. A condition that fails stops
    // at once, without counting, so that its error gets seen.
    if (stop.ConditionError.empty() && ++bp->Hits < bp->HitCount) continue;
    hit = true;
    stop.Reason = TStopReason::Breakpoint;
    stop.BreakpointId = bp->Id;
  }
  return hit;
}

// Holds the run's thread inside the current statement's step until a command or a stop arrives.
// Meanwhile the thread carries out the jobs that OnRunThread queues, which is how other threads
// read the stack without touching it themselves.
void TDebugSession::PauseHere(TProgram *program, TExpr *statement, TDebugStop stop) {
  const TSourcePos pos = statement->SourcePos();
  stop.File = FileOf(pos);
  stop.Line = pos.Line;
  stop.Column = pos.Column;
  std::unique_lock lock(Lock);
  if (RunTo) {
    RunTo.reset();
    // Makes the next step rebuild Active, which still holds the target just dropped.
    BreakpointsVersion.fetch_add(1);
  }
  if (StopRequested) return;
  Paused = true;
  LastStop = stop;
  PausedProgram = program;
  PausedStatement = statement;
  Command.reset();
  // Paired with the Resume below, which is reached however the wait ends.
  Prog->RunControl->Pause();
  lock.unlock();
  Changed.notify_all();
  // The handler runs on this thread without the lock, so it may give a command right away. The
  // wait below tests Command before sleeping and does not miss it.
  if (OnPaused) OnPaused(stop);
  lock.lock();
  for (;;) {
    Changed.wait(lock, [&] { return Command || !Jobs.empty() || StopRequested; });
    if (!Jobs.empty()) {
      std::function<void()> job = std::move(Jobs.front());
      Jobs.pop_front();
      // The lock is released for the job, so that commands and further jobs can arrive while it
      // runs. Waiting jobs are done before a command is looked at.
      lock.unlock();
      job();
      lock.lock();
      ++JobsDone;
      Changed.notify_all();
      continue;
    }
    break;
  }
  // A stop leaves no command behind, and the run then goes on in Run mode towards its end.
  Mode = Command.value_or(TMode::Run);
  Command.reset();
  // Refs are valid for one pause only: the cells behind them may change or vanish once the run
  // continues.
  Places.clear();
  EvalMsgs.clear();
  // The point that the next step is measured from. Depth is never negative, so later steps are not
  // taken for the entry.
  StartDepth = Depth();
  StartLine = pos.Line;
  StartFile = pos.SourceFile;
  Prog->RunControl->Resume();
  lock.unlock();
  Changed.notify_all();
}

// Returns false when the run is not paused or the pause ends during the wait. Callers then keep
// the empty or preset result they started with.
bool TDebugSession::OnRunThread(const std::function<void()> &job) {
  std::unique_lock lock(Lock);
  if (!Paused) return false;
  // A handler called from PauseHere is already on the run's thread. Queuing would make that thread
  // wait for itself, so the job runs directly.
  if (std::this_thread::get_id() == RunThread) {
    lock.unlock();
    job();
    return true;
  }
  const std::uint64_t pause = Pauses;
  const std::uint64_t ticket = JobsDone + Jobs.size() + 1;
  Jobs.push_back(job);
  Changed.notify_all();
  Changed.wait(lock, [&] { return JobsDone >= ticket || Pauses != pause; });
  return JobsDone >= ticket && Pauses == pause;
}

// ---------------------------------------------------------------------------
// Reading a paused run

std::vector<TDebugSession::TFrame> TDebugSession::Frames() const {
  std::vector<TFrame> frames;
  TProgram *program = PausedProgram;
  std::int32_t base = Prog->Stack->BasePointer;
  frames.push_back(TFrame{program, base, PausedStatement->SourcePos()});
  // Innermost first: a call stands for its caller's frame once its callee
  // runs in a frame of its own.
  for (auto it = Calls.rbegin(); it != Calls.rend(); ++it) {
    // While g runs in f(g(1)) called from main, both calls have main's program and base as caller.
    // The innermost gives main's frame, placed at the call of g; the outer one is skipped, or main
    // would appear twice.
    if (it->Caller == program && it->CallerBase == base) continue;
    program = it->Caller;
    base = it->CallerBase;
    frames.push_back(TFrame{program, base, it->Call->SourcePos()});
  }
  return frames;
}

std::vector<TDebugFrame> TDebugSession::CallStack() {
  std::vector<TDebugFrame> result;
  OnRunThread([&] {
    for (const TFrame &frame : Frames()) {
      TDebugFrame out;
      auto *proc = dynamic_cast<TProcedure *>(frame.Program);
      // A program that is no procedure, or has no function symbol, is the main program; its frame
      // gets a fixed name.
      if (!proc || !proc->Func) {
        out.Name = MainFrameName;
      } else {
        auto *method = SymbolCast<TMethodSymbol>(proc->Func);
        out.Name = method && method->DeclaringClass ? method->DeclaringClass->Name + "." + proc->Func->Name
                                                    : proc->Func->Name;
      }
      out.File = FileOf(frame.Pos);
      out.Line = frame.Pos.Line;
      out.Column = frame.Pos.Column;
      result.push_back(std::move(out));
    }
  });
  return result;
}

// Refs start at 1, so that 0 can mean that there is nothing to expand. Variables subtracts the 1
// again.
std::int32_t TDebugSession::AddPlace(TPlace place) {
  Places.push_back(place);
  return static_cast<std::int32_t>(Places.size());
}

std::vector<TDebugScope> TDebugSession::Scopes(std::int32_t frame) {
  std::vector<TDebugScope> scopes;
  OnRunThread([&] {
    const std::vector<TFrame> frames = Frames();
    if (frame < 0 || frame >= static_cast<std::int32_t>(frames.size())) return;
    auto *proc = dynamic_cast<TProcedure *>(frames[static_cast<std::size_t>(frame)].Program);
    if (proc && proc->Func) {
      TPlace place;
      place.Frame = frame;
      place.Kind = TPlace::TKind::Parameters;
      // A method without parameters still gets this scope, because Self is listed there.
      if (proc->Func->ParamCount() > 0 || SymbolCast<TMethodSymbol>(proc->Func))
        scopes.push_back({"Parameters", AddPlace(place)});
      place.Kind = TPlace::TKind::Locals;
      scopes.push_back({"Locals", AddPlace(place)});
    }
    TPlace globals;
    globals.Kind = TPlace::TKind::Globals;
    globals.Frame = frame;
    scopes.push_back({"Globals", AddPlace(globals)});
  });
  return scopes;
}

TDebugVariable TDebugSession::Describe(const std::string &name, TSymbol *type, const Variant *cells) {
  TDebugVariable v;
  v.Name = name;
  v.Type = TypeName(type);
  if (SymbolCast<TClassOfSymbol>(type) && cells->IsString()) {
    v.Value = std::string(cells->RawString());  // a class reference holds the class's name
    return v;
  }
  if (SymbolCast<TClassSymbol>(type)) {
    // A cell that holds no integer is looked up as id 0. An id without an object is shown as nil.
    const std::int32_t id = cells->IsIntegerKind() ? cells->RawInt() : 0;
    TScriptObj *obj = Prog->FindObject(id);
    if (!obj) {
      v.Value = "nil";
      return v;
    }
    v.Value = obj->ClassSym->Name + "(#" + std::to_string(id) + ")";
    // The fields come from the object's actual class, not the declared type. They are read only
    // when the Ref is expanded, so objects that refer to each other cause no endless recursion
    // here.
    if (!FieldsOf(obj->ClassSym).empty()) v.Ref = AddPlace(TPlace{TPlace::TKind::Data, obj->ClassSym, obj->Data.data(), 0});
    return v;
  }
  if (!IsStructured(type)) {
    v.Value = CellLiteral(*cells, type);
    return v;
  }
  // Records and arrays: their members in brackets, the way constants of
  // their type are written, cut after a few.
  const TPlace place{TPlace::TKind::Data, type, cells, 0};
  // Members and Describe call each other down through nested records and arrays. An array of three
  // integers gives (1, 2, 3) and a record gives (X: 1; Y: 2).
  const std::vector<TDebugVariable> members = Members(place);
  const bool isArray = SymbolCast<TArraySymbol>(type) != nullptr;
  std::string text = "(";
  for (std::size_t i = 0; i < members.size() && i < MaxValueItems; ++i) {
    if (i > 0) text += isArray ? ", " : "; ";
    if (!isArray) text += members[i].Name + ": ";
    text += members[i].Value;
  }
  if (members.size() > MaxValueItems) text += ", ...";
  v.Value = text + ")";
  if (!members.empty()) v.Ref = AddPlace(place);
  return v;
}

std::vector<TDebugVariable> TDebugSession::Members(const TPlace &place) {
  std::vector<TDebugVariable> out;
  if (auto *record = SymbolCast<TRecordSymbol>(place.Type)) {
    for (TMemberSymbol *m : MembersOf(record)) out.push_back(Describe(m->Name, m->Typ, place.Cells + m->Offset));
  } else if (auto *array = SymbolCast<TArraySymbol>(place.Type)) {
    // Elements lie one after another, each as many cells as its type needs and at least one. With
    // LowBound 1 and a size of 2, the second element is labelled [2] and starts at cell 2.
    const std::int32_t size = array->Typ ? std::max(array->Typ->Size, 1) : 1;
    for (std::int32_t i = 0; i < array->ElementCount; ++i) {
      std::string index(1, '[');
      index += std::to_string(array->LowBound + i);
      index += ']';
      out.push_back(Describe(index, array->Typ, place.Cells + i * size));
    }
  } else if (auto *cls = SymbolCast<TClassSymbol>(place.Type)) {
    for (TFieldSymbol *f : FieldsOf(cls)) out.push_back(Describe(f->Name, f->Typ, place.Cells + f->Offset));
  }
  return out;
}

std::vector<TDebugVariable> TDebugSession::Variables(std::int32_t ref) {
  std::vector<TDebugVariable> out;
  OnRunThread([&] {
    if (ref <= 0 || ref > static_cast<std::int32_t>(Places.size())) return;
    // A copy, not a reference: Describe adds places while the members are read, and a growing
    // vector would leave a reference dangling.
    const TPlace place = Places[static_cast<std::size_t>(ref - 1)];
    if (place.Kind == TPlace::TKind::Data) {
      out = Members(place);
      return;
    }
    TStack &stack = *Prog->Stack;
    if (place.Kind == TPlace::TKind::Globals) {
      for (std::int32_t i = 0; i < Prog->RootTable->Count(); ++i) {
        auto *data = SymbolCast<TDataSymbol>(Prog->RootTable->GetSymbol(i));
        if (data && data->Level == 0)
          out.push_back(Describe(data->Name, data->Typ, &stack[stack.LevelBase(0) + data->StackAddr]));
      }
      return;
    }
    const std::vector<TFrame> frames = Frames();
    if (place.Frame >= static_cast<std::int32_t>(frames.size())) return;
    const TFrame &frame = frames[static_cast<std::size_t>(place.Frame)];
    auto *proc = dynamic_cast<TProcedure *>(frame.Program);
    if (!proc || !proc->Func) return;
    TFuncSymbol *func = proc->Func;
    auto cellOf = [&](TDataSymbol *sym) -> const Variant * {
      const Variant *cell = &stack[frame.Base + sym->StackAddr];
      // The cell of a var parameter holds the stack index of the variable passed. With base 100
      // and address 2, cell 102 may hold 7, and the value shown is that of cell 7.
      if (SymbolCast<TVarParamSymbol>(sym)) cell = &stack[cell->IsIntegerKind() ? cell->RawInt() : 0];
      return cell;
    };
    if (place.Kind == TPlace::TKind::Parameters) {
      for (std::int32_t i = 0; i < func->ParamCount(); ++i) {
        TParamSymbol *param = func->ParamAt(i);
        out.push_back(Describe(param->Name, param->Typ, cellOf(param)));
      }
      if (auto *method = SymbolCast<TMethodSymbol>(func); method && method->SelfVariable)
        out.push_back(Describe("Self", method->SelfVariable->Typ, cellOf(method->SelfVariable)));
      return;
    }
    if (func->Result) out.push_back(Describe("Result", func->Result->Typ, cellOf(func->Result)));
    for (std::int32_t i = 0; i < proc->Table->Count(); ++i) {
      auto *data = SymbolCast<TDataSymbol>(proc->Table->GetSymbol(i));
      // Parameters are left out because they have their own scope, and symbols of another level
      // because this frame's base does not apply to them.
      if (data && !SymbolCast<TParamSymbol>(data) && data->Level == proc->Level())
        out.push_back(Describe(data->Name, data->Typ, cellOf(data)));
    }
  });
  return out;
}

// Compiles the expression in the scope of the frame's program and runs it on the live stack, with
// the bases moved to that frame for the time being. An expression with side effects therefore
// changes the paused run's data.
bool TDebugSession::EvaluateIn(const TFrame &frame, const std::string &expression, Variant &value, TSymbol *&type,
                               std::string &error) {
  auto msgs = std::make_unique<TMsgs>();
  Tkiv2Compiler compiler;
  TExprPtr node = compiler.CompileExpression(expression, frame.Program, *msgs);
  if (!node) {
    error = msgs->MsgCount() > 0 ? msgs->MsgAt(0)->Text : "invalid expression";
    return false;
  }
  type = node->Typ;
  // The frame's variables are where the expression looks for them while it
  // runs.
  TStack &stack = *Prog->Stack;
  const std::int32_t level = frame.Program->Level();
  const std::int32_t savedBase = stack.BasePointer;
  // Variables are also reached through the base of their level, so an outer or recursive frame
  // needs that base exchanged as well. Level 0 holds the globals, whose base stays the same for
  // each frame.
  const std::int32_t savedLevelBase = level > 0 ? stack.ExchangeLevelBase(level, frame.Base) : 0;
  stack.SetBase(frame.Base);
  // Run-time errors of the expression itself are its own, not the run's.
  TMsgs *runMsgs = frame.Program->Msgs;
  frame.Program->Msgs = msgs.get();
  Evaluating = true;
  bool ok = true;
  try {
    value = node->Evaluate();
  } catch (const std::exception &e) {
    ok = false;
    error = *e.what() ? e.what() : msgs->MsgCount() > 0 ? msgs->MsgAt(0)->Text : "the expression failed";
    frame.Program->TakeRaised();
  }
  Evaluating = false;
  frame.Program->Msgs = runMsgs;
  stack.SetBase(savedBase);
  if (level > 0) stack.ExchangeLevelBase(level, savedLevelBase);
  EvalMsgs.push_back(std::move(msgs));
  return ok;
}

TDebugValue TDebugSession::Evaluate(std::int32_t frame, const std::string &expression) {
  TDebugValue result;
  // Stays as the answer when OnRunThread does not run the job; each path through the job replaces
  // it.
  result.Value = "the run is not paused";
  OnRunThread([&] {
    const std::vector<TFrame> frames = Frames();
    if (frame < 0 || frame >= static_cast<std::int32_t>(frames.size())) {
      result.Value = "no such frame";
      return;
    }
    Variant value;
    TSymbol *type = nullptr;
    std::string error;
    if (!EvaluateIn(frames[static_cast<std::size_t>(frame)], expression, value, type, error)) {
      result.Value = error;
      return;
    }
    // Structured values keep their cells in the expression's result, which
    // lives only while it runs: only one-cell values are shown.
    const TDebugVariable v = IsStructured(type) && !SymbolCast<TClassSymbol>(type)
                                 ? TDebugVariable{expression, TypeName(type), "(...)", 0}
                                 : Describe(expression, type, &value);
    result.Ok = true;
    result.Value = v.Value;
    result.Type = v.Type;
    result.Ref = v.Ref;
  });
  return result;
}
