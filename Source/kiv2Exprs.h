// kiv2Exprs: the program object and its run: output, adapters, debuggers,
// the object registry, the stop request, programs and procedure bodies.
//
// The expression tree a program runs is internal to the engine: its node
// classes are in the kiv2Exprs*.h headers, grouped by what they do
// (kiv2ExprsNode.h: the node protocol; kiv2ExprsCore.h: data, constants,
// assignments and blocks; kiv2ExprsOps.h: operators; kiv2ExprsControl.h:
// statements that steer execution and exceptions; kiv2ExprsCalls.h: calls;
// kiv2ExprsObjects.h: arrays, fields, is and as).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#include "kiv2Errors.h"
#include "kiv2IntegerHashtable.h"
#include "kiv2RunContext.h"
#include "kiv2Stack.h"
#include "kiv2Symbols.h"
#include "kiv2Variant.h"

class TProgram;
class TProcedure;
class TBlockExpr;
class TAssignExpr;

class IDialogProvider;
class TTerminatorThread;
class TStackSegments;
class TNodeArena;
struct TFlatForm;
struct TFlatFrames;
// Frees the frame records of a run's flat runs (kiv2ExprsFlat.cpp).
struct TFlatFramesDeleter {
  void operator()(TFlatFrames *frames) const;
};
struct TObjectFreeing;
class TScriptFunction;
class TGlobal;
// A run of a program, named before it starts (TProgram::NextRun).
struct TRunToken {
  std::uint64_t Run = 0;
};

// ---------------------------------------------------------------------------
// Run output, adapters, debuggers

// The output object of one run.
class TResult {
public:
  virtual ~TResult() = default;
  virtual std::string GetText() const = 0;
};

// The result Print and PrintLn write to. A host may watch the text as it is
// produced through OnText (the command-line runner streams it this way).
//
// MaxText bounds the text a run may print (0: no bound); a result that
// passes it on instead of keeping it (an override of AddText) counts it
// through CountText all the same. Past the bound the run ends with the
// run-time error OutputLimitMessage. Kept text counts towards the run's
// memory budget.
class TStringResult : public TResult {
public:
  std::string GetText() const override { return Text; }
  virtual void AddText(const std::string &s);
  // Counts n more bytes of printed text; EScriptError past MaxText.
  void CountText(std::size_t n);

  std::string Text;
  std::function<void(const std::string &)> OnText;
  std::uint64_t MaxText = 0;  // bytes; 0 for no bound
  std::uint64_t Printed = 0;  // bytes counted so far
};

inline constexpr const char *OutputLimitMessage = "Output limit exceeded";

// Creates the result object of every run and may rewrite source text before
// it is compiled.
class IAdapter {
public:
  virtual ~IAdapter() = default;
  virtual std::unique_ptr<TResult> CreateResult() = 0;
  virtual std::string FilterSource(const std::string &text, TMsgs *msgs) = 0;
};
using IAdapterPtr = std::shared_ptr<IAdapter>;

// A host's debugger, attached through TProgram::Debugger before a run. All
// operations are called on the thread of the run: DebugStarted and
// DebugStopped at its start and end, DebugStep before every statement acts
// (a debugger that pauses the run blocks in it; a stop requested meanwhile
// takes effect when it returns), FunctionEntered and FunctionLeft around every
// call, with the calling program and the call node. kiv2Debug.h has a
// complete debugger.
class IDebugger {
public:
  virtual ~IDebugger() = default;
  virtual void DebugStarted(TProgram *mainProgram) = 0;
  virtual void DebugStep(TProgram *program, TExpr *statement) = 0;
  virtual void DebugStopped(TProgram *mainProgram) = 0;
  virtual void FunctionEntered(TProgram *program, TExpr *callExpr) = 0;
  virtual void FunctionLeft(TProgram *program, TExpr *callExpr) = 0;
};
using IDebuggerPtr = std::shared_ptr<IDebugger>;

// ---------------------------------------------------------------------------
// Programs

