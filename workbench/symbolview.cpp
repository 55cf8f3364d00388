/*
 * Turns engine symbols into display text and rows for a listing. ListRows walks a table, gives
 * each symbol a sort key, orders the entries unless the owner is a function, then fills each row
 * through KindWord, SubTable, and Signature or SymbolCaption. What a symbol is gets decided by
 * dynamic_cast throughout, so results follow its runtime class. Nothing here keeps state between
 * calls.
 */
#include "symbolview.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "kiv2Symbols.h"

namespace {

// The name of the symbol's most derived class, as the program spells it.
std::string ClassName(const TSymbol &sym) {
  const char *mangled = typeid(sym).name();
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, so the unique_ptr must release it with free, not
  // delete.
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(mangled);
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lowered(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Units, classes, records and functions sort before all other symbols, in
// this order.
std::string SortKey(const TSymbol &sym) {
  // The prefixes work only once the key is lowercased: in ASCII '_' comes after 'Z' but before
  // 'a', so "_4max" sorts ahead of "alpha", while "_4Max" would sort behind "Alpha".
  if (dynamic_cast<const TUnitSymbol *>(&sym)) return "_1" + sym.Name;
  if (dynamic_cast<const TClassSymbol *>(&sym)) return "_2" + sym.Name;
  if (dynamic_cast<const TRecordSymbol *>(&sym)) return "_3" + sym.Name;
  if (IsFunctionSymbol(&sym)) return "_4" + sym.Name;
  return sym.Name;
}

// A type's members may lead to a type again (a record field of a record
// type); no real chain of types is this deep.
constexpr int MaxTypeDepth = 32;

TSymbolTable *SubTableAt(const TSymbol *sym, int depth) {
  if (!sym || depth > MaxTypeDepth) return nullptr;
  // The type's table is only the fallback, found first and replaced when the symbol is itself one
  // of the four kinds below. A self-typed symbol is not followed, and longer cycles end at the
  // depth limit.
  TSymbolTable *table = sym->Typ && sym->Typ != sym ? SubTableAt(sym->Typ, depth + 1) : nullptr;
  if (auto unit = dynamic_cast<const TUnitSymbol *>(sym))
    table = unit->Table;
  else if (auto cls = dynamic_cast<const TClassSymbol *>(sym))
    table = cls->Members.get();
  else if (auto rec = dynamic_cast<const TRecordSymbol *>(sym))
    table = rec->Members.get();
  else if (auto func = dynamic_cast<const TFuncSymbol *>(sym))
    table = func->Params.get();
  // An empty table of the symbol's own also gives nullptr: a function without parameters does not
  // fall back to its type's table.
  if (table && table->Count() == 0) return nullptr;
  return table;
}

}  // namespace

bool IsFunctionSymbol(const TSymbol *sym) { return dynamic_cast<const TFuncSymbol *>(sym) != nullptr; }

std::string SymbolCaption(const TSymbol *sym) {
  if (!sym) return {};
  if (sym->Typ) return sym->Name + ": " + sym->Typ->Name;
  return sym->Name;
}

std::string KindWord(const TSymbol *sym) {
  if (!sym) return {};
  // Later tests win over earlier ones.
  std::string word = ClassName(*sym);
  if (dynamic_cast<const TTypeSymbol *>(sym)) word = "Type";
  if (dynamic_cast<const TRecordSymbol *>(sym)) word = "Record";
  if (dynamic_cast<const TClassSymbol *>(sym)) word = "Class";
  if (dynamic_cast<const TUnitSymbol *>(sym)) word = "Unit";
  if (dynamic_cast<const TDataSymbol *>(sym)) word = "Variable";
  if (dynamic_cast<const TConstSymbol *>(sym)) word = "Constant";
  if (dynamic_cast<const TMemberSymbol *>(sym)) word = "Member";
  if (dynamic_cast<const TPropertySymbol *>(sym)) word = "Property";
  if (auto func = dynamic_cast<const TFuncSymbol *>(sym)) word = func->Result ? "Function" : "Procedure";
  return word;
}

// Without parameters the parentheses are left out, so a procedure Run gives "Run;". Anything but a
// function gets its plain caption, and null gives an empty string.
std::string Signature(const TSymbol *sym) {
  auto func = dynamic_cast<const TFuncSymbol *>(sym);
  if (!func) return SymbolCaption(sym);
  std::string s = func->Name;
  std::int32_t count = func->ParamCount();
  if (count > 0) {
    s += "(";
    for (std::int32_t i = 0; i < count; ++i) {
      const TParamSymbol *param = func->ParamAt(i);
      if (i > 0) s += "; ";
      if (dynamic_cast<const TVarParamSymbol *>(param)) s += "var ";
      s += SymbolCaption(param);
    }
    s += ")";
  }
  if (func->Result && func->Result->Typ) s += ": " + func->Result->Typ->Name;
  s += ";";
  if (auto method = dynamic_cast<const TMethodSymbol *>(func); method && method->IsVirtual) s += " virtual;";
  return s;
}

TSymbolTable *SubTable(const TSymbol *sym) { return SubTableAt(sym, 0); }

std::vector<TSymbolRow> ListRows(const TSymbolTable *table, const TSymbol *owner) {
  std::vector<TSymbolRow> rows;
  if (!table) return rows;
  struct TEntry {
    std::string Key;
    TSymbol *Sym;
  };
  std::vector<TEntry> entries;
  entries.reserve(static_cast<std::size_t>(table->Count()));
  for (std::int32_t i = 0; i < table->Count(); ++i) {
    TSymbol *sym = table->GetSymbol(i);
    entries.push_back({Lowered(SortKey(*sym)), sym});
  }
  // A null owner counts as no function, so its rows are sorted. The stable sort keeps table order
  // for names that differ only in case, whose keys are equal.
  if (!IsFunctionSymbol(owner))
    std::stable_sort(entries.begin(), entries.end(), [](const TEntry &a, const TEntry &b) { return a.Key < b.Key; });
  rows.reserve(entries.size());
  for (const TEntry &e : entries) {
    TSymbolRow row;
    row.Type = KindWord(e.Sym);
    // Count stays an empty string, not "0", when there is no level below.
    if (TSymbolTable *sub = SubTable(e.Sym)) row.Count = std::to_string(sub->Count());
    row.Symbol = IsFunctionSymbol(e.Sym) ? Signature(e.Sym) : SymbolCaption(e.Sym);
    // The row only borrows this pointer, so it must not be used after the symbol is gone.
    row.Sym = e.Sym;
    rows.push_back(std::move(row));
  }
  return rows;
}
