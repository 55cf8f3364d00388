// kiv2Symbols: the symbol of every named thing a script sees (types,
// constants, variables, parameters, functions, classes and their members,
// units), the type rules the expression nodes apply, symbol tables with their
// scope chains, and the address generators that lay out stack frames.
//
// Ownership: a symbol table owns the symbols put into it; a function symbol
// owns its parameter tables and address generator; records and classes own
// their member tables. Every other symbol reference is a plain non-owning
// pointer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "kiv2Variant.h"

class TExpr;
class TFuncExpr;
class TProcedure;
class TProgram;
class TSymbolTable;
class TFuncSymbol;
class TClassSymbol;
class TScriptObj;

// Frees a node: one its program's node arena holds goes back there, any
// other (a host's, say) is deleted. A std::unique_ptr to a node converts.
struct TNodeDelete {
  TNodeDelete() noexcept = default;
  template <class T>
  TNodeDelete(const std::default_delete<T> &) noexcept {}  // NOLINT: implicit by design
  void operator()(TExpr *node) const noexcept;
};
template <class T>
using TNodePtr = std::unique_ptr<T, TNodeDelete>;
using TExprPtr = TNodePtr<TExpr>;

// Outcome of running a statement: how control leaves it. break, continue,
// exit and a raised script exception travel as this status instead of as C++
// exceptions; with Raise the exception in flight is held by the run.
enum class TFlow : std::uint8_t { Normal, Break, Continue, Exit, Raise };

// ---------------------------------------------------------------------------
// Address generators

enum class TAddrSign : std::uint8_t { Positive = 0, Negative = 1 };

// Hands out the cell addresses of one nesting level: upward from the frame
// base for locals and globals, downward for Self, Result and parameters.
class TAddrGenerator {
public:
  TAddrGenerator(std::int32_t level, TAddrSign sign, std::int32_t initialSize = 0)
      : Level(level), AddrSign(sign), Position(initialSize) {}

  std::int32_t AllocateAddress(std::int32_t size) {
    if (AddrSign == TAddrSign::Positive) {
      std::int32_t a = Position;
      Position += size;
      return a;
    }
    Position -= size;
    return Position;
  }
  std::int32_t AllocatedCells() const { return AddrSign == TAddrSign::Positive ? Position : -Position; }

  std::int32_t Level;
  TAddrSign AddrSign;
  std::int32_t Position;
};

// ---------------------------------------------------------------------------
// Interfaces held by symbols

// The object that runs a function: a script procedure body or a host function.
class IExecutable {
public:
  virtual ~IExecutable() = default;
  // Completes the executable once after compilation.
  virtual void InitializeFor(TFuncSymbol *symbol) = 0;
  // The node that stands for the call: nullptr keeps the call node; a
  // replacement takes over (it may detach the call's arguments) and the caller
  // frees the call node.
  virtual TExprPtr OptimizeCall(TFuncExpr *callExpr) = 0;
  // Once the call is prepared: a node that does what the call does, faster
  // (it may take the call's argument and base nodes over), or nullptr to keep
  // the call. Unlike OptimizeCall it never changes a result.
  virtual TExprPtr SpecializeCall(TFuncExpr *callExpr);
  // Runs the function for one call whose frame the call node has built.
  // Returns how the body ended (Exit, Raise, or a stray Break/Continue).
  virtual TFlow Call(TProgram *caller, TFuncSymbol *func) = 0;
};

using IExecutablePtr = std::shared_ptr<IExecutable>;

// One parameter of a host parameter list.
struct TParamRec {
  bool IsVarParam = false;
  std::string ParamName;
  std::string ParamType;
};
using TParamList = std::vector<TParamRec>;

// ---------------------------------------------------------------------------
// Symbols

// ASCII case-insensitive name comparison (a..z folded onto A..Z only).
bool SameName(std::string_view a, std::string_view b);

class TSymbol {
public:
  TSymbol(std::string name, TSymbol *typ);
  virtual ~TSymbol() = default;
  TSymbol(const TSymbol &) = delete;
  TSymbol &operator=(const TSymbol &) = delete;

