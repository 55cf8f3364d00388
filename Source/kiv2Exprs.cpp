// kiv2Exprs: programs and procedure bodies, the run sequence, the watchdog
// that stops a run after its time-out, the registry of script objects and the
// string result of a run.
#include "kiv2Exprs.h"

#include "kiv2ExprsCalls.h"
#include "kiv2ExprsCore.h"
#include "kiv2ExprsFlat.h"
#include "kiv2ExprsLimits.h"
#include "kiv2NativeStack.h"
#include "kiv2RunControl.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

// ---------------------------------------------------------------------------
// Run limits

static const char *const TooManyObjectsMessage = "Too many objects created in one run (more than %d)";
static const char *const RecursionMessage = "Maximal recursion depth exceeded";
static const char *const UnknownHostErrorMessage = "Host code raised an exception that is no std::exception";
static const char *const AlreadyRunningMessage = "Script is already running!";

// ---------------------------------------------------------------------------
// Watchdog

// Waits for the time-out of one run and then requests the stop of that run.
// It shares nothing with the program but the control block; ending it (the
// run is over) wakes it at once, and the destructor waits for the thread.
class TTerminatorThread {
public:
  TTerminatorThread(std::shared_ptr<TRunControl> control, std::uint64_t generation, std::int64_t remainingMs)
      : Control(std::move(control)), Generation(generation),
        Thread(&TTerminatorThread::Run, Control, generation, remainingMs) {}
  ~TTerminatorThread() {
    Terminate();
    if (Thread.joinable()) Thread.join();
  }
  TTerminatorThread(const TTerminatorThread &) = delete;
  TTerminatorThread &operator=(const TTerminatorThread &) = delete;

  void Terminate() {
    {
      std::lock_guard<std::mutex> lock(Control->Lock);
      if (Control->EndedGeneration < Generation) Control->EndedGeneration = Generation;
    }
    Control->Wake.notify_all();
  }

private:
  static void Run(std::shared_ptr<TRunControl> control, std::uint64_t generation, std::int64_t remainingMs) {
    std::unique_lock<std::mutex> lock(control->Lock);
    const auto ended = [&] { return control->EndedGeneration >= generation; };
    // Time the run spends paused by a debugger moves the deadline on.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(remainingMs);
    auto pausedCounted = control->PausedTotal;
    for (;;) {
      if (control->Wake.wait_until(lock, deadline, ended)) return;
      if (control->Paused) {
        control->Wake.wait(lock, [&] { return ended() || !control->Paused; });
        if (ended()) return;
      }
      const auto paused = control->PausedTotal - pausedCounted;
      if (paused.count() <= 0) break;
      pausedCounted = control->PausedTotal;
      deadline += paused;
    }
    // The time ran out: stop the run, unless a later one has begun meanwhile.
    std::uint64_t state = control->State.load();
    while ((state >> TRunControl::GenerationShift) == generation &&
           !control->State.compare_exchange_weak(state, state | TRunControl::StopBit)) {
    }
  }

  std::shared_ptr<TRunControl> Control;
  std::uint64_t Generation;
  std::thread Thread;
};

// ---------------------------------------------------------------------------
// Results

void TStringResult::CountText(std::size_t n) {
  Printed += n;
  if (MaxText != 0 && Printed > MaxText) throw EScriptError(OutputLimitMessage);
}

void TStringResult::AddText(const std::string &s) {
  CountText(s.size());
  ChargeMemory(s.size());
  Text += s;
  if (OnText) OnText(s);
}

// ---------------------------------------------------------------------------
// Main programs

