// kiv2IntegerHashtable: buckets, rehashing and removal-tolerant enumeration.
#include "kiv2IntegerHashtable.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "kiv2Errors.h"

// Maps 32-bit integer keys to untyped pointers through singly linked chains, and lets callers walk
// the entries while some are being removed. Put may first double the bucket array through Rehash,
// which relinks the existing entries; Get and Remove search one chain. Table and enumerations
// point at each other, so whichever is destroyed first detaches itself from the other, and Remove
// moves on the enumerations standing on the entry it frees.
TIntegerHashTable::TIntegerHashTable(std::int32_t initCapacity, std::int32_t loadFactor) {
  if (initCapacity < 1 || initCapacity > MaxInitCapacity)
    throw std::invalid_argument(Format("Invalid InitCapacity: %d", initCapacity));
  if (loadFactor < 0 || loadFactor > 100) throw std::invalid_argument(Format("Invalid LoadFactor: %d", loadFactor));
  // Set before Rehash, which derives the threshold from it.
  LoadFactor_ = loadFactor;
  Rehash(initCapacity);
}

TIntegerHashTable::~TIntegerHashTable() {
  for (THashEnumeration *e : Enumerations) {
    e->Table = nullptr;
    e->Current = nullptr;
  }
  // Stops after the last entry: a large, sparsely used array is not walked.
  std::int32_t remaining = Count_;
  for (std::int32_t b = 0; remaining > 0 && b < Capacity_; ++b) {
    Entry *entry = Buckets[b];
    while (entry) {
      Entry *next = entry->Next;
      FreeEntry(entry);
      --remaining;
      entry = next;
    }
  }
}

TIntegerHashTable::TBucketArray TIntegerHashTable::NewBucketArray(std::int32_t count) {
  auto *heads = static_cast<Entry **>(std::calloc(static_cast<std::size_t>(count), sizeof(Entry *)));
  if (!heads) throw std::bad_alloc();
  return TBucketArray(heads);
}

void TIntegerHashTable::Rehash(std::int32_t newCapacity) {
  if (newCapacity < 1) throw std::invalid_argument(Format("Invalid capacity: %d", newCapacity));
  // Allocated before any entry is relinked, so a failed allocation leaves the table as it was.
  TBucketArray heads = NewBucketArray(newCapacity);
  std::int32_t remaining = Count_;
  for (std::int32_t b = 0; remaining > 0 && b < Capacity_; ++b) {
    Entry *entry = Buckets[b];
    while (entry) {
      --remaining;
      Entry *next = entry->Next;
      const std::size_t target = static_cast<std::uint32_t>(entry->Key) % static_cast<std::uint32_t>(newCapacity);
      entry->Next = heads[target];
      heads[target] = entry;
      entry = next;
    }
  }
  Buckets = std::move(heads);
  // The division truncates first: 250 buckets at 75 percent give 2 * 75 = 150. Below 100 buckets
  // the threshold is 0, so each Put doubles: from 16 buckets, three Puts reach 128 and a threshold
  // of 75.
  Threshold_ = (newCapacity / 100) * LoadFactor_;
  Capacity_ = newCapacity;
}

void TIntegerHashTable::Put(std::int32_t key, void *value) {
  // Doubling stops where the bucket count would leave 32 bits; chains grow instead.
  if (Count_ + 1 > Threshold_ && Capacity_ <= INT32_MAX / 2) Rehash(Capacity_ * 2);
  // Computed after the possible Rehash, because the bucket depends on the capacity.
  const std::size_t b = BucketOf(key);
  Buckets[b] = NewEntry(key, value, Buckets[b]);
  ++Count_;
}

void *TIntegerHashTable::Get(std::int32_t key) const {
  for (const Entry *entry = Buckets[BucketOf(key)]; entry; entry = entry->Next)
    if (entry->Key == key) return entry->Value;
  return nullptr;
}

void *TIntegerHashTable::Remove(std::int32_t key) {
  Entry **link = &Buckets[BucketOf(key)];
  for (Entry *entry = *link; entry; link = &entry->Next, entry = entry->Next) {
    if (entry->Key != key) continue;
    // Must come before FreeEntry, or an enumeration would keep a dangling Current.
    for (THashEnumeration *e : Enumerations) {
      if (e->Current == entry) {
        e->Current = entry->Next;
        e->Advanced = true;
      }
    }
    *link = entry->Next;
    void *value = entry->Value;
    FreeEntry(entry);
    --Count_;
    return value;
  }
  return nullptr;
}

std::unique_ptr<THashEnumeration> TIntegerHashTable::Enumerate() {
  std::unique_ptr<THashEnumeration> e(new THashEnumeration(this));
  Enumerations.push_back(e.get());
  return e;
}

THashEnumeration::~THashEnumeration() {
  if (Table) std::erase(Table->Enumerations, this);
}

bool THashEnumeration::Next() {
  if (!Table) return false;
  // Stepping again here would skip the entry that followed the removed one.
  if (Advanced)
    Advanced = false;
  else if (Current)
    Current = Current->Next;
  while (!Current && BucketIndex < Table->Capacity_) Current = Table->Buckets[BucketIndex++];
  return Current != nullptr;
}
