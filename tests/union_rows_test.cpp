// The union's search for the rows to add, against the union's definition, under hashes that
// make rows collide and on one thread or several: the answer must not depend on the hash or the
// threads, only the time may.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "engine/UnionRows.h"
#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

using Columns = std::vector<Attribute>;

// The positions of second's rows that the union appends, straight from its definition: each row
// of second, in order, that equals no row the result holds at the moment it is considered.
std::vector<int> byDefinition(const Columns& first, size_t firstRows, const Columns& second,
                              size_t secondRows) {
  std::set<std::vector<std::string_view>> held;
  auto rowOf = [](const Columns& columns, size_t row) {
    std::vector<std::string_view> values;
    for (const Attribute& column : columns) values.push_back(column.viewValue(row));
    return values;
  };
  for (size_t row = 0; row < firstRows; ++row) held.insert(rowOf(first, row));
  std::vector<int> added;
  for (size_t row = 0; row < secondRows; ++row) {
    if (held.insert(rowOf(second, row)).second) added.push_back(static_cast<int>(row));
  }
  return added;
}

// Values of every length the usual hash reads in its own way (none, 1 to 3, 4 to 7, 8, 9 to 16
// and beyond), some differing only in their last byte.
const std::vector<std::string> kValues = {"",
                                          "a",
                                          "ab",
                                          "abc",
                                          "abcd",
                                          "abcdefg",
                                          "abcdefh",
                                          "abcdefgh",
                                          "abcdefgi",
                                          "abcdefghi",
                                          "Pancakes",
                                          "Waffles!",
                                          "a longer value of 26 bytes",
                                          "a longer value of 26 byteZ",
                                          "abcdefghijklmnop",
                                          "abcdefghijklmnoq"};

// columns columns of rows rows, each value drawn from the first `choices` of kValues: a few
// choices give many rows equal to one another.
Columns randomColumns(std::mt19937& random, size_t columns, size_t rows, size_t choices) {
  Columns result;
  std::uniform_int_distribution<size_t> pick(0, choices - 1);
  for (size_t k = 0; k < columns; ++k) {
    Attribute column("c" + std::to_string(k), "VARCHAR", false);
    for (size_t row = 0; row < rows; ++row) column.addValue(kValues[pick(random)]);
    result.push_back(std::move(column));
  }
  return result;
}

// Row i holds "a<i>", "b<i>", "c<i>" for i from offset, in a shuffled order, every seventh row
// given twice: two such tables of 20,000 rows fill several partitions.
Columns numberedColumns(std::mt19937& random, size_t rows, size_t offset) {
  std::vector<size_t> numbers;
  for (size_t i = 0; i < rows; ++i) numbers.push_back(offset + (i % 7 == 6 ? i - 1 : i));
  std::shuffle(numbers.begin(), numbers.end(), random);
  Columns result;
  for (const char* prefix : {"a", "b", "c"}) {
    Attribute column(prefix, "VARCHAR", false);
    for (size_t number : numbers) column.addValue(prefix + std::to_string(number));
    result.push_back(std::move(column));
  }
  return result;
}

struct Hash {
  const char* label;
  detail::ValueHash hash;
  bool spreads;  // whether large tables stay fast: rows that differ mostly hash apart
};

// One thread, two, and more than the rows of the smallest tables below.
const unsigned kThreads[] = {1, 2, 7};

const Hash kHashes[] = {
    {"the usual hash", detail::hashValue, true},
    {"the usual hash, but one for every value ending in 77",
     [](std::string_view value) {
       const bool alike = value.size() >= 2 && value.substr(value.size() - 2) == "77";
       return alike ? 77 : detail::hashValue(value);
     },
     true},
    {"the length alone", [](std::string_view value) -> uint64_t { return value.size(); }, false},
    {"one hash for every value", [](std::string_view) -> uint64_t { return 0; }, false},
};

TEST(UnionRows, EveryHashGivesTheRowsOfTheDefinition) {
  std::mt19937 random(21);
  for (const Hash& h : kHashes) {
    for (int round = 0; round < 60; ++round) {
      const size_t columns = 1 + round % 3;
      const size_t choices = 2 + round % (kValues.size() - 1);
      const size_t firstRows = round % 5 == 0 ? 0 : random() % 300;
      const size_t secondRows = random() % 300;
      const Columns first = randomColumns(random, columns, firstRows, choices);
      const Columns second = randomColumns(random, columns, secondRows, choices);
      const std::string label = std::string(h.label) + ", round " + std::to_string(round);
      const size_t shorter = secondRows / 2;
      for (unsigned threads : kThreads) {
        EXPECT_EQ(byDefinition(first, firstRows, second, secondRows),
                  detail::rowsToAdd(first, firstRows, second, secondRows, h.hash, threads))
            << label << ", " << threads << " threads";
        // Rows past the row counts are not read: a longer column counts only its first rows.
        EXPECT_EQ(byDefinition(first, firstRows / 2, second, shorter),
                  detail::rowsToAdd(first, firstRows / 2, second, shorter, h.hash, threads))
            << label << ", half the rows, " << threads << " threads";
      }
    }
  }
}