TProgram::TProgram(TSymbolTable *systemTable, IAdapterPtr adapter, std::int32_t maxDataSize)
    : NodeStore(std::make_shared<TNodeArena>()), NodeArena(NodeStore.get()), Adapter(std::move(adapter)), Root(this) {
  Parts = std::make_unique<TRootParts>();
  TRootParts &parts = *Parts;
  parts.OwnedPositions = std::make_unique<TPositionTable>();
  Positions = parts.OwnedPositions.get();
  parts.OwnedMsgs = std::make_unique<TMsgs>();
  Msgs = parts.OwnedMsgs.get();
  IsMainProgram = true;

  parts.OwnedStack = std::make_unique<TStack>(maxDataSize);
  Stack = parts.OwnedStack.get();

  AddrGenerator = std::make_unique<TAddrGenerator>(0, TAddrSign::Positive);
  parts.OwnedTable = std::make_unique<TSymbolTable>(systemTable, AddrGenerator.get());
  Table = parts.OwnedTable.get();
  RootTable = Table;

  InitExpr = MakeNode<TBlockExpr>(this, NoPos);

  if (systemTable) {
    TRootParts::TBuiltinTypes &types = parts.Builtins;
    types.Boolean = systemTable->Lookup("Boolean");
    types.DateTime = systemTable->Lookup("DateTime");
    types.Float = systemTable->Lookup("Float");
    types.Integer = systemTable->Lookup("Integer");
    types.String = systemTable->Lookup("String");
    types.Variant = systemTable->Lookup("Variant");
    types.Object = SymbolCast<TClassSymbol>(systemTable->Lookup("TObject"));
  }
  parts.OwnedNilType = std::make_unique<TNilSymbol>();

  parts.OwnedObjects = std::make_unique<TObjectRegistry>();
  Objects = parts.OwnedObjects.get();

  RunControl = std::make_shared<TRunControl>();
  StopState = &RunControl->State;
}

TProgram::TProgram(TProgram *parent)
    : NodeStore(parent->Root->NodeStore), NodeArena(NodeStore.get()), Parent(parent), Root(parent->Root) {
  IsMainProgram = false;
  Msgs = Root->Msgs;
  Positions = Root->Positions;
  Stack = Root->Stack;
  Objects = Root->Objects;
  StopState = Root->StopState;
  DialogProvider = Root->DialogProvider;
}

TProgram::~TProgram() {
  if (!IsMainProgram) return;  // a procedure's parts are freed by ~TProcedure
  RunControl->ProgramAlive.store(false);
  ReleaseAllObjects();
  Parts->ObjectFreeing.reset();
  Expr.reset();
  InitExpr.reset();
  Parts->OwnedTable.reset();
  RootTable = Table = nullptr;
  Parts->OwnedObjects.reset();
  Parts->OwnedStack.reset();
  AddrGenerator.reset();
  Parts->OwnedNilType.reset();
  Parts->OwnedMsgs.reset();
  OwnedResult.reset();
}

std::int32_t TProgram::NewObjectID() {
  // Identities are not used again within a run (a reference to a freed
  // object must stay invalid), so the run that has used them all stops.
  if (LastObjectID >= MaxObjectID) throw EScriptError(Format(TooManyObjectsMessage, MaxObjectID));
  return ++LastObjectID;
}

TResult *TProgram::GetResult() { return OwnedResult.get(); }

std::intptr_t TProgram::GetHostData() { return HostData; }

void TProgram::SetResult(std::unique_ptr<TResult> result) { OwnedResult = std::move(result); }

void TProgram::SetHostData(std::intptr_t value) { HostData = value; }

void TProgram::Execute() { ExecuteWithTimeout(0); }

void TProgram::Stop() { RunControl->State.fetch_or(TRunControl::StopBit, std::memory_order_relaxed); }

TRunToken TProgram::NextRun() const {
  return TRunToken{(RunControl->State.load() >> TRunControl::GenerationShift) + 1};
}

void TProgram::Stop(TRunToken run) {
  // First the request for a run yet to start, then the stop of the run under
  // way if it is that one: BeginRun makes the new generation current before
  // it reads the request, so one of the two always finds the other.
  std::uint64_t asked = RunControl->StopBeforeStart.load();
  while (asked < run.Run && !RunControl->StopBeforeStart.compare_exchange_weak(asked, run.Run)) {
  }
  std::uint64_t state = RunControl->State.load();
  while ((state >> TRunControl::GenerationShift) == run.Run &&
         !RunControl->State.compare_exchange_weak(state, state | TRunControl::StopBit)) {
  }
}

