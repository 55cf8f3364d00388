// How the Function Browser describes a symbol: its kind word, its caption or
// signature, and the table one level below it. Plain functions over the
// engine's symbol classes, so they can be tested without a window.
#pragma once

#include <string>
#include <vector>

class TSymbol;
class TSymbolTable;

// The symbol's name, followed by ": " and its type's name when it has a type.
// Empty for no symbol.
std::string SymbolCaption(const TSymbol *sym);

// "Type", "Record", "Class", "Unit", "Variable", "Constant", "Member",
// "Property", "Function" or "Procedure"; any other symbol shows the name of
// its class (a class field shows "TFieldSymbol").
std::string KindWord(const TSymbol *sym);

// The header of a function or method: Max(a: Integer; b: Integer): Integer;
// with " virtual;" after a virtual method.
std::string Signature(const TSymbol *sym);

// The table one level down (a unit's symbols, a class's or record's members,
// a function's parameters, the members of a variable's type), or nullptr
// when there is none or it is empty.
TSymbolTable *SubTable(const TSymbol *sym);

// True for function and method symbols.
bool IsFunctionSymbol(const TSymbol *sym);

// The rows of one listing, in display order: units, classes, records and
// functions first (each group by name), then everything else by name. The
// parameters of a function (owner is a function symbol) keep their order.
struct TSymbolRow {
  std::string Type;
  std::string Count;
  std::string Symbol;
  TSymbol *Sym = nullptr;
};
std::vector<TSymbolRow> ListRows(const TSymbolTable *table, const TSymbol *owner);