// A table of object slots that owns the objects in it. Its memory comes from
// the system zeroed, page by page as it is first used, so that a large table
// costs no time before objects fill it.
class TObjectSlots {
public:
  TObjectSlots() = default;
  explicit TObjectSlots(std::size_t size);
  TObjectSlots(TObjectSlots &&other) noexcept
      : Slot(std::exchange(other.Slot, nullptr)), Count(std::exchange(other.Count, 0)) {}
  TObjectSlots &operator=(TObjectSlots &&other) noexcept {
    TObjectSlots gone(std::move(*this));
    std::swap(Slot, other.Slot);
    std::swap(Count, other.Count);
    return *this;
  }
  ~TObjectSlots();  // frees the objects in it

  std::size_t Size() const { return Count; }
  TScriptObj *&operator[](std::size_t i) { return Slot[i]; }
  TScriptObj *operator[](std::size_t i) const { return Slot[i]; }
  // Marks the slot of an object removed from a table whose objects are moving
  // to a bigger one: probes go on past it.
  static TScriptObj *Vacated();
  // Calls f(obj) for every object in the table.
  template <class F>
  void ForEach(F &&f) const {
    for (std::size_t i = 0; i < Count; ++i)
      if (Slot[i] && Slot[i] != Vacated()) f(Slot[i]);
  }

private:
  TScriptObj **Slot = nullptr;
  std::size_t Count = 0;
};

// The script objects of a main program, found by identity. Identities are
// handed out from 1 upwards and not used again within a run, so the live ones
// are mostly a window of consecutive numbers: each sits in an open-addressed
// table at its identity modulo the table's size and is found at the first
// probe. When the table grows, its objects move to the new one a few at each
// addition, so that no addition takes long however many objects there are.
// The registry owns its objects.
class TObjectRegistry {
public:
  TObjectRegistry() : Slots(InitialSlots) {}
  TObjectRegistry(const TObjectRegistry &) = delete;
  TObjectRegistry &operator=(const TObjectRegistry &) = delete;

  // nullptr for nil (0) and for an identity without an object.
  TScriptObj *Find(std::int32_t id) const {
    if (id <= 0) return nullptr;
    const std::size_t mask = Slots.Size() - 1;
    for (std::size_t i = static_cast<std::size_t>(id) & mask;; i = (i + 1) & mask) {
      TScriptObj *obj = Slots[i];
      if (!obj) return Old.Size() ? FindOld(id) : nullptr;
      if (obj->Id == id) return obj;
    }
  }
  // Takes an object whose Id is set (and not in the registry yet).
  void Add(std::unique_ptr<TScriptObj> obj);
  // Gives the object up (nullptr when there is none).
  std::unique_ptr<TScriptObj> Remove(std::int32_t id);
  // Gives every object up at once (in no particular order); the registry is
  // empty afterwards. Linear in the table's size, however the objects lie.
  std::vector<std::unique_ptr<TScriptObj>> TakeAll();
  // Gives up the tables, empty slots among the objects, in constant time; the
  // registry starts afresh.
  std::vector<TObjectSlots> TakeSlots();
  std::vector<std::int32_t> Ids() const;
  std::size_t Count() const { return Used; }

private:
  static constexpr std::size_t InitialSlots = 64;  // a power of two
  void Grow();
  void Insert(TScriptObj *obj);
  void MoveOver(std::size_t slots);
  std::size_t OldSlotOf(std::int32_t id) const;
  TScriptObj *FindOld(std::int32_t id) const;
  TObjectSlots Slots;
  // The table before the last growth while its objects move over; the slots
  // below OldNext are empty already.
  TObjectSlots Old;
  std::size_t OldNext = 0;
  std::size_t Used = 0;  // in both tables
  // Objects not in their home slot of Slots. While there are none (the usual
  // window of consecutive identities), a removal moves nothing and looks at
  // no other slot.
  std::size_t Displaced = 0;
};

// The stop request of a main program (kiv2RunControl.h).
struct TRunControl;

