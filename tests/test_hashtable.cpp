// The integer hash table: thresholds and doubling, chains, removal during
// enumeration and the checks of its arguments.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv2IntegerHashtable.h"

namespace {

// Distinct non-null values for keys.
void *ValueOf(std::int32_t key) { return reinterpret_cast<void *>(static_cast<std::intptr_t>(key) * 8 + 8); }

// The enumeration opened here is destroyed on return, so the table is free to be enumerated again
// afterwards. Keys come bucket by bucket, and within a bucket from the newest entry to the oldest.
std::vector<std::int32_t> KeysInOrder(TIntegerHashTable &table) {
  std::vector<std::int32_t> keys;
  auto e = table.Enumerate();
  while (e->Next()) keys.push_back(e->Key());
  return keys;
}

}  // namespace

// The expected thresholds fit an integer division by 100 before multiplying by the load factor:
// 256 gives 2 * 75 = 150, 512 gives 5 * 75 = 375 and 1024 gives 10 * 75 = 750. Multiplying first
// would give 192 for 256 buckets.
TEST(HashTable, ThresholdsAndDoubling) {
  TIntegerHashTable table(256, 75);
  EXPECT_EQ(table.Capacity(), 256);
  EXPECT_EQ(table.Threshold(), 150);
  for (int k = 1; k <= 150; ++k) table.Put(k, ValueOf(k));
  EXPECT_EQ(table.Capacity(), 256);
  // The table grows when Put finds the count already at the threshold, so 150 entries still fit in
  // 256 buckets and the 151st doubles them.
  table.Put(151, ValueOf(151));
  EXPECT_EQ(table.Capacity(), 512);
  EXPECT_EQ(table.Threshold(), 375);
  for (int k = 152; k <= 375; ++k) table.Put(k, ValueOf(k));
  EXPECT_EQ(table.Capacity(), 512);
  table.Put(376, ValueOf(376));
  EXPECT_EQ(table.Capacity(), 1024);
  EXPECT_EQ(table.Threshold(), 750);
  EXPECT_EQ(table.Count(), 376);
  for (int k = 1; k <= 376; ++k) ASSERT_EQ(table.Get(k), ValueOf(k)) << k;

  struct TSmall {
    int Init, LoadFactor, Puts, Capacity;
  };
  // Below 100 buckets the threshold is 0: the table doubles on every Put until
  // it has 100 buckets; with load factor 0 it always doubles.
  for (const TSmall &c : std::vector<TSmall>{{10, 75, 1, 20}, {10, 75, 4, 160}, {10, 75, 5, 160}, {10, 0, 6, 640}}) {
    TIntegerHashTable t(c.Init, c.LoadFactor);
    // With 10 buckets and load factor 75, four Puts double to 20, 40, 80 and 160. At 160 the
    // threshold becomes 75, so the fifth Put leaves the capacity alone.
    for (int k = 0; k < c.Puts; ++k) t.Put(k, ValueOf(k));
    EXPECT_EQ(t.Capacity(), c.Capacity) << c.Init << "/" << c.LoadFactor << " after " << c.Puts;
  }
}

TEST(HashTable, CreateChecksArguments) {
  struct TCase {
    int Init, LoadFactor;
    std::string Error;
  };
  // The last case has both arguments wrong and expects the capacity message, which fixes the order
  // of the checks. 536870911 is the first capacity refused, one above the largest that is accepted
  // below.
  const std::vector<TCase> cases = {
      {0, 75, "Invalid InitCapacity: 0"},    {-5, 75, "Invalid InitCapacity: -5"},
      {536870911, 75, "Invalid InitCapacity: 536870911"}, {10, 101, "Invalid LoadFactor: 101"},
      {10, -1, "Invalid LoadFactor: -1"},    {0, 101, "Invalid InitCapacity: 0"},
  };
  for (const TCase &c : cases) {
    try {
      TIntegerHashTable table(c.Init, c.LoadFactor);
      ADD_FAILURE() << "accepted " << c.Init << "/" << c.LoadFactor;
    } catch (const std::invalid_argument &e) {
      EXPECT_EQ(std::string(e.what()), c.Error);
    }
  }
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's bookkeeping for 4 GB of buckets takes many seconds
  TIntegerHashTable largest(536870910, 0);
  EXPECT_EQ(largest.Capacity(), 536870910);
  EXPECT_EQ(largest.Threshold(), 0);
#endif
  TIntegerHashTable full(100, 100);
  EXPECT_EQ(full.Threshold(), 100);
}