void TProgram::StepSlow(TExpr *expr) {
  if ((StopState->load(std::memory_order_relaxed) & TRunControl::StopBit) != 0)
    Msgs->AddRuntimeStop(expr ? expr->SourcePos() : NoPos, StoppedMessage);
  if (Root->IsDebugging && Root->Debugger) {
    Root->Debugger->DebugStep(this, expr);
    // A stop requested while the debugger held the run ends it here.
    if ((StopState->load(std::memory_order_relaxed) & TRunControl::StopBit) != 0)
      Msgs->AddRuntimeStop(expr ? expr->SourcePos() : NoPos, StoppedMessage);
  }
}

void TProgram::EnterCall(const TSourcePos &pos) {
  if (!TryEnterCall()) Msgs->AddRuntimeStop(pos, RecursionMessage);
}

void TProgram::ContinueOnNewStack(const TSourcePos &pos, void (*body)(void *), void *arg) {
  TProgram *root = Root;
  if (root->CallDepth >= root->CallDepthLimit) Msgs->AddRuntimeStop(pos, RecursionMessage);
  if (!root->Parts->StackSegments) root->Parts->StackSegments = std::make_unique<TStackSegments>();
  struct TOnSegment {
    TProgram *Root;
    void (*Body)(void *);
    void *Arg;
    void operator()() {
      // Calls made from here measure against the segment's floor.
      const std::uintptr_t saved = Root->NativeStackFloor;
      Root->NativeStackFloor = CurrentStackFloor();
      struct TRestore {
        TProgram *Root;
        std::uintptr_t Floor;
        ~TRestore() { Root->NativeStackFloor = Floor; }
      } restore{Root, saved};
      Body(Arg);
    }
  } onSegment{root, body, arg};
  if (!root->Parts->StackSegments->Run(onSegment)) Msgs->AddRuntimeStop(pos, RecursionMessage);
}

// ---------------------------------------------------------------------------
// Object registry

TObjectSlots::TObjectSlots(std::size_t size)
    : Slot(static_cast<TScriptObj **>(std::calloc(size, sizeof(TScriptObj *)))), Count(size) {
  if (!Slot) throw std::bad_alloc();
}

TObjectSlots::~TObjectSlots() {
  ForEach([](TScriptObj *obj) { delete obj; });
  std::free(Slot);
}

TScriptObj *TObjectSlots::Vacated() {
  static char mark;
  return reinterpret_cast<TScriptObj *>(&mark);
}

void TObjectRegistry::Add(std::unique_ptr<TScriptObj> obj) {
  // Four old slots move over for each addition: the old table (half the new
  // one's size, at most half full) is empty long before the new one is half
  // full.
  if (Old.Size()) MoveOver(4);
  // At most half full: a probe meets an empty slot soon.
  if (2 * (Used + 1) > Slots.Size()) Grow();
  Insert(obj.release());
  ++Used;
}

void TObjectRegistry::Insert(TScriptObj *obj) {
  const std::size_t mask = Slots.Size() - 1;
  const std::size_t home = static_cast<std::size_t>(obj->Id) & mask;
  std::size_t i = home;
  while (Slots[i]) i = (i + 1) & mask;
  Slots[i] = obj;
  if (i != home) ++Displaced;
}

void TObjectRegistry::Grow() {
  if (Old.Size()) MoveOver(Old.Size());
  TObjectSlots bigger(Slots.Size() * 2);
  Old = std::move(Slots);
  Slots = std::move(bigger);
  OldNext = 0;
  Displaced = 0;
}

void TObjectRegistry::MoveOver(std::size_t slots) {
  const std::size_t end = std::min(Old.Size(), OldNext + slots);
  for (; OldNext < end; ++OldNext) {
    TScriptObj *obj = std::exchange(Old[OldNext], nullptr);
    if (obj && obj != TObjectSlots::Vacated()) Insert(obj);
  }
  if (OldNext == Old.Size()) {
    Old = TObjectSlots();
    OldNext = 0;
  }
}

// The old table's slots below OldNext are empty, moved over: a probe that
// meets them goes on at OldNext, where the rest of its run of slots lies
// (objects removed since the growth leave a Vacated mark, so no run is cut
// short).
std::size_t TObjectRegistry::OldSlotOf(std::int32_t id) const {
  const std::size_t size = Old.Size();
  const std::size_t mask = size - 1;
  std::size_t i = static_cast<std::size_t>(id) & mask;
  for (std::size_t steps = 0; steps < size; ++steps, i = (i + 1) & mask) {
    if (i < OldNext) i = OldNext;
    TScriptObj *obj = Old[i];
    if (!obj) break;
    if (obj != TObjectSlots::Vacated() && obj->Id == id) return i;
  }
  return size;
}