  virtual std::string DisplayName() const;
  virtual std::string DeclarationText() const;
  // Writes the initial value of data of this type into Size cells.
  virtual void InitCells(Variant *cells) const;
  void InitializeCells(TData &data, std::int32_t offset) const { InitCells(data.data() + offset); }
  // Completion check after compilation; throws std::runtime_error with the
  // message on failure.
  virtual void Resolve();
  virtual bool Accepts(const TSymbol *other) const;
  // One bit for each symbol class this symbol is an instance of (its own and
  // its bases', each class's KindBit): SymbolCast tests them instead of
  // asking the run-time type information.
  virtual std::uint32_t KindBits() const { return 0; }

  std::string Name;
  std::int32_t Size = 0;
  TSymbol *Typ = nullptr;
};

// dynamic_cast for the symbol classes: `symbol` as a T when it is one, else
// nullptr. T may be const-qualified.
template <class T, class S>
  requires std::is_base_of_v<TSymbol, std::remove_const_t<S>>
T *SymbolCast(S *symbol) {
  return symbol && (symbol->KindBits() & std::remove_const_t<T>::KindBit) ? static_cast<T *>(symbol) : nullptr;
}

class TTypeSymbol : public TSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 0;
  std::uint32_t KindBits() const override { return TSymbol::KindBits() | KindBit; }
  using TSymbol::TSymbol;
};

class TNameSymbol : public TTypeSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 1;
  std::uint32_t KindBits() const override { return TTypeSymbol::KindBits() | KindBit; }
  using TTypeSymbol::TTypeSymbol;
};

// A second name for a type; the compiler replaces it by its final target.
class TAliasSymbol : public TNameSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 2;
  std::uint32_t KindBits() const override { return TNameSymbol::KindBits() | KindBit; }
  TAliasSymbol(std::string name, TSymbol *aliased);
};

enum TBaseTypeId : std::int32_t {
  btInteger = 1, btFloat = 2, btString = 3, btBoolean = 4, btDateTime = 5, btVariant = 6
};

class TBaseSymbol : public TNameSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 3;
  std::uint32_t KindBits() const override { return TNameSymbol::KindBits() | KindBit; }
  TBaseSymbol(std::string name, const Variant &defaultValue, std::int32_t id);
  void InitCells(Variant *cells) const override;
  bool Accepts(const TSymbol *other) const override;

  Variant Default;
  std::int32_t Id;
};

class TValueSymbol : public TSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 4;
  std::uint32_t KindBits() const override { return TSymbol::KindBits() | KindBit; }
  using TSymbol::TSymbol;
  std::string DisplayName() const override;
  std::string DeclarationText() const override;
};

class TConstSymbol : public TValueSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 5;
  std::uint32_t KindBits() const override { return TValueSymbol::KindBits() | KindBit; }
  TConstSymbol(std::string name, TSymbol *typ, const Variant &value);
  // A constant of structured type (one cell per element).
  TConstSymbol(std::string name, TSymbol *typ, TData data);
  std::string DisplayName() const override;
  std::string DeclarationText() const override;

  TData Data;
};

class TDataSymbol : public TValueSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 6;
  std::uint32_t KindBits() const override { return TValueSymbol::KindBits() | KindBit; }
  using TValueSymbol::TValueSymbol;
  std::string DeclarationText() const override;
  void InitCells(Variant *cells) const override;

  std::int32_t Level = 0;
  std::int32_t StackAddr = 0;
};

class TParamSymbol : public TDataSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 7;
  std::uint32_t KindBits() const override { return TDataSymbol::KindBits() | KindBit; }
  using TDataSymbol::TDataSymbol;
  std::string DeclarationText() const override;
};

// A by-reference parameter: its one cell holds the absolute stack index of the
// referenced data.
class TVarParamSymbol : public TParamSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 8;
  std::uint32_t KindBits() const override { return TParamSymbol::KindBits() | KindBit; }
  TVarParamSymbol(std::string name, TSymbol *typ);
  std::string DeclarationText() const override;
};

class TMemberSymbol : public TValueSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 9;
  std::uint32_t KindBits() const override { return TValueSymbol::KindBits() | KindBit; }
  using TValueSymbol::TValueSymbol;
  void InitCells(Variant *cells) const override;

  std::int32_t Offset = 0;
};

class TFieldSymbol : public TValueSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 10;
  std::uint32_t KindBits() const override { return TValueSymbol::KindBits() | KindBit; }
  using TValueSymbol::TValueSymbol;
  std::string DeclarationText() const override;  // class-typed fields show the class name only

  TClassSymbol *DeclaringClass = nullptr;
  std::int32_t Offset = 0;
};

