// kiv2Exprs: programs and procedure bodies, the run sequence, the watchdog
// that stops a run after its time-out, the registry of script objects and the
// string result of a run.
#include "kiv2Exprs.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

// ---------------------------------------------------------------------------
// Run limits

// Whether AddressSanitizer instruments this build (gcc says it with a macro,
// clang with a feature test).
#if defined(__SANITIZE_ADDRESS__)
#define KIV2_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV2_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KIV2_ADDRESS_SANITIZER
#define KIV2_ADDRESS_SANITIZER 0
#endif

// A run executes on an engine thread with a stack this large, so that scripts
// recursing tens of thousands of calls deep fit. Only the pages a run touches
// are ever committed.
static constexpr std::size_t EngineStackSize = std::size_t(1) << 30;
// Smaller stacks tried when the system refuses the large one.
static constexpr std::size_t MinEngineStackSize = std::size_t(16) << 20;
// Native stack a script call must leave free: the call's own evaluation, the
// host functions it runs and the unwinding of the stop all need room.
static constexpr std::uintptr_t StackSafetyMargin = 512 * 1024;
#if KIV2_ADDRESS_SANITIZER
// AddressSanitizer cannot clean up after an exception thrown with more than
// 64 MiB of stack in use (it reports false errors then), so under it a run
// uses at most this much of the stack.
static constexpr std::uintptr_t SanitizerStackBudget = std::uintptr_t(56) << 20;
#endif

static const char *const RecursionMessage = "Maximal recursion depth exceeded";
static const char *const UnknownHostErrorMessage = "Host code raised an exception that is no std::exception";

// ---------------------------------------------------------------------------
// Engine thread

// Set on an engine thread: a run started from inside a run (a host function
// executing another program) stays on the thread it is on.
static thread_local bool OnEngineThread = false;
// The lowest address a script call may reach on this thread (0: not known yet).
static thread_local std::uintptr_t StackFloor = 0;

static std::uintptr_t ComputeStackFloor() {
  pthread_attr_t attr;
  void *low = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 1;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  auto floor = reinterpret_cast<std::uintptr_t>(low) + StackSafetyMargin;
#if KIV2_ADDRESS_SANITIZER
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here > SanitizerStackBudget && here - SanitizerStackBudget > floor) floor = here - SanitizerStackBudget;
#endif
  return floor > 1 ? floor : 1;
}

struct TEngineTask {
  std::function<void()> Body;
  std::exception_ptr Failure;
};

static void *EngineThreadMain(void *arg) {
  auto *task = static_cast<TEngineTask *>(arg);
  OnEngineThread = true;
  try {
    task->Body();
  } catch (...) {
    task->Failure = std::current_exception();
  }
  return nullptr;
}

// Runs `body` on a new thread with a large stack and waits for it; what
// escapes `body` is raised again on the calling thread.
static void RunOnEngineThread(std::function<void()> body) {
  if (OnEngineThread) {
    body();
    return;
  }
  TEngineTask task{std::move(body), nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  bool started = false;
  for (std::size_t size = EngineStackSize; size >= MinEngineStackSize && !started; size /= 4)
    started = pthread_attr_setstacksize(&attr, size) == 0 &&
              pthread_create(&thread, &attr, EngineThreadMain, &task) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    task.Body();  // no thread to be had: run on this one, the depth checks still guard it
    return;
  }
  pthread_join(thread, nullptr);
  if (task.Failure) std::rethrow_exception(task.Failure);
}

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

void TStringResult::AddText(const std::string &s) {
  Text += s;
  if (OnText) OnText(s);
}

// ---------------------------------------------------------------------------
// Main programs