TScriptObj *TObjectRegistry::FindOld(std::int32_t id) const {
  const std::size_t i = OldSlotOf(id);
  return i < Old.Size() ? Old[i] : nullptr;
}

std::vector<TObjectSlots> TObjectRegistry::TakeSlots() {
  std::vector<TObjectSlots> taken;
  taken.push_back(std::exchange(Slots, TObjectSlots(InitialSlots)));
  if (Old.Size()) taken.push_back(std::move(Old));
  OldNext = 0;
  Used = 0;
  Displaced = 0;
  return taken;
}

std::vector<std::unique_ptr<TScriptObj>> TObjectRegistry::TakeAll() {
  std::vector<std::unique_ptr<TScriptObj>> taken;
  taken.reserve(Used);
  for (TObjectSlots &table : TakeSlots())
    for (std::size_t i = 0; i < table.Size(); ++i)
      if (table[i] && table[i] != TObjectSlots::Vacated()) taken.emplace_back(std::exchange(table[i], nullptr));
  return taken;
}

std::unique_ptr<TScriptObj> TObjectRegistry::Remove(std::int32_t id) {
  if (id <= 0) return nullptr;
  const std::size_t mask = Slots.Size() - 1;
  std::size_t i = static_cast<std::size_t>(id) & mask;
  while (Slots[i] && Slots[i]->Id != id) i = (i + 1) & mask;
  if (!Slots[i]) {
    if (!Old.Size()) return nullptr;
    const std::size_t at = OldSlotOf(id);
    if (at == Old.Size()) return nullptr;
    --Used;
    return std::unique_ptr<TScriptObj>(std::exchange(Old[at], TObjectSlots::Vacated()));
  }
  std::unique_ptr<TScriptObj> removed(std::exchange(Slots[i], nullptr));
  --Used;
  if (i != (static_cast<std::size_t>(id) & mask)) --Displaced;
  // Later objects of the same run of slots move back into the gap when the
  // gap lies between their home slot and their slot; with every object at
  // home none can.
  for (std::size_t j = (i + 1) & mask; Displaced > 0 && Slots[j]; j = (j + 1) & mask) {
    const std::size_t home = static_cast<std::size_t>(Slots[j]->Id) & mask;
    const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
    if (movable) {
      Slots[i] = std::exchange(Slots[j], nullptr);
      if (home == i) --Displaced;
      i = j;
    }
  }
  return removed;
}

std::vector<std::int32_t> TObjectRegistry::Ids() const {
  std::vector<std::int32_t> ids;
  ids.reserve(Used);
  const auto add = [&ids](const TScriptObj *obj) { ids.push_back(obj->Id); };
  Slots.ForEach(add);
  Old.ForEach(add);
  return ids;
}

// The bookkeeping of the heap around each block it hands out.
static constexpr std::size_t HeapBlockOverhead = 16;

// What an object costs the run's memory meter: the object and its fields (two
// heap blocks) and its share of the registry (kept at most half full).
static std::size_t ObjectBytes(const TScriptObj &obj) {
  return sizeof(TScriptObj) + obj.Data.size() * sizeof(Variant) + 2 * HeapBlockOverhead +
         2 * sizeof(std::unique_ptr<TScriptObj>);
}

// Whether the object has host parts, which go on the host's thread.
static bool HasHostParts(const TScriptObj &obj) { return obj.DestroyHandler || obj.ExternalObject; }

std::int32_t TProgram::RegisterObject(std::unique_ptr<TScriptObj> obj) {
  const std::size_t bytes = ObjectBytes(*obj);
  ChargeMemory(bytes);
  const std::int32_t id = NewObjectID();
  obj->Id = id;
  obj->NeedsVisit = HasHostParts(*obj);
  const bool visit = obj->NeedsVisit;
  Objects->Add(std::move(obj));
  Root->Parts->ObjectBytesHeld += bytes;
  if (visit) ++Root->Parts->ObjectsToVisit;
  return id;
}