class TPropertySymbol : public TValueSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 11;
  std::uint32_t KindBits() const override { return TValueSymbol::KindBits() | KindBit; }
  using TValueSymbol::TValueSymbol;
  std::string DisplayName() const override;
  std::string DeclarationText() const override;

  TClassSymbol *DeclaringClass = nullptr;
  TSymbol *ReadSymbol = nullptr;   // a TFieldSymbol or TMethodSymbol, or nullptr
  TSymbol *WriteSymbol = nullptr;  // likewise
};

// A host-provided variable whose data lives in host code (read and written
// through two function symbols).
class TExternalVarSymbol : public TValueSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 12;
  std::uint32_t KindBits() const override { return TValueSymbol::KindBits() | KindBit; }
  using TValueSymbol::TValueSymbol;

  TFuncSymbol *ReadFunc = nullptr;   // no parameters, result of the variable's type
  TFuncSymbol *WriteFunc = nullptr;  // one parameter of the variable's type
};

class TRecordSymbol : public TTypeSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 13;
  std::uint32_t KindBits() const override { return TTypeSymbol::KindBits() | KindBit; }
  explicit TRecordSymbol(std::string name);
  ~TRecordSymbol() override;
  std::string DisplayName() const override;
  std::string DeclarationText() const override;
  void InitCells(Variant *cells) const override;
  bool Accepts(const TSymbol *other) const override;

  void AppendMember(std::unique_ptr<TMemberSymbol> member);

  std::unique_ptr<TSymbolTable> Members;
};

class TArraySymbol : public TTypeSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 14;
  std::uint32_t KindBits() const override { return TTypeSymbol::KindBits() | KindBit; }
  TArraySymbol(std::string name, std::int32_t lowBound, std::int32_t highBound, TSymbol *elementType);
  std::string DisplayName() const override;
  std::string DeclarationText() const override;
  void InitCells(Variant *cells) const override;
  bool Accepts(const TSymbol *other) const override;

  void SetBounds(std::int32_t low, std::int32_t high);

  std::int32_t HighBound = 0;
  std::int32_t LowBound = 0;
  std::int32_t ElementCount = 0;
};

class TClassOfSymbol : public TTypeSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 15;
  std::uint32_t KindBits() const override { return TTypeSymbol::KindBits() | KindBit; }
  TClassOfSymbol(std::string name, TClassSymbol *cls);
  std::string DisplayName() const override;
  std::string DeclarationText() const override;
  void InitCells(Variant *cells) const override;
  bool Accepts(const TSymbol *other) const override;
};

class TNilSymbol : public TTypeSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 16;
  std::uint32_t KindBits() const override { return TTypeSymbol::KindBits() | KindBit; }
  TNilSymbol();
  std::string DisplayName() const override;
  std::string DeclarationText() const override;
  bool Accepts(const TSymbol *other) const override;
};

// Called with the script object and its attached host object before the
// object goes away.
using TDestroyHandler = std::function<void(TScriptObj &obj, std::shared_ptr<void> &externalObject)>;

class TMethodSymbol;

class TClassSymbol : public TTypeSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 17;
  std::uint32_t KindBits() const override { return TTypeSymbol::KindBits() | KindBit; }
  explicit TClassSymbol(std::string name);
  ~TClassSymbol() override;
  std::string DeclarationText() const override;
  void InitCells(Variant *cells) const override;
  void Resolve() override;
  bool Accepts(const TSymbol *other) const override;

  void AppendField(std::unique_ptr<TFieldSymbol> field);
  void AppendMethod(std::unique_ptr<TMethodSymbol> method);
  void AppendProperty(std::unique_ptr<TPropertySymbol> property);
  void DeriveFrom(TClassSymbol *parent);

  // True when this class is `cls` or one of its ancestors.
  bool IsAncestorOf(const TClassSymbol *cls) const;

  // Most derived implementation of a virtual method for this class, cached per
  // class and name: Lookup of the name in Members, then following ParentMethod
  // while the method found is not virtual and hides an inherited one.
  // nullptr when the name does not denote a method.
  TMethodSymbol *ResolveVirtualMethod(const std::string &name);

  std::unique_ptr<TClassOfSymbol> ClassOf;
  bool IsAbstract = false;
  bool IsForward = false;
  std::unique_ptr<TSymbolTable> Members;
  std::int32_t InstanceCells = 0;
  TDestroyHandler DestroyHandler;
  TClassSymbol *Parent = nullptr;

  // The field cells a new object of this class starts with (every field of
  // the class and its ancestors initialised by its type); built on first use.
  const TData &InitialInstanceData();

