// kiv2IntegerHashtable: an integer-keyed table of untyped references, the
// store behind a program's object registry (object ID -> script object).
//
// Buckets hold singly linked chains; a new entry goes to the head of bucket
// Key mod Capacity. When Count passes Threshold = (Capacity div 100) *
// LoadFactor the bucket array doubles and the entries are relinked, never
// copied. Values are not owned.
//
// An enumeration visits the buckets in index order and each chain from its
// head. The entry an enumeration stands on may be removed: the enumeration
// then continues with the entry that followed it. Adding entries while an
// enumeration is live may reorder the chains (the enumeration stays safe to
// use but may miss or repeat entries).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

class THashEnumeration;

class TIntegerHashTable {
public:
  // The largest bucket count a table may start with.
  static constexpr std::int32_t MaxInitCapacity = 536870910;

  // initCapacity 1..MaxInitCapacity, loadFactor 0..100 (percent); otherwise
  // std::invalid_argument "Invalid InitCapacity: %d" or "Invalid LoadFactor: %d"
  // (checked in that order).
  TIntegerHashTable(std::int32_t initCapacity, std::int32_t loadFactor);
  ~TIntegerHashTable();
  TIntegerHashTable(const TIntegerHashTable &) = delete;
  TIntegerHashTable &operator=(const TIntegerHashTable &) = delete;

  // Adds an entry without looking for an existing one with the same key.
  void Put(std::int32_t key, void *value);
  // The value of the newest entry with this key; nullptr if none.
  void *Get(std::int32_t key) const;
  // Unlinks and frees the newest entry with this key and returns its value;
  // nullptr if none.
  void *Remove(std::int32_t key);
  // Redistributes all entries over newCapacity (>= 1) buckets.
  void Rehash(std::int32_t newCapacity);
  // A new enumeration, recorded as the table's Enumeration.
  std::unique_ptr<THashEnumeration> Enumerate();

  std::int32_t Capacity() const { return Capacity_; }
  std::int32_t Count() const { return Count_; }
  std::int32_t Threshold() const { return Threshold_; }
  std::int32_t LoadFactor() const { return LoadFactor_; }
  // The enumeration made last that is still alive, or nullptr.
  THashEnumeration *Enumeration() const { return Enumerations.empty() ? nullptr : Enumerations.back(); }

private:
  friend class THashEnumeration;

  struct Entry {
    std::int32_t Key;
    void *Value;
    Entry *Next;
  };
  // The only places entries are allocated and freed.
  static Entry *NewEntry(std::int32_t key, void *value, Entry *next) { return new Entry{key, value, next}; }
  static void FreeEntry(Entry *entry) noexcept { delete entry; }

  // Chain heads, zero-filled by the allocator so that a large, mostly empty
  // array costs no memory until it is used.
  struct TBucketArrayFree {
    void operator()(Entry **heads) const noexcept { std::free(heads); }
  };
  using TBucketArray = std::unique_ptr<Entry *[], TBucketArrayFree>;
  static TBucketArray NewBucketArray(std::int32_t count);

  // Keys are never negative in the registry; a negative key still gets a
  // bucket (its 32-bit pattern taken unsigned).
  std::size_t BucketOf(std::int32_t key) const {
    return static_cast<std::uint32_t>(key) % static_cast<std::uint32_t>(Capacity_);
  }

  std::int32_t Capacity_ = 0;
  std::int32_t Count_ = 0;
  std::int32_t Threshold_ = 0;
  std::int32_t LoadFactor_ = 0;
  // Live enumerations, oldest first; each is told when its entry is removed.
  std::vector<THashEnumeration *> Enumerations;
  TBucketArray Buckets;
};

class THashEnumeration {
public:
  ~THashEnumeration();
  THashEnumeration(const THashEnumeration &) = delete;
  THashEnumeration &operator=(const THashEnumeration &) = delete;

  // Advances to the next entry; false when there is none (also after the
  // table is gone).
  bool Next();
  // Key and value of the current entry (0 and nullptr when there is none).
  std::int32_t Key() const { return Current ? Current->Key : 0; }
  void *Value() const { return Current ? Current->Value : nullptr; }

private:
  friend class TIntegerHashTable;
  explicit THashEnumeration(TIntegerHashTable *table) : Table(table) {}

  TIntegerHashTable *Table;
  TIntegerHashTable::Entry *Current = nullptr;
  std::int32_t BucketIndex = 0;  // next bucket to load
  // Set when the current entry was removed: Current already holds the entry
  // the next Next yields (or nullptr: continue with the following buckets).
  bool Advanced = false;
};