TProgram::TProgram(TSymbolTable *systemTable, IAdapterPtr adapter, std::int32_t maxDataSize)
    : Adapter(std::move(adapter)), Root(this) {
  OwnedMsgs = std::make_unique<TMsgs>();
  Msgs = OwnedMsgs.get();
  IsMainProgram = true;

  OwnedStack = std::make_unique<TStack>(maxDataSize);
  Stack = OwnedStack.get();

  AddrGenerator = std::make_unique<TAddrGenerator>(0, TAddrSign::Positive);
  OwnedTable = std::make_unique<TSymbolTable>(systemTable, AddrGenerator.get());
  Table = OwnedTable.get();
  RootTable = Table;

  InitExpr = std::make_unique<TBlockExpr>(this, NoPos);

  if (systemTable) {
    BooleanType = systemTable->Lookup("Boolean");
    DateTimeType = systemTable->Lookup("DateTime");
    FloatType = systemTable->Lookup("Float");
    IntegerType = systemTable->Lookup("Integer");
    StringType = systemTable->Lookup("String");
    VariantType = systemTable->Lookup("Variant");
    ObjectType = dynamic_cast<TClassSymbol *>(systemTable->Lookup("TObject"));
  }
  OwnedNilType = std::make_unique<TNilSymbol>();
  NilType = OwnedNilType.get();

  OwnedObjects = std::make_unique<TObjectRegistry>();
  Objects = OwnedObjects.get();

  RunControl = std::make_shared<TRunControl>();
  StopState = &RunControl->State;
}

TProgram::TProgram(TProgram *parent) : Parent(parent), Root(parent->Root) {
  IsMainProgram = false;
  Msgs = Root->Msgs;
  Stack = Root->Stack;
  Objects = Root->Objects;
  StopState = Root->StopState;
  BooleanType = Root->BooleanType;
  DateTimeType = Root->DateTimeType;
  FloatType = Root->FloatType;
  IntegerType = Root->IntegerType;
  NilType = Root->NilType;
  ObjectType = Root->ObjectType;
  StringType = Root->StringType;
  VariantType = Root->VariantType;
  DialogProvider = Root->DialogProvider;
}

TProgram::~TProgram() {
  if (!IsMainProgram) return;  // a procedure's parts are freed by ~TProcedure
  ReleaseAllObjects();
  Expr.reset();
  InitExpr.reset();
  OwnedTable.reset();
  RootTable = Table = nullptr;
  OwnedObjects.reset();
  OwnedStack.reset();
  AddrGenerator.reset();
  OwnedNilType.reset();
  OwnedMsgs.reset();
  OwnedResult.reset();
}

std::int32_t TProgram::NewObjectID() { return ++LastObjectID; }

TResult *TProgram::GetResult() { return OwnedResult.get(); }

std::intptr_t TProgram::GetHostData() { return HostData; }

void TProgram::SetResult(std::unique_ptr<TResult> result) { OwnedResult = std::move(result); }

void TProgram::SetHostData(std::intptr_t value) { HostData = value; }

void TProgram::Execute() { ExecuteWithTimeout(0); }

void TProgram::Stop() { RunControl->State.fetch_or(TRunControl::StopBit, std::memory_order_relaxed); }

void TProgram::StepSlow(TExpr *expr) {
  if ((StopState->load(std::memory_order_relaxed) & TRunControl::StopBit) != 0)
    Msgs->AddRuntimeStop(expr ? expr->Pos : NoPos, "Script was stopped.");
  if (Root->IsDebugging && Root->Debugger) {
    Root->Debugger->DebugStep(this, expr);
    // A stop requested while the debugger held the run ends it here.
    if ((StopState->load(std::memory_order_relaxed) & TRunControl::StopBit) != 0)
      Msgs->AddRuntimeStop(expr ? expr->Pos : NoPos, "Script was stopped.");
  }
}

void TProgram::EnterCall(const TSourcePos &pos) {
  if (!TryEnterCall()) Msgs->AddRuntimeStop(pos, RecursionMessage);
}

std::uintptr_t TProgram::ThreadStackFloor() {
  std::uintptr_t floor = StackFloor;
  if (floor == 0) floor = StackFloor = ComputeStackFloor();
  return floor;
}

// ---------------------------------------------------------------------------
// Object registry

void TObjectRegistry::Add(std::unique_ptr<TScriptObj> obj) {
  // At most half full: a probe meets an empty slot soon.
  if (2 * (Used + 1) > Slots.size()) Grow();
  const std::size_t mask = Slots.size() - 1;
  std::size_t i = static_cast<std::size_t>(obj->Id) & mask;
  while (Slots[i]) i = (i + 1) & mask;
  Slots[i] = std::move(obj);
  ++Used;
}

void TObjectRegistry::Grow() {
  std::vector<std::unique_ptr<TScriptObj>> old(Slots.size() * 2);
  old.swap(Slots);
  Used = 0;
  for (auto &obj : old)
    if (obj) Add(std::move(obj));
}