private:
  void ForgetCaches();

  std::unordered_map<std::string, TMethodSymbol *> VirtualCache;
  TData InstanceTemplate;
  bool HasInstanceTemplate = false;
};

enum TFuncKind : std::uint8_t { fkFunction = 0, fkProcedure = 1, fkConstructor = 2, fkDestructor = 3 };

class TFuncSymbol : public TSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 18;
  std::uint32_t KindBits() const override { return TSymbol::KindBits() | KindBit; }
  TFuncSymbol(std::string name, TFuncKind kind, std::int32_t level);
  ~TFuncSymbol() override;
  std::string DisplayName() const override;
  std::string DeclarationText() const override;
  void Resolve() override;

  virtual void SetResultType(TSymbol *type);
  virtual void AddParameter(std::unique_ptr<TParamSymbol> param);
  // What the executable's OptimizeCall returns for the node (nullptr: keep it).
  virtual TExprPtr ReplaceCallNode(TFuncExpr *callExpr);

  // A host function from a host parameter list; throws std::runtime_error with
  // "Type "%s" unknown" or the parameter message.
  static std::unique_ptr<TFuncSymbol> CreateFromHostList(TSymbolTable *table, const std::string &name,
                                                         const TParamList &params, const std::string &resultType);
  void BuildHostParams(TSymbolTable *table, const TParamList &params);

  // Cells a call reserves for Self, Result and parameters.
  std::int32_t ParamCells() const { return AddrGen->AllocatedCells(); }
  std::int32_t ParamCount() const;
  TParamSymbol *ParamAt(std::int32_t i) const;

  std::unique_ptr<TAddrGenerator> AddrGen;
  IExecutablePtr ExecutableRef;
  // The script body when ExecutableRef is one: calls run it directly.
  TProcedure *ScriptBody = nullptr;
  std::unique_ptr<TSymbolTable> InternalParams;
  bool IsForward = false;
  TFuncKind Kind;
  std::unique_ptr<TSymbolTable> Params;  // parent: InternalParams
  TDataSymbol *Result = nullptr;
  // The result type's initial value when it is one cell (every call copies it
  // into the result cell).
  Variant InitialResult;
  std::int32_t Level;
};

// MethodKind of host methods.
enum TMethodKind : std::int32_t {
  mkProcedure = 0, mkFunction = 1, mkConstructor = 2, mkDestructor = 3, mkClassProcedure = 4, mkClassFunction = 5
};
// MethodDirective bits of host methods: 0 none, 1 virtual, 2 override, 4 reintroduce, 9 virtual abstract.

class TMethodSymbol : public TFuncSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 19;
  std::uint32_t KindBits() const override { return TFuncSymbol::KindBits() | KindBit; }
  // declaringType is a TClassSymbol (instance methods) or its TClassOfSymbol
  // (class methods).
  TMethodSymbol(std::string name, TFuncKind kind, TSymbol *declaringType);

  static std::unique_ptr<TMethodSymbol> CreateFromHostList(TSymbolTable *table, TClassSymbol *cls,
                                                           const std::string &resultType, const TParamList &params,
                                                           const std::string &name, std::int32_t methodKind,
                                                           std::int32_t methodDirective);
  void MarkHiding(TMethodSymbol *method);
  void MarkOverriding(TMethodSymbol *method);

  TClassSymbol *DeclaringClass = nullptr;
  bool IsAbstract = false;
  bool IsClassMethod = false;
  bool IsVirtual = false;
  bool IsOverride = false;
  bool HidesInherited = false;
  TMethodSymbol *ParentMethod = nullptr;
  TDataSymbol *SelfVariable = nullptr;
};

class TUnitSymbol : public TNameSymbol {
public:
  static constexpr std::uint32_t KindBit = std::uint32_t(1) << 20;
  std::uint32_t KindBits() const override { return TNameSymbol::KindBits() | KindBit; }
  // With ownsTable set the unit symbol takes over `table` and frees it.
  TUnitSymbol(std::string name, bool ownsTable, TSymbolTable *table);
  TUnitSymbol(std::string name, std::unique_ptr<TSymbolTable> table);
  ~TUnitSymbol() override;