void TProgram::NoteHostParts(TScriptObj &obj) {
  if (obj.NeedsVisit) return;
  obj.NeedsVisit = true;
  ++Root->Parts->ObjectsToVisit;
}

void TProgram::ReleaseObject(std::int32_t id) {
  std::unique_ptr<TScriptObj> obj = Objects->Remove(id);
  if (obj) {
    ++Root->Parts->ReleasedObjects;
    const std::uint64_t bytes = std::min<std::uint64_t>(ObjectBytes(*obj), Root->Parts->ObjectBytesHeld);
    Root->Parts->ObjectBytesHeld -= bytes;
    RefundMemory(bytes);
    if (obj->NeedsVisit) --Root->Parts->ObjectsToVisit;
  }
  // The object goes here, out of the registry already: its destroy handler
  // may use the registry.
}

// From this many objects on, the end of a run leaves the freeing of its
// objects to a thread of their own: a run stopped with millions of objects
// reports its end without waiting for their memory to go back.
static constexpr std::size_t BackgroundFreeingFrom = 4096;

void TProgram::ReleaseAllObjects() {
  TObjectRegistry *objects = Root->Objects;
  if (!objects) return;
  // Every object leaves the registry first and is freed afterwards: a destroy
  // handler may use the registry (and even make new objects, which the next
  // round frees), where the objects of its own round are gone already.
  // Objects with host parts go on this thread, the host's, found by a look at
  // every object when there are any; otherwise the tables go as they are, in
  // constant time however many objects they hold.
  while (objects->Count() > 0) {
    const std::size_t count = objects->Count();
    const bool hostParts = Root->Parts->ObjectsToVisit > 0;
    std::vector<TObjectSlots> taken = objects->TakeSlots();
    RefundMemory(Root->Parts->ObjectBytesHeld);
    Root->Parts->ObjectBytesHeld = 0;
    Root->Parts->ObjectsToVisit = 0;
    Root->Parts->ReleasedObjects += count;
    std::vector<std::unique_ptr<TScriptObj>> withHostParts;
    if (hostParts)
      for (TObjectSlots &table : taken)
        for (std::size_t i = 0; i < table.Size(); ++i)
          if (table[i] && table[i] != TObjectSlots::Vacated() && table[i]->NeedsVisit)
            withHostParts.emplace_back(std::exchange(table[i], nullptr));
    withHostParts.clear();
    if (count >= BackgroundFreeingFrom) Root->FreeInBackground(std::move(taken));
  }
  Root->LastObjectID = 0;
}

// The thread that frees a run's objects. Their texts may be shared with what
// lives on (globals, constants, the host's cells), whose counts of holders
// only the host's thread may change: the thread moves every text out of the
// objects, untouched, and they are let go here, on the host's thread, when
// the freeing is waited for (the next run, the next freeing, the program's
// end).
struct TObjectFreeing {
  explicit TObjectFreeing(std::vector<TObjectSlots> objects)
      : Thread([this, doomed = std::move(objects)]() mutable {
          try {
            for (TObjectSlots &table : doomed)
              table.ForEach([this](TScriptObj *obj) {
                for (Variant &cell : obj->Data)
                  if (cell.IsString()) Texts.push_back(std::move(cell));
              });
          } catch (const std::bad_alloc &) {
            // No room to keep the texts: the objects go on the host's thread.
            Leftover = std::move(doomed);
          }
          doomed.clear();
        }) {}
  ~TObjectFreeing() {
    Thread.join();
    Texts.clear();
    Leftover.clear();
  }
  std::vector<Variant> Texts;
  std::vector<TObjectSlots> Leftover;
  std::thread Thread;
};

void TProgram::FreeInBackground(std::vector<TObjectSlots> objects) {
  Parts->ObjectFreeing.reset();
  try {
    Parts->ObjectFreeing = std::make_unique<TObjectFreeing>(std::move(objects));
  } catch (const std::system_error &) {
    // No thread to be had: the objects went with the thread's argument.
  }
}

// ---------------------------------------------------------------------------
// The run

const char *TProgram::RunRefusal() const {
  if (Root->Parts->CheckedOnly) return "Script compiled to be checked only. Can't execute!";
  if (!Root->RunMessages && (Root->Msgs->HasSyntaxErrors() || Root->Msgs->HasErrors()))
    return "Script compiled with errors. Can't execute!";
  return nullptr;
}

