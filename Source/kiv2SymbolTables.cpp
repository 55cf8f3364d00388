// kiv2SymbolTables: symbol tables with their scope chains, and the name
// comparison every lookup uses.
//
// A lookup searches the symbol list from the newest symbol to the oldest, so
// a later declaration hides an earlier one. Tables are created for every
// block and every function symbol, and most stay small: they are searched
// linearly. Once a table grows past IndexThreshold symbols it also keeps an
// index from the case-folded name to the newest symbol of that name, which
// gives the same answer as the backward scan, and a five-entry cache of the
// symbols found last, asked first.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kiv2Symbols.h"

namespace {

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------
// The name index of a big table

namespace {

// Hash and equality on case-folded names, usable with std::string_view keys so
// that a lookup builds no string.
struct TFoldedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    std::size_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : s) {
      h ^= static_cast<unsigned char>(FoldAscii(c));
      h *= 1099511628211ull;
    }
    return h;
  }
};

struct TFoldedEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return SameName(a, b); }
};

}  // namespace

struct TSymbolTable::TNameIndex {
  std::unordered_map<std::string, TSymbol *, TFoldedHash, TFoldedEqual> Map;
  // The last names found. The system table and its classes serve every
  // program of an engine, on any thread: the cache words are atomic (relaxed:
  // a symbol never changes once a table is shared, so a lookup that meets
  // another thread's entry finds the same symbol it would have found).
  static constexpr int CacheSize = 5;
  std::atomic<TSymbol *> Cache[CacheSize] = {};
  std::atomic<std::uint16_t> CachePos = 0;
};

// ---------------------------------------------------------------------------
// TSymbolTable

TSymbolTable::TSymbolTable(TSymbolTable *parent, TAddrGenerator *addrGen) : AddrGen(addrGen) {
  if (parent) LinkParent(parent);
}

TSymbolTable::~TSymbolTable() {
  // Symbols go first to last, then whatever was handed over for destruction.
  for (auto &symbol : Symbols) symbol.reset();
  if (DestroyList)
    for (auto &object : *DestroyList) object.reset();
}

std::int32_t TSymbolTable::PutSymbol(std::unique_ptr<TSymbol> symbol) {
  if (AddrGen) {
    if (auto *data = SymbolCast<TDataSymbol>(symbol.get())) {
      data->Level = AddrGen->Level;
      data->StackAddr = AddrGen->AllocateAddress(data->Size);
    }
  }
  TSymbol *raw = symbol.get();
  Symbols.push_back(std::move(symbol));
  if (Index) {
    // The newest symbol of a name is the one found, also after the cache
    // answered for an older one.
    Index->Map.insert_or_assign(raw->Name, raw);
    ClearCache();
  } else if (Symbols.size() > IndexThreshold) {
    BuildIndex();
  }
  return static_cast<std::int32_t>(Symbols.size() - 1);
}

void TSymbolTable::BuildIndex() {
  Index = std::make_unique<TNameIndex>();
  Index->Map.reserve(Symbols.size() * 2);
  // Oldest first, so the newest symbol of a name ends up in the index.
  for (const auto &symbol : Symbols) Index->Map.insert_or_assign(symbol->Name, symbol.get());
}

TSymbol *TSymbolTable::FindNewest(std::string_view name) const {
  if (Index) {
    auto it = Index->Map.find(name);
    return it == Index->Map.end() ? nullptr : it->second;
  }
  for (auto it = Symbols.rbegin(); it != Symbols.rend(); ++it)
    if (SameName((*it)->Name, name)) return it->get();
  return nullptr;
}

TSymbol *TSymbolTable::LookupHere(std::string_view name) {
  if (!Index) return FindNewest(name);
  for (const auto &entry : Index->Cache) {
    TSymbol *cached = entry.load(std::memory_order_relaxed);
    if (cached && SameName(cached->Name, name)) return cached;
  }
  TSymbol *found = FindNewest(name);
  if (found) {
    const std::uint16_t pos = Index->CachePos.load(std::memory_order_relaxed);
    Index->Cache[pos].store(found, std::memory_order_relaxed);
    Index->CachePos.store(static_cast<std::uint16_t>((pos + 1) % TNameIndex::CacheSize), std::memory_order_relaxed);
  }
  return found;
}

TSymbol *TSymbolTable::Lookup(std::string_view name) {
  if (TSymbol *found = LookupHere(name)) return found;
  // Depth first: a parent's own parents come before the next parent.
  for (TSymbolTable *parent : Parents) {
    if (!parent) return nullptr;
    if (TSymbol *found = parent->Lookup(name)) return found;
  }
  if (FurtherParents)
    for (TSymbolTable *parent : *FurtherParents)
      if (TSymbol *found = parent->Lookup(name)) return found;
  return nullptr;
}

void TSymbolTable::ResolveAll() {
  for (std::size_t i = 0; i < Symbols.size(); ++i) Symbols[i]->Resolve();
}

std::unique_ptr<TSymbol> TSymbolTable::RemoveSymbol(TSymbol *symbol) {
  ClearCache();
  auto it = std::find_if(Symbols.begin(), Symbols.end(), [symbol](const auto &p) { return p.get() == symbol; });
  if (it == Symbols.end()) return nullptr;
  std::unique_ptr<TSymbol> owned = std::move(*it);
  Symbols.erase(it);
  if (Index) {
    auto entry = Index->Map.find(owned->Name);
    if (entry != Index->Map.end() && entry->second == symbol) {
      // The newest remaining symbol of that name takes its place.
      TSymbol *previous = nullptr;
      for (auto rit = Symbols.rbegin(); rit != Symbols.rend(); ++rit)
        if (SameName((*rit)->Name, owned->Name)) {
          previous = rit->get();
          break;
        }
      if (previous)
        entry->second = previous;
      else
        Index->Map.erase(entry);
    }
  }
  return owned;
}

void TSymbolTable::LinkParent(TSymbolTable *table) { LinkParentAt(ParentCount(), table); }

void TSymbolTable::LinkParentAt(std::int32_t index, TSymbolTable *table) {
  if (!table) return;
  std::vector<TSymbolTable *> all;
  for (std::int32_t i = 0; i < ParentCount(); ++i) all.push_back(ParentAt(i));
  const std::size_t at = std::min(static_cast<std::size_t>(std::max(index, 0)), all.size());
  all.insert(all.begin() + static_cast<std::ptrdiff_t>(at), table);
  for (std::size_t i = 0; i < 2; ++i) Parents[i] = i < all.size() ? all[i] : nullptr;
  if (all.size() > 2)
    FurtherParents = std::make_unique<std::vector<TSymbolTable *>>(all.begin() + 2, all.end());
  else
    FurtherParents.reset();
}

void TSymbolTable::ClearSymbols() {
  ClearCache();
  // The symbols are borrowed: let go of them without freeing.
  for (auto &symbol : Symbols) static_cast<void>(symbol.release());
  Symbols.clear();
  Index.reset();
}

void TSymbolTable::AddToDestroyList(std::unique_ptr<TSymbol> object) {
  if (!DestroyList) DestroyList = std::make_unique<std::vector<std::unique_ptr<TSymbol>>>();
  DestroyList->push_back(std::move(object));
}

void TSymbolTable::ClearCache() {
  if (!Index) return;
  for (auto &entry : Index->Cache) entry = nullptr;
  Index->CachePos = 0;
}