std::unique_ptr<TScriptObj> TObjectRegistry::Remove(std::int32_t id) {
  if (id <= 0) return nullptr;
  const std::size_t mask = Slots.size() - 1;
  std::size_t i = static_cast<std::size_t>(id) & mask;
  while (Slots[i] && Slots[i]->Id != id) i = (i + 1) & mask;
  if (!Slots[i]) return nullptr;
  std::unique_ptr<TScriptObj> removed = std::move(Slots[i]);
  --Used;
  // Later objects of the same run of slots move back into the gap when the
  // gap lies between their home slot and their slot.
  for (std::size_t j = (i + 1) & mask; Slots[j]; j = (j + 1) & mask) {
    const std::size_t home = static_cast<std::size_t>(Slots[j]->Id) & mask;
    const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
    if (movable) {
      Slots[i] = std::move(Slots[j]);
      i = j;
    }
  }
  return removed;
}

std::vector<std::int32_t> TObjectRegistry::Ids() const {
  std::vector<std::int32_t> ids;
  ids.reserve(Used);
  for (const auto &obj : Slots)
    if (obj) ids.push_back(obj->Id);
  return ids;
}

std::int32_t TProgram::RegisterObject(std::unique_ptr<TScriptObj> obj) {
  const std::int32_t id = NewObjectID();
  obj->Id = id;
  Objects->Add(std::move(obj));
  return id;
}

void TProgram::ReleaseObject(std::int32_t id) {
  std::unique_ptr<TScriptObj> obj = Objects->Remove(id);
  if (obj) ++Root->ReleasedObjects;
  // The object goes here, out of the registry already: its destroy handler
  // may use the registry.
}

void TProgram::ReleaseAllObjects() {
  TObjectRegistry *objects = Root->Objects;
  if (!objects) return;
  // Collect first, free afterwards: a destroy handler may use the registry
  // (and even make new objects, which the next round frees).
  for (;;) {
    const std::vector<std::int32_t> ids = objects->Ids();
    if (ids.empty()) break;
    Root->ReleasedObjects += ids.size();
    for (std::int32_t id : ids) objects->Remove(id);
  }
  Root->LastObjectID = 0;
}

// ---------------------------------------------------------------------------
// The run

void TProgram::BeginRun() {
  OwnedResult.reset();
  OwnedResult = Adapter ? Adapter->CreateResult() : std::make_unique<TStringResult>();

  if (!RunMessages && (Msgs->HasSyntaxErrors() || Msgs->HasErrors()))
    Msgs->AddErrorStop("Script compiled with errors. Can't execute!");
  if (IsRunning) Msgs->AddErrorStop("Script is already running!");

  Msgs->Clear();
  RunMessages = true;

  // A new run generation without the stop bit.
  const std::uint64_t generation = (RunControl->State.load() >> TRunControl::GenerationShift) + 1;
  RunControl->State.store(generation << TRunControl::GenerationShift);
  IsRunning = true;
  CallDepth = 0;
  {
    std::lock_guard<std::mutex> lock(RunControl->Lock);
    RunControl->Paused = false;
    RunControl->PausedTotal = {};
  }
  NativeStackFloor = ThreadStackFloor();

  const std::int32_t globals = AddrGenerator->AllocatedCells();
  try {
    Stack->Reset();
    Stack->Push(globals);
  } catch (const EScriptError &e) {
    // The globals do not fit the data-size limit: the run does not start and
    // the program stays runnable.
    IsRunning = false;
    if (*e.what()) Msgs->AddError(e.what());
    throw EScriptError();
  }
  Stack->ExchangeLevelBase(0, Stack->BasePointer);

  try {
    if (InitExpr->Execute() == TFlow::Raise) ThrowRaised();
  } catch (...) {
    IsRunning = false;
    ReleaseAllObjects();
    Stack->Pop(globals);
    throw;
  }

  IsDebugging = Debugger != nullptr;
  if (IsDebugging) {
    RunControl->State.fetch_or(TRunControl::DebugBit);
    Debugger->DebugStarted(this);
  }
}

void TProgram::EndRun() {
  IsRunning = false;
  IsDebugging = false;
  RunControl->State.fetch_and(~TRunControl::DebugBit);
  ReleaseAllObjects();
  Stack->Pop(AddrGenerator->AllocatedCells());
  if (Debugger) Debugger->DebugStopped(this);
}