class TProgram {
public:
  // A main program.
  TProgram(TSymbolTable *systemTable, IAdapterPtr adapter, std::int32_t maxDataSize);
  virtual ~TProgram();
  TProgram(const TProgram &) = delete;
  TProgram &operator=(const TProgram &) = delete;

  virtual std::int32_t NewObjectID();
  virtual TResult *GetResult();
  virtual std::intptr_t GetHostData();
  virtual void SetResult(std::unique_ptr<TResult> result);
  virtual void SetHostData(std::intptr_t value);
  // A main program runs (ExecuteWithTimeout(0)); never throws for script
  // errors: the outcome is in Msgs and Result.
  virtual void Execute();
  // Any thread may call it; the run under way stops at its next statement
  // step. When no run is under way it does nothing (a late stop must not hit
  // a later run); to stop a run that may not have started yet, take its
  // token with NextRun before starting it and stop that.
  virtual void Stop();
  // The run the next Execute starts. Stop(token), from any thread, stops that
  // run: at once when it is under way, at its first statement when it has
  // not started yet, and not at all once it is over.
  TRunToken NextRun() const;
  void Stop(TRunToken run);

  // Script functions and globals from the host, between runs or inside a
  // host function. Call and Global resolve the name at every use; a handle
  // from Function resolves it once. Values go in and come back as Variants.
  // Outside a run, they see the globals the last run left (or, before the
  // first run, freshly initialised ones); a run-time error of the called
  // code is thrown as std::runtime_error with its message, a script
  // exception nobody handled as EScriptException.
  Variant Call(const std::string &name, const std::vector<Variant> &args = {});
  TScriptFunction Function(const std::string &name);
  TGlobal Global(const std::string &name);

  std::int32_t Level() const { return AddrGenerator->Level; }
  void BeginRun();
  // Why the program cannot run; nullptr when it can.
  const char *RunRefusal() const;
  void EndRun();
  void ExecuteWithTimeout(std::int32_t seconds);

  // Called by every statement before it acts.
  void Step(TExpr *expr) {
    if ((StopState->load(std::memory_order_relaxed) & (RunStopBit | RunDebugBit)) != 0)
      StepSlow(expr);
  }
  void StepSlow(TExpr *expr);

  std::int32_t RegisterObject(std::unique_ptr<TScriptObj> obj);
  void ReleaseObject(std::int32_t id);
  TScriptObj *FindObject(std::int32_t id) { return Objects->Find(id); }
  void ReleaseAllObjects();
  // Frees objects that hold nothing shared and have no host parts on a
  // thread of their own (root only); the one before is waited for first.
  void FreeInBackground(std::vector<TObjectSlots> objects);
  // An object of the registry got host parts after it was registered.
  void NoteHostParts(TScriptObj &obj);

  // Counts nested script calls and checks the native stack; a call that would
  // go too deep stops the script with a run-time error at `pos`.
  void EnterCall(const TSourcePos &pos);
  void LeaveCall() { --Root->CallDepth; }
  // EnterCall's test: false when the call would go too deep (nothing counted).
  bool TryEnterCall() {
    TProgram *root = Root;
    if (root->CallDepth >= root->CallDepthLimit || StackAddress() < root->NativeStackFloor)
      return false;
    ++root->CallDepth;
    return true;
  }
  // Whether the native stack is too low for another script call here.
  bool NativeStackLow() const {
    return StackAddress() < Root->NativeStackFloor;
  }
  // How deep the native stack is here: the stack pointer, read from the
  // register where the compiler lets us (a local's address would take a slot
  // in the frame of every call, the frame address a frame pointer).
  [[gnu::always_inline]] static std::uintptr_t StackAddress() {
#if defined(__GNUC__) && defined(__x86_64__)
    std::uintptr_t sp;
    asm("movq %%rsp, %0" : "=r"(sp));
    return sp;
#elif defined(__GNUC__) && defined(__aarch64__)
    std::uintptr_t sp;
    asm("mov %0, sp" : "=r"(sp));
    return sp;
#else
    const char here = 0;
    return reinterpret_cast<std::uintptr_t>(&here);
#endif
  }
  // Runs `body(arg)` on a fresh native stack segment of the same thread; the
  // run goes on there when the thread's stack is nearly used up. Stops the
  // run with "Maximal recursion depth exceeded" at `pos` when the call depth
  // is at its limit or no segment can be had.
  void ContinueOnNewStack(const TSourcePos &pos, void (*body)(void *), void *arg);
  template <class F>
  void ContinueOnNewStack(const TSourcePos &pos, F &&fn) {
    ContinueOnNewStack(pos, [](void *p) { (*static_cast<std::remove_reference_t<F> *>(p))(); }, &fn);
  }