void TProgram::BeginRun() {
  // The objects of the run before are gone before this one makes any.
  Root->Parts->ObjectFreeing.reset();
  OwnedResult.reset();
  OwnedResult = Adapter ? Adapter->CreateResult() : std::make_unique<TStringResult>();
  if (auto *text = dynamic_cast<TStringResult *>(OwnedResult.get())) text->MaxText = MaxOutput;

  if (const char *refusal = RunRefusal()) Msgs->AddErrorStop(refusal);

  Msgs->Clear();
  RunMessages = true;

  // The main block is prepared for its first run, as a procedure's body is
  // for its first call: a program that is only checked is never prepared.
  if (!Parts->MainPrepared) {
    Parts->MainPrepared = true;
    PrepareNode(Expr);
  }

  // A new run generation, without the stop bit unless the host stopped this
  // run before it began.
  const std::uint64_t generation = (RunControl->State.load() >> TRunControl::GenerationShift) + 1;
  RunControl->State.store(generation << TRunControl::GenerationShift);
  if (RunControl->StopBeforeStart.load() == generation) Stop();
  CallDepth = 0;
  Parts->RunContext.StopState = &RunControl->State;
  Parts->RunContext.MemoryBudget = MaxMemory;
  Parts->RunContext.MemoryHeld = 0;
  {
    std::lock_guard<std::mutex> lock(RunControl->Lock);
    RunControl->Paused = false;
    RunControl->PausedTotal = {};
  }
  NativeStackFloor = CurrentStackFloor();

  const std::int32_t globals = AddrGenerator->AllocatedCells();
  try {
    GlobalsKept = false;
    Stack->Reset();
    Stack->Push(globals);
  } catch (const EScriptError &e) {
    // The globals do not fit the data-size limit: the run does not start and
    // the program stays runnable.
    if (*e.what()) Msgs->AddError(e.what());
    throw EScriptError();
  }
  Stack->ExchangeLevelBase(0, Stack->BasePointer);

  Statement = nullptr;
  try {
    if (InitExpr->Execute() == TFlow::Raise) ThrowRaised();
  } catch (...) {
    ReleaseAllObjects();
    Stack->Pop(globals);
    RethrowAtNotedStatement(this);
  }
  Statement = nullptr;

  IsDebugging = Debugger != nullptr;
  if (IsDebugging) {
    RunControl->State.fetch_or(TRunControl::DebugBit);
    Debugger->DebugStarted(this);
  }
}

void TProgram::EndRun() {
  IsDebugging = false;
  RunControl->State.fetch_and(~TRunControl::DebugBit);
  ReleaseAllObjects();
  // The globals stay on the stack until the next run, for the host to read.
  GlobalsKept = true;
  if (Parts->StackSegments) Parts->StackSegments->Release();
  Parts->FlatFrames.reset();  // the frame records of deep calls, which the run left
  if (Debugger) Debugger->DebugStopped(this);
}

void TProgram::ExecuteWithTimeout(std::int32_t seconds) {
  if (!IsMainProgram) return;  // a procedure body runs only through its calls
  // The claim comes before anything of a run is reset: a refused Execute
  // leaves the active run, its output and its result as they are.
  if (IsRunning.exchange(true)) {
    Msgs->AddError(AlreadyRunningMessage);
    return;
  }
  struct TRelease {
    std::atomic<bool> &Running;
    ~TRelease() { Running.store(false); }
  } release{IsRunning};
  RunGuarded(seconds);
}

void TProgram::FinishRun(std::unique_ptr<TTerminatorThread> &watchdog) {
  watchdog.reset();
  if (IsMainProgram) EndRun();
}