TEST(UnionRows, LargeTablesInSeveralPartitionsGiveTheRowsOfTheDefinition) {
  std::mt19937 random(7);
  const Columns first = numberedColumns(random, 20000, 0);
  const Columns second = numberedColumns(random, 20000, 10000);
  const std::vector<int> expected = byDefinition(first, 20000, second, 20000);
  ASSERT_GT(expected.size(), 0u);
  ASSERT_LT(expected.size(), 20000u);  // rows added and rows left out
  const std::vector<int> otherWay = byDefinition(second, 20000, first, 20000);
  for (const Hash& h : kHashes) {
    if (!h.spreads) continue;
    for (unsigned threads : kThreads) {
      const std::string label = std::string(h.label) + ", " + std::to_string(threads) + " threads";
      EXPECT_EQ(expected, detail::rowsToAdd(first, 20000, second, 20000, h.hash, threads)) << label;
      EXPECT_EQ(otherWay, detail::rowsToAdd(second, 20000, first, 20000, h.hash, threads))
          << label << ", the other way round";
    }
  }
}

TEST(UnionRows, UnionOfLargeTablesAppendsTheRowsOfTheDefinitionInOrder) {
  std::mt19937 random(3);
  Relation first("First", numberedColumns(random, 30000, 0));
  Relation second("Second", numberedColumns(random, 30000, 20000));
  const std::vector<int> added =
      byDefinition(first.viewAttributes(), 30000, second.viewAttributes(), 30000);
  DBEngine engine;
  const Relation result = engine.setUnion(first, second);
  ASSERT_EQ(30000 + added.size(), static_cast<size_t>(result.getRowCount()));
  for (int row = 0; row < 30000; ++row) {
    ASSERT_EQ(first.getTuple(row), result.getTuple(row)) << "row " << row;
  }
  for (size_t i = 0; i < added.size(); ++i) {
    ASSERT_EQ(second.getTuple(added[i]), result.getTuple(30000 + static_cast<int>(i)))
        << "appended row " << i;
  }
}

// Keys drawn apart: the rows found and their order are the same under each, and the same as the
// definition's; values and rows of different bytes hash apart under every key.
TEST(UnionRows, EveryKeyGivesTheSameRowsInTheSameOrder) {
  const detail::HashKey kKeys[] = {
      {0, 0}, {0x0123456789abcdefULL, 0xfedcba9876543210ULL}, detail::processKey()};
  std::mt19937 random(11);
  const Columns first = numberedColumns(random, 20000, 0);
  const Columns second = numberedColumns(random, 20000, 10000);
  const std::vector<int> expected = byDefinition(first, 20000, second, 20000);
  for (const detail::HashKey& key : kKeys) {
    for (unsigned threads : kThreads) {
      EXPECT_EQ(expected, detail::rowsToAdd(first, 20000, second, 20000, key, threads))
          << std::hex << key.first << " " << key.second << ", " << threads << " threads";
    }
    std::set<uint64_t> hashes;
    for (const std::string& value : kValues) hashes.insert(detail::hashValueWith(value, key));
    EXPECT_EQ(kValues.size(), hashes.size()) << std::hex << key.first << " " << key.second;
  }
}

// 16-byte values crafted so that all of them hash alike under one key known to the crafter, as
// 32k + 32k of them would make the search quadratic. Under another key (this process's, drawn at
// random) they hash apart like any values, and the union still finds the rows of the definition.
TEST(UnionRows, ValuesCraftedAgainstOneKeyHashApartUnderAnother) {
  const detail::HashKey known = {0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL};
  const size_t kRows = 32768;
  // The first word cancels what the key and the length put before it, whatever the second.
  const uint64_t first = known.first ^ 16 * 0x9e3779b97f4a7c15ULL;
  auto crafted = [first](uint64_t n) {
    std::string value(16, '\0');
    std::memcpy(&value[0], &first, 8);
    std::memcpy(&value[8], &n, 8);
    return value;
  };
  Columns one{Attribute("v", "VARCHAR", false)};
  Columns two{Attribute("v", "VARCHAR", false)};
  std::set<uint64_t> underKnown;
  std::set<uint64_t> underOwn;
  for (uint64_t n = 0; n < 2 * kRows; ++n) {
    const std::string value = crafted(n * 2654435761u);
    underKnown.insert(detail::hashValueWith(value, known));
    underOwn.insert(detail::hashValue(value));
    (n < kRows ? one : two)[0].addValue(value);
    if (n % 3 == 0 && n >= kRows) two[0].addValue(crafted((n - kRows) * 2654435761u));
  }
  ASSERT_EQ(1u, underKnown.size()) << "the crafted values collide under the key they know";
  EXPECT_EQ(2 * kRows, underOwn.size()) << "no two of them collide under the process's key";
  const size_t secondRows = static_cast<size_t>(two[0].getSize());
  EXPECT_EQ(byDefinition(one, kRows, two, secondRows),
            detail::rowsToAdd(one, kRows, two, secondRows));
}

}  // namespace