  // The script exception in flight while statements return TFlow::Raise and
  // expressions false: the raised object, where it was raised, and for a host
  // error turned into an EOrlo object its message.
  struct TRaised {
    std::int32_t ObjectID = 0;
    TSourcePos Pos = NoPos;
    bool FromHost = false;
    // The run ends with an error reported already: no handler takes it and
    // no finally part runs; it travels up like an exception so that a deep
    // run ends without unwinding the native stack call by call.
    bool Ending = false;
    std::string HostMessage;
  };
  // Sets the run ending (its error reported); returns Raise.
  TFlow EndWithReportedError();
  bool IsEnding() const { return Root->Parts->Raised.Ending; }
  // Makes `id` the exception in flight, raised at `pos`; returns Raise.
  TFlow RaiseObject(std::int32_t id, const TSourcePos &pos);
  // Inside a catch handler: the C++ exception being handled becomes the
  // exception in flight, at the place it carries or else at `pos`. A host
  // error becomes an EOrlo object; an EScriptException coming back from host
  // code is the exception it carries. Run-time errors and flow-control
  // exceptions are raised again unchanged.
  void RaiseCurrentException(const TSourcePos &pos);
  // Takes the exception in flight; the run holds none afterwards.
  TRaised TakeRaised();
  void RestoreRaised(TRaised raised) { Root->Parts->Raised = std::move(raised); }
  // Leaving to host code: the exception in flight as an EScriptException.
  [[noreturn]] void ThrowRaised();
  // The run-time message of an exception nobody handled.
  std::string UnhandledMessage(const TRaised &raised);

  // The memory of the nodes, shared by the main program and its procedures.
  // First of the members, so the last to go: the program's nodes are gone
  // before it.
  std::shared_ptr<TNodeArena> NodeStore;
  TNodeArena *NodeArena = nullptr;  // NodeStore's
  IAdapterPtr Adapter;
  std::unique_ptr<TAddrGenerator> AddrGenerator;
  IDebuggerPtr Debugger;
  TExprPtr Expr;
  // The variables' initial values, set before the statements run; a
  // procedure has it only once it declares a variable that needs one.
  TNodePtr<TBlockExpr> InitExpr;
  bool IsDebugging = false;
  bool IsMainProgram = true;
  // Set while a run of this main program is under way; Execute claims it
  // first of all, so that a second Execute (from a host function of the run,
  // or from another thread) is refused before it touches the run.
  std::atomic<bool> IsRunning = false;
  TMsgs *Msgs = nullptr;
  TPositionTable *Positions = nullptr;  // the places of the nodes (the main program's, shared)
  std::int32_t LastObjectID = 0;
  TObjectRegistry *Objects = nullptr;
  TData Parameters;
  TProgram *Parent = nullptr;
  TProgram *Root;
  TSymbolTable *RootTable = nullptr;
  TStack *Stack = nullptr;
  TSymbolTable *Table = nullptr;
  std::int32_t Timeout = 0;    // seconds; 0 for none
  std::int32_t TimeoutMs = 0;  // milliseconds; when not 0 it stands for Timeout
  // The most memory a run may hold in strings, objects and kept output
  // (bytes; 0 for no bound) and the most text it may print (0: no bound).
  std::uint64_t MaxMemory = 0;
  std::uint64_t MaxOutput = 0;
  // The built-in types, as the main program found them in its system table.
  TSymbol *BooleanType() const { return Root->Parts->Builtins.Boolean; }
  TSymbol *DateTimeType() const { return Root->Parts->Builtins.DateTime; }
  TSymbol *FloatType() const { return Root->Parts->Builtins.Float; }
  TSymbol *IntegerType() const { return Root->Parts->Builtins.Integer; }
  TNilSymbol *NilType() const { return Root->Parts->OwnedNilType.get(); }
  TClassSymbol *ObjectType() const { return Root->Parts->Builtins.Object; }
  TSymbol *StringType() const { return Root->Parts->Builtins.String; }
  TSymbol *VariantType() const { return Root->Parts->Builtins.Variant; }
  std::intptr_t HostData = 0;
  // The host's dialog provider for the dialog functions (may be null).
  IDialogProvider *DialogProvider = nullptr;