void TProgram::ExecuteWithTimeout(std::int32_t seconds) {
  if (!IsMainProgram) return;  // a procedure body runs only through its calls
  RunOnEngineThread([this, seconds] { RunGuarded(seconds); });
}

void TProgram::FinishRun(std::unique_ptr<TTerminatorThread> &watchdog) {
  watchdog.reset();
  if (IsMainProgram) EndRun();
}

void TProgram::RunGuarded(std::int32_t seconds) {
  try {
    BeginRun();
    std::unique_ptr<TTerminatorThread> watchdog;
    TFlow flow = TFlow::Normal;
    TRaised unhandled;
    try {
      const std::int64_t ms = seconds > 0 ? std::int64_t(seconds) * 1000 : std::int64_t(Timeout) * 1000;
      if (ms > 0)
        watchdog = std::make_unique<TTerminatorThread>(
            RunControl, RunControl->State.load() >> TRunControl::GenerationShift, ms);
      if (Expr) {
        try {
          flow = Expr->Execute();
        } catch (const EScriptError &) {
          throw;
        } catch (const EFlowControl &) {
          throw;
        } catch (...) {
          // A host error outside every handler ends the run like an exception
          // nobody handles.
          RaiseCurrentException(NoPos);
          flow = TFlow::Raise;
        }
      }
      if (flow == TFlow::Raise) {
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
  } catch (const std::exception &e) {
    Msgs->AddError(e.what());
  } catch (...) {
    Msgs->AddError(UnknownHostErrorMessage);
  }
  Raised = TRaised();
}

// ---------------------------------------------------------------------------
// Script exceptions in flight

TFlow TProgram::RaiseObject(std::int32_t id, const TSourcePos &pos) {
  TRaised &raised = Root->Raised;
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
  } catch (const EScriptException &e) {
    TRaised &raised = Root->Raised;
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
  TRaised &raised = Root->Raised;
  raised.ObjectID = obj ? obj->Id : 0;
  raised.Pos = at;
  raised.FromHost = true;
  raised.HostMessage = std::move(message);
}

TProgram::TRaised TProgram::TakeRaised() {
  TRaised taken = std::move(Root->Raised);
  Root->Raised = TRaised();
  return taken;
}

void TProgram::ThrowRaised() {
  TRaised raised = TakeRaised();
  const std::string message = UnhandledMessage(raised);
  throw EScriptException(message, raised.Pos, raised.ObjectID, raised.FromHost);
}

std::string TProgram::UnhandledMessage(const TRaised &raised) {
  if (raised.FromHost) return raised.HostMessage;
  std::string text = "User defined exception!";
  TScriptObj *obj = Root->FindObject(raised.ObjectID);
  if (!obj || !obj->ClassSym) return text;
  text += " " + obj->ClassSym->Name;
  if (auto *field = dynamic_cast<TFieldSymbol *>(obj->ClassSym->Members->Lookup("Message"))) {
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
  Table = OwnedProcTable.get();
  InitExpr = std::make_unique<TBlockExpr>(this, NoPos);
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

void TProcedure::InitializeFor(TFuncSymbol *) {
  Table->ResolveAll();
  PrepareNode(Expr);
}

TExprPtr TProcedure::OptimizeCall(TFuncExpr *) { return nullptr; }

TFlow TProcedure::Call(TProgram *, TFuncSymbol *) { return ExecuteBody(); }

void TProcedure::Execute() { LastFlow = ExecuteBody(); }

TFlow TProcedure::ExecuteBody() {
  // The locals are released also when an error leaves the body (a guard, not
  // a handler: an error unwinding many calls is not caught at every level).
  struct TLocals {
    TStack *Stack;
    std::int32_t Count;
    ~TLocals() { Stack->Pop(Count); }
  };
  const std::int32_t count = AddrGenerator->AllocatedCells();
  if (count == 0) return Expr ? Expr->Execute() : TFlow::Normal;  // nothing to initialise either
  Stack->Push(count);
  TLocals locals{Stack, count};
  if (InitExpr->Statements.Count() > 0) {
    const TFlow flow = InitExpr->Execute();
    if (flow != TFlow::Normal) return flow;
  }
  return Expr ? Expr->Execute() : TFlow::Normal;
}