  bool OwnsTable;
  TSymbolTable *Table;

private:
  std::unique_ptr<TSymbolTable> OwnedTable;
};

// ---------------------------------------------------------------------------
// Script objects

// The run-time instance of a script class. Held by the program's object
// registry; cells refer to it only by Id.
class TScriptObj {
public:
  explicit TScriptObj(TClassSymbol *cls);
  ~TScriptObj();  // runs the destroy handler
  TScriptObj(const TScriptObj &) = delete;
  TScriptObj &operator=(const TScriptObj &) = delete;

  TClassSymbol *GetClassSym() const { return ClassSym; }
  TData &GetData() { return Data; }
  TScriptObj *GetSelf() { return this; }
  void SetData(TData data) { Data = std::move(data); }

  TClassSymbol *ClassSym;
  TData Data;
  std::int32_t Id = -1;
  // Whether the object has host parts (a destroy handler or a host object),
  // which go on the host's thread at the end of a run; kept by the program.
  bool NeedsVisit = false;
  TDestroyHandler DestroyHandler;
  std::shared_ptr<void> ExternalObject;
};

// ---------------------------------------------------------------------------
// Symbol tables

// A symbol keeps its name while it is in a table (the index of a big table is
// keyed by the name it had when it was put in).
class TSymbolTable {
public:
  TSymbolTable(TSymbolTable *parent, TAddrGenerator *addrGen);
  ~TSymbolTable();  // frees symbols first to last, then the destroy list
  TSymbolTable(const TSymbolTable &) = delete;
  TSymbolTable &operator=(const TSymbolTable &) = delete;

  // Appends; a data symbol gets its level and address from the generator.
  std::int32_t PutSymbol(std::unique_ptr<TSymbol> symbol);
  // Typed convenience: puts the symbol and returns it.
  template <class T>
  T *Put(std::unique_ptr<T> symbol) {
    T *raw = symbol.get();
    PutSymbol(std::move(symbol));
    return raw;
  }
  TSymbol *LookupHere(std::string_view name);
  TSymbol *Lookup(std::string_view name);
  std::int32_t Count() const { return static_cast<std::int32_t>(Symbols.size()); }
  // No symbol in it, none kept for destruction either.
  bool HoldsNothing() const { return Symbols.empty() && (!DestroyList || DestroyList->empty()); }
  TSymbol *GetSymbol(std::int32_t i) const { return Symbols[static_cast<std::size_t>(i)].get(); }
  void ResolveAll();
  // Removes without freeing; the caller takes ownership.
  std::unique_ptr<TSymbol> RemoveSymbol(TSymbol *symbol);
  void LinkParent(TSymbolTable *table);
  void LinkParentAt(std::int32_t index, TSymbolTable *table);
  // Empties the list without freeing (for tables that only borrow symbols).
  void ClearSymbols();
  void AddToDestroyList(std::unique_ptr<TSymbol> object);
  std::int32_t ParentCount() const {
    return (Parents[0] ? 1 : 0) + (Parents[1] ? 1 : 0) +
           (FurtherParents ? static_cast<std::int32_t>(FurtherParents->size()) : 0);
  }
  TSymbolTable *ParentAt(std::int32_t i) const {
    return i < 2 ? Parents[i] : (*FurtherParents)[static_cast<std::size_t>(i - 2)];
  }

  TAddrGenerator *AddrGen;

private:
  struct TNameIndex;
  // Tables up to this many symbols are searched linearly; bigger ones keep an
  // index from the folded name to the newest symbol of that name.
  static constexpr std::size_t IndexThreshold = 8;

  void ClearCache();
  void BuildIndex();
  TSymbol *FindNewest(std::string_view name) const;

  std::vector<std::unique_ptr<TSymbol>> Symbols;
  // The parents in lookup order: most tables have one or two, held here;
  // the third and later ones are in FurtherParents.
  TSymbolTable *Parents[2] = {};
  std::unique_ptr<std::vector<TSymbolTable *>> FurtherParents;
  std::unique_ptr<TNameIndex> Index;  // null while the table is small
  // Made at the first object handed over.
  std::unique_ptr<std::vector<std::unique_ptr<TSymbol>>> DestroyList;
};