  // The root's RunControl->State (generation << 1 | stop bit).
  std::atomic<std::uint64_t> *StopState = nullptr;
  std::shared_ptr<TRunControl> RunControl;  // of the main program
  std::int32_t CallDepth = 0;               // nested script calls (root only)
  // The innermost statement under way, where a limit met below it is
  // reported; null in a call's body outside its statements (root only; see
  // kiv2ExprsLimits.h).
  TExpr *Statement = nullptr;
  std::uintptr_t NativeStackFloor = 0;      // of the stack the run is on (root only)
  // Nested script calls a run may make (root only; from the configuration).
  std::int32_t CallDepthLimit = MaxCallDepth;
  // What only the main program has: the state of its runs and the places of
  // its statements. A procedure (a program too) has none, which keeps it
  // small: a large script has thousands.
  struct TRootParts {
    std::unique_ptr<TStackSegments> StackSegments;  // made at the first switch
    std::unique_ptr<TFlatFrames, TFlatFramesDeleter> FlatFrames;  // made at the first flat run
    std::unique_ptr<TObjectFreeing> ObjectFreeing;  // see FreeInBackground
    // What the program uses of the component that compiled it (the system
    // table), kept alive so that the program may outlive the component.
    std::shared_ptr<const void> CompiledWith;
    TRaised Raised;
    TRunContext RunContext;  // of the run under way
    // Objects released so far: who keeps a cell pointer into an object
    // across script code checks it did not change.
    std::uint64_t ReleasedObjects = 0;
    // Of the registered objects: how many the end of the run looks at
    // (TScriptObj::NeedsVisit), and what the memory meter holds for them.
    std::size_t ObjectsToVisit = 0;
    std::uint64_t ObjectBytesHeld = 0;
    // Every statement the compiler read, in reading order: where a debugger
    // may stop. A deque: the vector of a large script's statements took up
    // to twice their size while it grew.
    std::deque<TNodePos> StatementPositions;
    // How often something kept a link to the table in which the compiler was
    // declaring (a nested scope or a procedure's table made its parent, a
    // call that looks class names up there at run time). A block that
    // declares nothing and whose table gained no link drops the table.
    std::uint64_t TableLinks = 0;
    bool MainPrepared = false;  // see BeginRun
    bool CheckedOnly = false;   // compiled to be checked: no procedure kept its body
    struct TBuiltinTypes {
      TSymbol *Boolean = nullptr;
      TSymbol *DateTime = nullptr;
      TSymbol *Float = nullptr;
      TSymbol *Integer = nullptr;
      TClassSymbol *Object = nullptr;
      TSymbol *String = nullptr;
      TSymbol *Variant = nullptr;
    } Builtins;
    // What the main program owns and its procedures share.
    std::unique_ptr<TPositionTable> OwnedPositions;
    std::unique_ptr<TMsgs> OwnedMsgs;
    std::unique_ptr<TStack> OwnedStack;
    std::unique_ptr<TObjectRegistry> OwnedObjects;
    std::unique_ptr<TSymbolTable> OwnedTable;
    std::unique_ptr<TNilSymbol> OwnedNilType;
  };
  std::unique_ptr<TRootParts> Parts;  // the main program's (Root->Parts)
  void NoteStatementPosition(TNodePos pos) { Root->Parts->StatementPositions.push_back(pos); }
  // Something keeps a link to the table in which the compiler declares now
  // (Table): see TRootParts::TableLinks.
  void NoteTableLink() { ++Root->Parts->TableLinks; }
  std::uint64_t TableLinks() const { return Root->Parts->TableLinks; }
  template <class F>
  void ForEachStatementPosition(F &&f) const {
    for (TNodePos pos : Root->Parts->StatementPositions) f(Positions->Decode(pos));
  }

