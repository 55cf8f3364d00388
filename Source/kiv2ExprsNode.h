// kiv2ExprsNode: the node protocol. Every statement and expression is a node.
// The compiler calls CheckTypes on each node as soon as it has built it; with
// optimisation on it replaces bodies by their Optimize results; Prepare comes
// once, which lets a node give way to a specialised form: for the main program
// after resolving the symbols, for a procedure body at its first call (so
// Prepare, Specialize and the Fuse and SpecializeCall steps report nothing and
// cannot fail); a run calls Eval (expressions) and Execute (statements).
// Statements report how control leaves them (TFlow) instead of throwing for
// break, continue, exit and a raised script exception; run-time errors are
// recorded in the program's message list and unwind as EScriptError.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <new>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv2Exprs.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

class TDataExpr;
class TFlatBuilder;

// The memory of a program's nodes: blocks taken in turn from large chunks, a
// freed block kept for the next node of its size, and everything given back
// at once when the last program holding the arena goes. A script of some
// hundred thousand lines becomes a million nodes; a heap block each would
// cost a header and a rounding apiece.
class TNodeArena {
public:
  TNodeArena() = default;
  TNodeArena(const TNodeArena &) = delete;
  TNodeArena &operator=(const TNodeArena &) = delete;

  // Blocks are counted in units of Unit bytes; a node larger than Largest
  // comes from the heap.
  static constexpr std::size_t Unit = 8;
  static constexpr std::size_t Largest = 1024;
  static_assert(alignof(std::max_align_t) <= 16);

  void *Allocate(std::size_t units) {
    const std::size_t bytes = units * Unit;
    if (void *block = Free[units]) {
      Unpoison(block, bytes);
      Free[units] = *static_cast<void **>(block);
      return block;
    }
    if (bytes > static_cast<std::size_t>(End - Next)) return AllocateInNewChunk(bytes);
    void *block = Next;
    Next += bytes;
    Unpoison(block, bytes);
    return block;
  }
  void Release(void *block, std::size_t units) noexcept {
    *static_cast<void **>(block) = Free[units];
    Free[units] = block;
    Poison(block, units * Unit);
  }

  // The cell that holds `value` for the constant nodes of literals: one cell
  // per distinct value, kept until the arena goes, so a literal written a
  // thousand times takes one. nullptr once MaxLiterals values are kept (a
  // host that compiles expression after expression must not grow it without
  // end): the node then keeps a cell of its own.
  Variant *LiteralCell(const Variant &value);
  static constexpr std::size_t MaxLiterals = std::size_t(1) << 16;

private:
  void *AllocateInNewChunk(std::size_t bytes);
  // In an AddressSanitizer build, memory no node holds is out of bounds, so
  // a node used after it was freed is caught as a heap block would be.
  static void Poison(void *block, std::size_t bytes) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    __asan_poison_memory_region(block, bytes);
#else
    static_cast<void>(block), static_cast<void>(bytes);
#endif
  }
  static void Unpoison(void *block, std::size_t bytes) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    __asan_unpoison_memory_region(block, bytes);
#else
    static_cast<void>(block), static_cast<void>(bytes);
#endif
  }

  static constexpr std::size_t FirstChunkBytes = std::size_t(4) << 10;
  static constexpr std::size_t ChunkBytes = std::size_t(64) << 10;
  static_assert(Largest <= FirstChunkBytes);
  std::vector<std::unique_ptr<std::byte[]>> Chunks;
  std::byte *Next = nullptr;
  std::byte *End = nullptr;
  void *Free[Largest / Unit + 1] = {};
  std::deque<Variant> Literals;  // a deque: its cells never move
  std::unordered_map<std::string, Variant *> LiteralIndex;
};

// How a specialised node reaches an operand (kiv2ExprsShapes.h): a variable
// of the frame or a global, a constant, or any other node.
enum class TShape : std::uint8_t { Var, Const, Node };
struct TOperand {
  Variant *const *Base = nullptr;  // Var: (*Base)[Addr]
  const Variant *Cell = nullptr;   // Const
  TExpr *Node = nullptr;           // the operand's node (every shape)
  std::int32_t Addr = 0;           // Var
  TShape Shape = TShape::Node;
};

// Where a node is made: at a place of the source, or at the place of a node
// it stands in for (which then costs no lookup).
class TNodePlace {
public:
  TNodePlace(const TSourcePos &pos) : Source(&pos) {}  // NOLINT: implicit by design
  TNodePlace(TNodePos pos) : Node(pos) {}              // NOLINT: implicit by design
  TNodePos In(TPositionTable &table) const { return Source ? table.Encode(*Source) : Node; }

private:
  const TSourcePos *Source = nullptr;
  TNodePos Node;
};