void TProgram::RunGuarded(std::int32_t seconds) {
  // Library computations and allocation points see this run while it lasts.
  TRunContextScope context(&Parts->RunContext);
  try {
    BeginRun();
    std::unique_ptr<TTerminatorThread> watchdog;
    TFlow flow = TFlow::Normal;
    TRaised unhandled;
    try {
      const std::int64_t ms = seconds > 0   ? std::int64_t(seconds) * 1000
                              : TimeoutMs > 0 ? std::int64_t(TimeoutMs)
                                              : std::int64_t(Timeout) * 1000;
      if (ms > 0)
        watchdog = std::make_unique<TTerminatorThread>(
            RunControl, RunControl->State.load() >> TRunControl::GenerationShift, ms);
      if (Expr) {
        try {
          flow = Expr->Execute();
        } catch (const EScriptError &) {
          // A main block of one statement is that statement.
          RethrowAtNotedStatement(this, Expr.get());
        } catch (const std::bad_alloc &) {
          RethrowAtNotedStatement(this, Expr.get());
        } catch (const EFlowControl &) {
          throw;
        } catch (...) {
          // A host error outside every handler ends the run like an exception
          // nobody handles.
          RaiseCurrentException(NoPos);
          flow = TFlow::Raise;
        }
      }
      // A stop that came after the last statement step still ends the run
      // as stopped: a run past its deadline never counts as a success.
      if (flow != TFlow::Raise && (RunControl->State.load() & TRunControl::StopBit) != 0)
        Msgs->AddError(StoppedMessage);
      if (flow == TFlow::Raise && IsEnding()) {
        TakeRaised();
      } else if (flow == TFlow::Raise) {
        unhandled = TakeRaised();
        const std::string message = UnhandledMessage(unhandled);
        if (unhandled.Pos.Line < 0)
          Msgs->AddError(message);  // a host error with no place in the script
        else
          Msgs->AddRuntimeError(unhandled.Pos, message);
      }
    } catch (...) {
      FinishRun(watchdog);
      throw;
    }
    FinishRun(watchdog);
    if (flow == TFlow::Break)
      Msgs->AddInfo("break without for/while/repeat or case");
    else if (flow == TFlow::Continue)
      Msgs->AddInfo("continue without for/while/repeat or case");
  } catch (const EExit &) {
  } catch (const EBreak &) {
    Msgs->AddInfo("break without for/while/repeat or case");
  } catch (const EContinue &) {
    Msgs->AddInfo("continue without for/while/repeat or case");
  } catch (const EScriptException &e) {
    Msgs->AddRuntimeError(e.Pos, e.what());
  } catch (const EScriptError &e) {
    // Already reported; one that carries its text (the data-size limit met
    // where nobody turned it into a message) is reported here.
    if (*e.what()) Msgs->AddError(e.what());
  } catch (const std::bad_alloc &) {
    Msgs->AddError(OutOfMemoryMessage);
  } catch (const std::exception &e) {
    Msgs->AddError(e.what());
  } catch (...) {
    Msgs->AddError(UnknownHostErrorMessage);
  }
  Parts->Raised = TRaised();
}

// ---------------------------------------------------------------------------
// Script exceptions in flight

TFlow TProgram::RaiseObject(std::int32_t id, const TSourcePos &pos) {
  TRaised &raised = Root->Parts->Raised;
  raised.ObjectID = id;
  raised.Pos = pos;
  raised.FromHost = false;
  raised.HostMessage.clear();
  return TFlow::Raise;
}

void TProgram::RaiseCurrentException(const TSourcePos &pos) {
  std::string className, message;
  TSourcePos at = pos;
  try {
    throw;
  } catch (const EScriptError &) {
    throw;
  } catch (const EFlowControl &) {
    throw;
  } catch (const std::bad_alloc &) {
    throw;  // no script handler may go on without memory
  } catch (const EScriptException &e) {
    TRaised &raised = Root->Parts->Raised;
    raised.ObjectID = e.ObjectID;
    raised.Pos = e.Pos;
    raised.FromHost = e.FromHost;
    raised.HostMessage = e.FromHost ? std::string(e.what()) : std::string();
    return;
  } catch (const EHostErrorAt &e) {
    className = e.ClassName;
    message = e.what();
    at = e.Pos;
  } catch (const std::exception &e) {
    className = HostExceptionClassName(e);
    message = e.what();
  } catch (...) {
    className = "Exception";
    message = UnknownHostErrorMessage;
  }
  TScriptObj *obj = CreateHostExceptionObject(this, className, message);
  TRaised &raised = Root->Parts->Raised;
  raised.ObjectID = obj ? obj->Id : 0;
  raised.Pos = at;
  raised.FromHost = true;
  raised.HostMessage = std::move(message);
}