  // Objects a run may create: identities are positive 32-bit numbers, the
  // form in which references are held in cells.
  static constexpr std::int32_t MaxObjectID = INT32_MAX;
  // Nested script calls a run may make by default. Each takes about 200 to
  // 250 bytes of native stack in an optimised build: the thread's own stack
  // (8 MiB) holds some 35,000 of them, a stack segment some 70,000 more.
  static constexpr std::int32_t MaxCallDepth = 50000;

protected:
  // A procedure body (TProcedure).
  explicit TProgram(TProgram *parent);

private:
  void RunGuarded(std::int32_t seconds);
  void FinishRun(std::unique_ptr<TTerminatorThread> &watchdog);

  friend class THostAccess;

  // The messages are those of a run (not of the compilation): compile errors
  // no longer refuse a run.
  bool RunMessages = false;
  // The globals stand on the stack: a run left them there, or host access
  // before the first run made them.
  bool GlobalsKept = false;
  std::unique_ptr<TResult> OwnedResult;
};

// The body of a script procedure or function: shares the main program's stack,
// messages and registry, adds its own scope and body.
class TProcedure : public TProgram, public IExecutable, public std::enable_shared_from_this<TProcedure> {
public:
  explicit TProcedure(TProgram *parent);
  ~TProcedure() override;

  std::int32_t NewObjectID() override { return Root->NewObjectID(); }
  TResult *GetResult() override { return Root->GetResult(); }
  std::intptr_t GetHostData() override { return Root->GetHostData(); }
  void SetResult(std::unique_ptr<TResult> result) override { Root->SetResult(std::move(result)); }
  void SetHostData(std::intptr_t value) override { Root->SetHostData(value); }
  void Stop() override { Root->Stop(); }
  void Execute() override;  // runs the body for one call (status in LastFlow)
  // Runs the body for one call whose frame is open; how the body ended. The
  // first call prepares the body: a function never called costs no
  // preparation, and a check of the program compiles without any.
  TFlow ExecuteBody() { return RunBody(); }
  // The same, leaving the locals it pushes above the frame base to whoever
  // closes the frame (a call's frame releases them): the body's statement is
  // a tail call.
  TFlow RunInOpenFrame();
  // The body's statement once prepared, when the body has no locals to push
  // or initialise: a call runs it directly.
  TExpr *PlainBody() const { return Plain; }
  // The body's flat form once prepared, when its statements make script
  // calls themselves (kiv2ExprsFlat.h).
  const TFlatForm *FlatForm() const { return Flat.get(); }

  // Makes the function's parameters the first parent of Table and binds this
  // body to the function symbol.
  void AttachTo(TFuncSymbol *func);

  void InitializeFor(TFuncSymbol *symbol) override;
  TExprPtr OptimizeCall(TFuncExpr *callExpr) override;
  TFlow Call(TProgram *caller, TFuncSymbol *func) override;

  TFuncSymbol *Func = nullptr;
  TFlow LastFlow = TFlow::Normal;

private:
  void PrepareBody();
  TFlow RunBody();

  std::unique_ptr<TSymbolTable> OwnedProcTable;
  // Whether Expr is prepared (PrepareNode): a body's nodes report nothing
  // and cannot fail when they are prepared, so this waits for the first call.
  bool BodyPrepared = false;
  TExpr *Plain = nullptr;
  std::unique_ptr<TFlatForm> Flat;
};