class TExpr {
public:
  TExpr(TProgram *prog, TNodePlace pos);
  virtual ~TExpr() = default;
  TExpr(const TExpr &) = delete;
  TExpr &operator=(const TExpr &) = delete;

  // Evaluates the node into `out`. False when a script exception is in flight
  // (the run holds it; `out` is then unspecified): the caller stops what it
  // was doing and passes the exception on. Statement nodes give an empty value.
  [[nodiscard]] virtual bool Eval(Variant &out) = 0;
  // Evaluates a condition. The default converts the value.
  [[nodiscard]] virtual bool EvalBool(bool &out);
  // The value in registers (RawRaise: a script exception is in flight): the
  // way specialised nodes pass values. The default evaluates into a cell.
  virtual TRaw EvalRaw();
  // Runs the node as a statement. The default evaluates and discards the value.
  virtual TFlow Execute();
  // Completes the node once the tree is final; children are prepared with
  // PrepareNode, which lets them give way to their specialised forms.
  virtual void Prepare() {}
  // Called after Prepare: a faster node doing the same for this node's
  // operand shapes and types (it takes the prepared children over), or
  // nullptr to keep this node.
  virtual TExprPtr Specialize() { return nullptr; }
  // A specialised node may take its parent's work over: the assignment of
  // its value to `target` (a variable), or the statement (if, while, repeat)
  // it is the condition of. nullptr keeps the parent as it is.
  virtual TExprPtr FuseAssignment(TAssignExpr &assign, const TOperand &target);
  virtual TExprPtr FuseCondition(TExpr &statement);
  // nullptr keeps this node; a returned node replaces it and the caller frees
  // this one (children the replacement took over were detached first).
  virtual TExprPtr Optimize() { return nullptr; }
  virtual void CheckTypes() {}
  // This node as a data node (TDataExpr), or nullptr; DataNode(node) is the
  // null-safe form.
  virtual TDataExpr *AsData() { return nullptr; }
  // A statement of a prepared body takes itself apart into the steps of the
  // body's flat form (kiv2ExprsFlat.h), doing in them what Execute does;
  // false when it runs as a node.
  virtual bool Flatten(TFlatBuilder &) { return false; }

  // The node's value for host code and compile-time folding: a script
  // exception in flight leaves as EScriptException.
  Variant Evaluate();

  // Called by every statement before it acts: a stop request or a debugger
  // takes over here.
  [[gnu::always_inline]] void Step() {
    if ((Prog->StopState->load(std::memory_order_relaxed) & 3u) != 0) StepSlow();
  }

  // The node's place in the source (file, line, column).
  TSourcePos SourcePos() const;

  TProgram *Prog;
  TSymbol *Typ = nullptr;
  // The place in 32 bits; SourcePos gives it in full. Last but one, so that
  // a subclass's first small fields share its word.
  TNodePos Pos;
  // The node's size in arena units when its program's arena holds it, else 0
  // (see TNodeDelete).
  std::uint16_t ArenaUnits = 0;

private:
  void StepSlow();
};

// The evaluation of a statement node as an expression: true for a normal
// end, false for a raised exception; break, continue and exit leave as EBreak,
// EContinue and EExit.
bool StatementValue(TFlow flow, Variant &out);
// A type's display name, "Void" for no type.
std::string TypeDisplayName(const TSymbol *type);
// Whether `target` accepts `source`; never when either is missing.
inline bool TypeAccepts(const TSymbol *target, const TSymbol *source) {
  return target && source && target->Accepts(source);
}

// The value model's conversions with the common kind handled inline.
inline bool ValueAsBoolean(const Variant &v) { return v.IsBoolean() ? v.RawBool() : v.ToBoolean(); }
inline std::int32_t ValueAsInteger(const Variant &v) { return v.IsIntegerKind() ? v.RawInt() : v.ToInteger(); }

// Inside a catch handler: raises the exception being handled again, a host
// error as an EHostErrorAt carrying `pos` (unless it carries a place already);
// the engine's own exceptions pass unchanged.
[[noreturn]] void RethrowAt(const TSourcePos &pos);
// Runs `f`, a value-model operation or a library computation on the slow path
// of `node`: a host error it raises carries the node's position.
template <class F>
auto AtNode(const TExpr *node, F &&f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    RethrowAt(node->SourcePos());
  }
}