TEST(HashTable, ChainsAndDuplicates) {
  // Keys 1 and 257 differ by 256 and so share a bucket. Key 257 is the head of the chain and 1 the
  // tail, so the two passes cover unlinking at either end.
  for (std::int32_t removed : {1, 257}) {
    TIntegerHashTable table(256, 75);
    table.Put(1, ValueOf(1));
    table.Put(257, ValueOf(257));
    table.Put(2, ValueOf(2));
    EXPECT_EQ(KeysInOrder(table), (std::vector<std::int32_t>{257, 1, 2}));  // one chain, newest first
    EXPECT_EQ(table.Get(1), ValueOf(1));
    EXPECT_EQ(table.Get(257), ValueOf(257));
    EXPECT_EQ(table.Remove(removed), ValueOf(removed));
    const std::int32_t other = removed == 1 ? 257 : 1;
    EXPECT_EQ(table.Get(other), ValueOf(other));
    EXPECT_EQ(table.Get(removed), nullptr);
    EXPECT_EQ(table.Count(), 2);
  }

  TIntegerHashTable table(256, 75);
  table.Put(0, nullptr);  // the registry's nil entry
  table.Put(5, ValueOf(1));
  // A second Put of a key adds an entry in front of the old one instead of replacing it. Get and
  // Remove reach the newest, and removing it uncovers the older value.
  table.Put(5, ValueOf(2));
  EXPECT_EQ(table.Get(0), nullptr);
  EXPECT_EQ(table.Get(5), ValueOf(2));
  EXPECT_EQ(table.Remove(5), ValueOf(2));
  EXPECT_EQ(table.Get(5), ValueOf(1));
  EXPECT_EQ(table.Remove(99), nullptr);  // absent: nothing changes
  EXPECT_EQ(table.Get(99), nullptr);
  // The two left are key 0 and the older 5. An entry with a null value counts, although Get
  // answers null for it just as for an absent key.
  EXPECT_EQ(table.Count(), 2);
  table.Put(-3, ValueOf(3));  // a negative key still finds a bucket
  EXPECT_EQ(table.Get(-3), ValueOf(3));
}

TEST(HashTable, RemovingDuringEnumerationEmptiesTheTable) {
  TIntegerHashTable table(256, 75);
  std::set<std::int32_t> keys;
  for (std::int32_t k = 0; k < 300; ++k) keys.insert(k);
  // Modulo 512 all four give 488, a bucket that none of the keys 0 to 299 uses. The 304 keys stay
  // below the threshold of 375, so the capacity remains 512.
  for (std::int32_t k : {1000, 1512, 2024, 2536}) keys.insert(k);  // share chains after the rehash to 512
  for (std::int32_t k : keys) table.Put(k, ValueOf(k));
  ASSERT_EQ(table.Capacity(), 512);

  std::set<std::int32_t> visited;
  auto e = table.Enumerate();
  // The table keeps a pointer to its open enumeration so that Remove can adjust it; destroying the
  // enumeration clears that pointer, as the end of the test checks.
  EXPECT_EQ(table.Enumeration(), e.get());
  while (e->Next()) {
    EXPECT_TRUE(visited.insert(e->Key()).second) << "visited twice: " << e->Key();
    EXPECT_EQ(e->Value(), ValueOf(e->Key()));
    EXPECT_EQ(table.Remove(e->Key()), ValueOf(e->Key()));
  }
  EXPECT_EQ(visited, keys);
  EXPECT_EQ(table.Count(), 0);
  e.reset();
  EXPECT_EQ(table.Enumeration(), nullptr);
}

TEST(HashTable, RemovingTheNextEntriesOfTheChain) {
  TIntegerHashTable table(256, 75);
  for (std::int32_t k : {3, 259, 515, 4}) table.Put(k, ValueOf(k));  // chain 515, 259, 3; then 4
  std::vector<std::int32_t> seen;
  auto e = table.Enumerate();
  ASSERT_TRUE(e->Next());
  seen.push_back(e->Key());           // 515
  table.Remove(515);                  // the current entry
  // The enumeration must move on once more, to 3. If it kept its place at 259, the next step would
  // follow an entry that has left the chain.
  table.Remove(259);                  // the entry the enumeration moved to
  while (e->Next()) seen.push_back(e->Key());
  EXPECT_EQ(seen, (std::vector<std::int32_t>{515, 3, 4}));
}

TEST(HashTable, EnumerationOutlivingItsTable) {
  auto table = std::make_unique<TIntegerHashTable>(256, 75);
  table->Put(1, ValueOf(1));
  auto e = table->Enumerate();
  // The table goes first, so the enumeration must learn of it: Next has to answer false instead of
  // walking buckets that are gone.
  table.reset();
  EXPECT_FALSE(e->Next());
}