TProgram::TRaised TProgram::TakeRaised() {
  TRaised taken = std::move(Root->Parts->Raised);
  Root->Parts->Raised = TRaised();
  return taken;
}

TFlow TProgram::EndWithReportedError() {
  Root->Parts->Raised = TRaised();
  Root->Parts->Raised.Ending = true;
  return TFlow::Raise;
}

void TProgram::ThrowRaised() {
  TRaised raised = TakeRaised();
  if (raised.Ending) throw EScriptError();
  const std::string message = UnhandledMessage(raised);
  throw EScriptException(message, raised.Pos, raised.ObjectID, raised.FromHost);
}

std::string TProgram::UnhandledMessage(const TRaised &raised) {
  if (raised.FromHost) return raised.HostMessage;
  std::string text = "User defined exception!";
  TScriptObj *obj = Root->FindObject(raised.ObjectID);
  if (!obj || !obj->ClassSym) return text;
  text += " " + obj->ClassSym->Name;
  if (auto *field = SymbolCast<TFieldSymbol>(obj->ClassSym->Members->Lookup("Message"))) {
    const auto at = static_cast<std::size_t>(field->Offset);
    if (at < obj->Data.size()) text += ": " + obj->Data[at].ToString();
  }
  return text;
}

// ---------------------------------------------------------------------------
// Procedure bodies

TProcedure::TProcedure(TProgram *parent) : TProgram(parent) {
  AddrGenerator = std::make_unique<TAddrGenerator>(parent->Level() + 1, TAddrSign::Positive);
  OwnedProcTable = std::make_unique<TSymbolTable>(parent->Table, AddrGenerator.get());
  parent->NoteTableLink();
  Table = OwnedProcTable.get();
  // InitExpr comes with the first variable that needs initialising.
}

TProcedure::~TProcedure() {
  Expr.reset();
  InitExpr.reset();
  OwnedProcTable.reset();
  Table = nullptr;
  AddrGenerator.reset();
}

void TProcedure::AttachTo(TFuncSymbol *func) {
  Table->LinkParentAt(0, func->Params.get());
  func->ExecutableRef = shared_from_this();
  func->ScriptBody = this;
  Func = func;
}

void TProcedure::InitializeFor(TFuncSymbol *) { Table->ResolveAll(); }

void TProcedure::PrepareBody() {
  PrepareNode(Expr);
  BodyPrepared = true;
  const std::int32_t locals = AddrGenerator->AllocatedCells();
  if (Expr) {
    TExpr *init = InitExpr && InitExpr->Statements.Count() > 0 ? InitExpr.get() : nullptr;
    Flat = BuildFlatForm(Expr.get(), locals, init);
  }
  if (locals == 0) Plain = Expr.get();
}

TExprPtr TProcedure::OptimizeCall(TFuncExpr *) { return nullptr; }

TFlow TProcedure::Call(TProgram *, TFuncSymbol *) { return ExecuteBody(); }

void TProcedure::Execute() { LastFlow = ExecuteBody(); }

TFlow TProcedure::RunBody() {
  // The locals are released also when an error leaves the body (a guard, not
  // a handler: an error unwinding many calls is not caught at every level).
  struct TLocals {
    TStack *Stack;
    std::int32_t Top;
    ~TLocals() { Stack->Pop(Stack->StackPointer - Top); }
  };
  TLocals locals{Stack, Stack->StackPointer};
  return RunInOpenFrame();
}

TFlow TProcedure::RunInOpenFrame() {
  if (!BodyPrepared) [[unlikely]]
    PrepareBody();
  const std::int32_t count = AddrGenerator->AllocatedCells();
  if (count > 0) {  // without locals, nothing to initialise either
    Stack->Push(count);
    if (InitExpr && InitExpr->Statements.Count() > 0) {
      TExpr *&noted = Root->Statement;
      TExpr *const outer = noted;
      const TFlow flow = InitExpr->Execute();
      if (flow != TFlow::Normal) return flow;
      noted = outer;
    }
  }
  return Expr ? Expr->Execute() : TFlow::Normal;
}