[[noreturn]] void RaiseDataNodeReplaced();
// Prepares `node` and puts its specialised form in its place (nothing for an
// empty slot).
void PrepareNode(TExprPtr &node);
// The same for a slot that must keep holding a T (a data node).
template <class T>
void PrepareDataNode(TNodePtr<T> &node) {
  if (!node) return;
  node->Prepare();
  TExprPtr replacement = node->Specialize();
  if (!replacement) return;
  T *typed = dynamic_cast<T *>(replacement.get());
  if (!typed) RaiseDataNodeReplaced();
  replacement.release();
  node.reset(typed);
}

// Replaces `node` by its optimised form (nothing for an empty slot).
void OptimizeNode(TExprPtr &node);
// The same for a slot that must keep holding a T (a data node); a replacement
// of another class is an internal error (std::logic_error).
template <class T>
void OptimizeDataNode(TNodePtr<T> &node);

// Data that has a place: Typ->Size cells in a row.
class TDataExpr : public TExpr {
public:
  TDataExpr(TProgram *prog, TNodePlace pos, TSymbol *typ);

  bool Eval(Variant &out) override;  // the first cell
  TRaw EvalRaw() override;
  // The datum's first cell, once everything its place depends on (indices,
  // the object holding it) is evaluated; nullptr when a script exception is
  // in flight. The pointer is valid only until further script code runs (an
  // object may be freed).
  [[nodiscard]] virtual Variant *Ref() = 0;
  TDataExpr *AsData() final { return this; }
  // Stores a one-cell value; false when a script exception is in flight.
  [[nodiscard]] virtual bool Assign(const Variant &value);
  // Adds a record member's offset.
  virtual void AddOffset(std::int32_t n) { Addr += n; }
  // Whether the data lives in the data stack, so its place may be passed to a
  // var parameter.
  virtual bool IsStackData() const { return false; }

  // The data stack of the run (every program of a run shares its main
  // program's).
  TStack *Stack() const { return Prog->Stack; }

  bool IsWritable = true;
  std::int32_t Addr = 0;
};
using TDataExprPtr = TNodePtr<TDataExpr>;
inline TDataExpr *DataNode(TExpr *node) { return node ? node->AsData() : nullptr; }

template <class T>
void OptimizeDataNode(TNodePtr<T> &node) {
  if (!node) return;
  TExprPtr replacement = node->Optimize();
  if (!replacement) return;
  T *typed = dynamic_cast<T *>(replacement.get());
  if (!typed) RaiseDataNodeReplaced();
  replacement.release();
  node.reset(typed);
}

class TExprList {
public:
  std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }
  TExpr *ExprAt(std::int32_t i) const { return Items[static_cast<std::size_t>(i)].get(); }
  void ReplaceAt(std::int32_t i, TExprPtr node) { Items[static_cast<std::size_t>(i)] = std::move(node); }
  void Append(TExprPtr node) { Items.push_back(std::move(node)); }
  TExprPtr Detach(std::int32_t i) { return std::move(Items[static_cast<std::size_t>(i)]); }
  void Clear() { Items.clear(); }
  // Optimises every node from the last to the first; empty statements are
  // dropped.
  void OptimizeAll();

  std::vector<TExprPtr> Items;
};

// A node of class T made from `args` in the node arena of `prog`, the
// program it will belong to (a specialised node made from another node).
template <class T, class... A>
TNodePtr<T> PlaceNode(TProgram *prog, A &&...args) {
  constexpr std::size_t units = (sizeof(T) + TNodeArena::Unit - 1) / TNodeArena::Unit;
  static_assert(alignof(T) <= TNodeArena::Unit);
  if constexpr (units * TNodeArena::Unit > TNodeArena::Largest) {
    return TNodePtr<T>(new T(std::forward<A>(args)...));
  } else {
    TNodeArena &arena = *prog->NodeArena;
    void *block = arena.Allocate(units);
    T *node;
    try {
      node = new (block) T(std::forward<A>(args)...);
    } catch (...) {
      arena.Release(block, units);
      throw;
    }
    node->ArenaUnits = static_cast<std::uint16_t>(units);
    return TNodePtr<T>(node);
  }
}

// A node of class T made with `prog` and `args`, in the program's node arena.
template <class T, class... A>
TNodePtr<T> MakeNode(TProgram *prog, A &&...args) {
  return PlaceNode<T>(prog, prog, std::forward<A>(args)...);
}
