#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "engine/ColumnStore.h"
#include "engine/SharedBytes.h"
#include "platform/Threads.h"
#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

std::string displayed(const Attribute& column) {
  CaptureOutput out;
  column.display();
  return out.text();
}

TEST(AttributeDisplay, WidthIsAppendedOnlyToExactlyVarchar) {
  struct Case {
    const char* label;
    Attribute column;
    const char* typeLine;
  };
  const Case cases[] = {
      {"VARCHAR with a width", Attribute("c", "VARCHAR", false, 20), "VARCHAR(20)"},
      {"VARCHAR made without a width", Attribute("c", "VARCHAR", false), "VARCHAR(0)"},
      {"a type text that carries its width", Attribute("c", "VARCHAR(20)", false), "VARCHAR(20)"},
      {"other letter case", Attribute("c", "varchar", false, 20), "varchar"},
      {"INTEGER", Attribute("c", "INTEGER", false, 20), "INTEGER"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string("-------------\nc\n") + c.typeLine + "\n\n-------------\n",
              displayed(c.column))
        << c.label;
  }
}

TEST(AttributeDisplay, ValuesOneLineEachAndWidthUnchangedByThem) {
  Attribute column("Name", "VARCHAR", true, 20);
  column.addCell("a b");
  column.addCell("");
  column.addCell("--");
  EXPECT_EQ("-------------\nName\nVARCHAR(20)\n\na b\n\n--\n-------------\n", displayed(column));
  column.removeCell(0);
  EXPECT_EQ(2, column.getSize());
  EXPECT_EQ(20, column.getWidth());
  EXPECT_EQ("-------------\nName\nVARCHAR(20)\n\n\n--\n-------------\n", displayed(column));
}

// Views of a column that is about to go would dangle: they do not compile. An iterator outlives
// the view it came from (a temporary Values) while the column lives.
template <typename T, typename = void>
struct ViewsOfTemporaries : std::false_type {};
template <typename T>
struct ViewsOfTemporaries<T, std::void_t<decltype(std::declval<T>().viewValues())>>
    : std::true_type {};
template <typename T, typename = void>
struct ViewOfTemporary : std::false_type {};
template <typename T>
struct ViewOfTemporary<T, std::void_t<decltype(std::declval<T>().viewValue(0))>> : std::true_type {
};
static_assert(!ViewsOfTemporaries<Attribute>::value, "viewValues() of a temporary column");
static_assert(!ViewOfTemporary<Attribute>::value, "viewValue() of a temporary column");
static_assert(ViewsOfTemporaries<const Attribute&>::value, "viewValues() of a kept column");
static_assert(ViewOfTemporary<Attribute&>::value, "viewValue() of a kept column");

TEST(AttributeValues, AnIteratorOutlivesItsView) {
  const Attribute kept = column("a", "VARCHAR", {"x", "yy", "zzz"});
  Attribute::Values::iterator it = kept.viewValues().begin();
  const Attribute::Values::iterator end = kept.viewValues().end();
  std::vector<std::string> seen;
  for (; it != end; ++it) seen.emplace_back(*it);
  EXPECT_EQ((std::vector<std::string>{"x", "yy", "zzz"}), seen);
}

TEST(AttributeValues, RemoveCellShiftsLaterValuesUp) {
  Attribute column = ::column("c", "INTEGER", {"1", "2", "3", "4"});
  column.removeCell(1);
  EXPECT_EQ((std::vector<std::string>{"1", "3", "4"}), column.getValues());
  EXPECT_EQ("3", column[1]);
}

TEST(AttributeValues, ClearKeepsNameTypeKeyAndWidth) {
  Attribute column("c", "VARCHAR", true, 7);
  column.addCell("x");
  column.clearAllValues();
  EXPECT_EQ(0, column.getSize());
  EXPECT_EQ("c", column.getName());
  EXPECT_EQ("VARCHAR", column.getType());
  EXPECT_TRUE(column.isKey());
  EXPECT_EQ(7, column.getWidth());
  column.addCell("y");
  EXPECT_EQ(1, column.getSize());
}

TEST(AttributeValues, CopiesAreIndependent) {
  Attribute original = column("c", "INTEGER", {"1"});
  Attribute copy = original;
  copy.addCell("2");
  copy.setName("d");
  EXPECT_EQ(1, original.getSize());
  EXPECT_EQ("c", original.getName());
  EXPECT_EQ(2, copy.getSize());
}

// Values of many lengths, the empty one and one holding a NUL byte among them, so that a slip in
// the end offsets shows as a value that begins or ends in the wrong place.
std::vector<std::string> assortedValues(size_t count) {
  std::vector<std::string> values;
  for (size_t i = 0; i < count; ++i) {
    std::string value(i % 37, static_cast<char>('a' + i % 26));
    if (i % 11 == 5) value += std::string("\0z", 2);
    values.push_back(value);
  }
  return values;
}

std::vector<std::string> viewed(const Attribute& column) {
  std::vector<std::string> values;
  for (std::string_view value : column.viewValues()) values.emplace_back(value);
  return values;
}

// The values' iterator with the standard algorithms and range constructors, over a column long
// enough to cross blocks and with values past 255 bytes, so that each step reads the right length.
TEST(AttributeValues, IteratorWorksWithTheStandardAlgorithms) {
  const std::vector<std::string> values = assortedValues(40);
  Attribute column("c", "X", false);
  for (const std::string& value : values) column.addCell(value);
  column.addCell(std::string(300, 'w'));
  const Attribute::Values view = column.viewValues();

  const std::vector<std::string_view> copied(view.begin(), view.end());
  ASSERT_EQ(values.size() + 1, copied.size());
  for (size_t i = 0; i < copied.size(); ++i) EXPECT_EQ(view[i], copied[i]) << i;
  EXPECT_EQ(std::vector<std::string>(view.begin(), view.end()), column.getValues());

  // values[21] first appears at index 21 (a value recurs only after 26 * 37 rows).
  const auto found = std::find(view.begin(), view.end(), values[21]);
  EXPECT_EQ(21, std::distance(view.begin(), found));
  EXPECT_EQ(view.end(), std::find(view.begin(), view.end(), "absent"));
  EXPECT_EQ(std::string(300, 'w'), *std::find_if(view.begin(), view.end(), [](std::string_view v) {
              return v.size() > 255;
            }));
  EXPECT_EQ(2, std::count(view.begin(), view.end(), ""));  // rows 0 and 37

  // Forward: a copy walks on its own, and the postfix form gives the position before the step.
  Attribute::Values::iterator first = view.begin();
  Attribute::Values::iterator second = first;
  EXPECT_EQ(view[0], *second++);
  EXPECT_EQ(view[1], *second);
  EXPECT_EQ(view[0], *first);
  EXPECT_TRUE(first != second);
  EXPECT_TRUE(++first == second);
}

TEST(AttributeStorage, ValuesOfEveryLengthReadBackAfterGrowthAndRemoval) {
  std::vector<std::string> expected = assortedValues(3000);
  Attribute column("c", "X", false);
  for (const std::string& value : expected) column.addCell(value);
  for (int index : {2999, 1500, 0, 6}) {
    column.removeCell(index);
    expected.erase(expected.begin() + index);
  }
  ASSERT_EQ(static_cast<int>(expected.size()), column.getSize());
  EXPECT_EQ(expected, column.getValues());
  EXPECT_EQ(expected, viewed(column));
  for (size_t i = 0; i < expected.size(); i += 97) {
    EXPECT_EQ(expected[i], column[static_cast<int>(i)]) << i;
    EXPECT_EQ(expected[i], column.viewValue(i)) << i;
  }
  Attribute copy("d", "Y", true);
  copy.addCell("replaced");
  copy = column;
  column.addCell("only in the original");
  EXPECT_EQ(expected, copy.getValues());
  EXPECT_EQ("c", copy.getName());
}

// Reads the column every way it can be read (in order, by index, as a copy, its byte count) and
// compares each with the plain list of values it should hold.
void expectHolds(const std::vector<std::string>& expected, const Attribute& column,
                 const std::string& label) {
  ASSERT_EQ(static_cast<int>(expected.size()), column.getSize()) << label;
  EXPECT_EQ(expected, viewed(column)) << label;
  EXPECT_EQ(expected, Attribute(column).getValues()) << label;
  size_t bytes = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i], column.viewValue(i)) << label << ", value " << i;
    EXPECT_EQ(expected[i], column.viewValues()[i]) << label << ", value " << i;
    bytes += expected[i].size();
  }
  EXPECT_EQ(bytes, column.getByteSize()) << label;
}

// The edges of the layout: blocks of 16 values, lengths in one byte up to 255, in two up to
// 65,535 and in four beyond, the whole column taking the wider form when a longer value comes in.
// Each case runs a few steps on a column and on a plain list side by side, checking after each.
TEST(AttributeLayout, ReadsBackAcrossBlocksAndLengthForms) {
  using Values = std::vector<std::string>;
  using Step = std::function<void(Attribute&, Values&)>;
  auto add = [](std::string value) {
    return Step([value](Attribute& c, Values& v) {
      c.addCell(value);
      v.push_back(value);
    });
  };
  auto addShort = [](size_t count) {  // lengths 0 to 6, so that a block holds every offset
    return Step([count](Attribute& c, Values& v) {
      for (size_t i = 0; i < count; ++i) {
        const std::string value(i % 7, static_cast<char>('a' + i % 26));
        c.addCell(value);
        v.push_back(value);
      }
    });
  };
  auto remove = [](int index) {
    return Step([index](Attribute& c, Values& v) {
      c.removeCell(index);
      v.erase(v.begin() + index);
    });
  };
  auto dropLastRow = [](Attribute& c, Values& v) {
    Relation table("T", {c});
    table.dropLastTuple();
    c = table.viewAttributes()[0];
    v.pop_back();
  };
  // The values of `from` appended by addValuesOf (rows, times) or addValuesAt (positions).
  auto addOf = [](Values from, size_t rows, size_t times) {
    return Step([=](Attribute& c, Values& v) {
      c.addValuesOf(column("s", "X", from), rows, times);
      for (size_t t = 0; t < times; ++t)
        v.insert(v.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(rows));
    });
  };
  auto addAt = [](Values from, std::vector<int> positions) {
    return Step([=](Attribute& c, Values& v) {
      c.addValuesAt(column("s", "X", from), positions);
      for (int p : positions) v.push_back(from[static_cast<size_t>(p)]);
    });
  };
  auto addLong = [](size_t count, size_t length) {  // one value at a time, as a row insert adds
    return Step([=](Attribute& c, Values& v) {
      for (size_t i = 0; i < count; ++i) {
        const std::string value(length, static_cast<char>('a' + i % 26));
        c.addCell(value);
        v.push_back(value);
      }
    });
  };
  auto selfTwice = [](Attribute& c, Values& v) {
    c.addValuesOf(c, c.getSize(), 2);
    const Values once = v;
    v.insert(v.end(), once.begin(), once.end());
    v.insert(v.end(), once.begin(), once.end());
  };
  auto selfAt = [](std::vector<int> positions) {
    return Step([=](Attribute& c, Values& v) {
      c.addValuesAt(c, positions);
      const Values before = v;
      for (int p : positions) v.push_back(before[static_cast<size_t>(p)]);
    });
  };
  // The column replaced by its copy, whose buffers have no room to spare.
  auto copyBack = [](Attribute& c, Values&) {
    Attribute copy(c);
    c = std::move(copy);
  };
  const std::string b255(255, 'n'), b256(256, 'w'), b65535(65535, 'x'), b65536(65536, 'y');
  // 40 values of lengths 0 to 8, and positions into them with runs of consecutive ones: across
  // a block edge, of two, ending at the last value; between them lone and descending positions.
  Values forty;
  for (size_t i = 0; i < 40; ++i) forty.push_back(std::string(i % 9, static_cast<char>('A' + i)));
  const std::vector<int> runs = {3,  4,  5,  6, 7,  8,  9, 10, 11, 12, 13, 14, 15, 16, 17,
                                 18, 19, 20, 7, 30, 31, 0, 38, 39, 39, 38, 37, 1,  2,  3};
  Values wideForty = forty;
  wideForty[5] = b256;
  wideForty[31] = b65536;
  struct Case {
    const char* label;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"short values over several blocks, removed at block edges",
       {addShort(50), remove(15), remove(16), remove(0), remove(46), remove(31), addShort(3)}},
      {"the last value of a block and the first of the next, removed in turn",
       {addShort(33), remove(16), remove(15), remove(30)}},
      {"empty values only", {addShort(1), addShort(1), add(""), add(""), addOf({""}, 1, 40)}},
      {"255 bytes among short values", {addShort(20), add(b255), addShort(20), remove(20)}},
      {"a 256-byte value widens the lengths of earlier values",
       {addShort(20), add(b256), addShort(20), remove(20), addShort(5)}},
      {"a 64 KiB value, and one byte more",
       {addShort(18), add(b65535), addShort(3), add(b65536), addShort(17), remove(18)}},
      {"the longest value first", {add(b65536), addShort(40), remove(0), remove(0)}},
      {"a long value taken back as the last of a row", {addShort(16), add(b256), dropLastRow}},
      {"values of a wider column appended to a narrow one",
       {addShort(10), addOf({"p", b256, "", b65536}, 3, 2),
        addAt({"p", b256, "", b65536}, {3, 1, 3})}},
      {"values of a narrow column appended to a wider one",
       {add(b65536), addOf({"p", "q", ""}, 3, 7), addAt({"p", "q", ""}, {2, 0, 1, 0})}},
      {"runs of positions into a column not at a block edge",
       {addShort(5), addAt(forty, runs), remove(9), addAt(forty, runs)}},
      {"runs of positions holding wider lengths, into a narrow column",
       {addShort(5), addAt(wideForty, runs), addShort(3), addAt(forty, runs)}},
      {"runs of positions of narrow lengths, into a wider column",
       {add(b65536), addShort(12), addAt(forty, runs)}},
      {"appends of many values that grow a buffer past 4 MiB, which moves it",
       {addShort(20), addOf({b65536, "p"}, 2, 70), addShort(3), addAt(forty, runs)}},
      {"its own values appended after a widening", {addShort(17), add(b256), selfTwice}},
      // Buffers of 4 MiB and more are mapped apart from the allocator and grow by remapping.
      {"values added one at a time past 4 MiB and then 8 MiB",
       {addShort(5), addLong(3000, 3000), remove(2000), addShort(20), addAt(forty, runs)}},
      {"copies of a mapped column, grown by one value and by many",
       {addOf({b65536, "p"}, 2, 70), copyBack, add("q"), copyBack, addAt(forty, runs),
        addLong(40, 70000)}},
      {"a column appended to itself past 4 MiB, whole and at runs of its own positions",
       {addOf({b65536, "p"}, 2, 40), selfTwice, selfTwice,
        selfAt({0, 1, 2, 3, 700, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 719})}},
      {"lengths of over a million values widened into buffers of 4 MiB and more",
       {addOf({""}, 1, 1050000), add(b256), add(b65536), addShort(3), remove(1050000)}},
  };
  for (const Case& c : cases) {
    Attribute column("c", "X", false);
    Values expected;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      c.steps[i](column, expected);
      expectHolds(expected, column, std::string(c.label) + ", after step " + std::to_string(i));
    }
  }
}

// A column holds 2^31 - 1 values and 2^32 - 1 bytes: up to either limit it asks for the room
// (which the test refuses), one value or one byte beyond it refuses by itself, without asking;
// either way it throws std::bad_alloc and stays as it was.
TEST(AttributeLimits, AsksForRoomUpToTheLimitsAndRefusesBeyondThem) {
  const size_t kMostValues = INT_MAX;
  const size_t kMostBytes = UINT32_MAX;
  struct Case {
    const char* label;
    std::vector<std::string> held;
    std::string value;
    size_t times;
    bool asks;
  };
  const Case cases[] = {
      {"2^31 - 1 empty values", {}, "", kMostValues, true},
      {"2^31 empty values", {}, "", kMostValues + 1, false},
      {"2^31 - 1 values with the one held", {"h"}, "", kMostValues - 1, true},
      {"2^31 values with the one held", {"h"}, "", kMostValues, false},
      {"2^32 - 1 bytes in three-byte values", {}, "abc", kMostBytes / 3, true},
      {"2^32 + 2 bytes in three-byte values", {}, "abc", kMostBytes / 3 + 1, false},
      {"2^32 - 1 bytes with the five held", {"hhhhh"}, std::string(10, 'v'), 429496729, true},
      {"2^32 bytes with the six held", {"hhhhhh"}, std::string(10, 'v'), 429496729, false},
  };
  for (const Case& c : cases) {
    Attribute subject = column("c", "X", c.held);
    {
      FailingGrowth everyRequestFails(1, true);
      EXPECT_THROW(subject.addValue(c.value, c.times), std::bad_alloc) << c.label;
      EXPECT_EQ(c.asks, FailingGrowth::refused() > 0) << c.label;
    }
    expectHolds(c.held, subject, c.label);
  }
}

// The appends that read from the column they grow: its buffer may move while they run.
TEST(AttributeStorage, AppendsFromItsOwnValues) {
  struct Case {
    const char* label;
    void (*append)(Attribute&);
    std::vector<std::string> added;
  };
  const std::string longValue(40, 'q');
  const Case cases[] = {
      {"a view of its own value, many times", [](Attribute& c) { c.addValue(c.viewValue(1), 300); },
       std::vector<std::string>(300, std::string(40, 'q'))},
      {"its own first rows, twice",
       [](Attribute& c) { c.addValuesOf(c, 2, 2); },
       {"p", std::string(40, 'q'), "p", std::string(40, 'q')}},
      {"its own values at positions",
       [](Attribute& c) {
         c.addValuesAt(c, {2, 0, 2});
       },
       {"", "p", ""}},
      {"its own values at a run of positions, twice",
       [](Attribute& c) {
         c.addValuesAt(c, {0, 1, 2, 0, 1, 2});
       },
       {"p", std::string(40, 'q'), "", "p", std::string(40, 'q'), ""}},
  };
  for (const Case& c : cases) {
    Attribute column = ::column("c", "X", {"p", longValue, ""});
    c.append(column);
    std::vector<std::string> expected = {"p", longValue, ""};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(expected, column.getValues()) << c.label;
  }
}

// Every mutator that grows the buffers leaves the column as it was when a growth fails.
TEST(AttributeStorage, FailedGrowthLeavesColumnAsItWas) {
  struct Case {
    const char* label;
    void (*step)(Attribute&);
  };
  const Case cases[] = {
      {"addCell of a long value", [](Attribute& c) { c.addCell(std::string(5000, 'x')); }},
      {"addValue of its own value", [](Attribute& c) { c.addValue(c.viewValue(0), 4000); }},
      {"addValuesOf itself", [](Attribute& c) { c.addValuesOf(c, 3, 500); }},
      {"addValuesAt", [](Attribute& c) { c.addValuesAt(c, std::vector<int>(2000, 1)); }},
      {"addValue of a value many times, past 4 MiB",
       [](Attribute& c) { c.addValue(std::string(4096, 'b'), 1100); }},
      {"copy assignment", [](Attribute& c) { c = ::column("big", "Y", assortedValues(2000)); }},
      {"addCell of a value that needs two-byte lengths",
       [](Attribute& c) { c.addCell(std::string(300, 'w')); }},
      {"addValuesOf a column of four-byte lengths",
       [](Attribute& c) {
         c.addValuesOf(::column("w", "Y", {"a", std::string(70000, 'w')}), 2, 3);
       }},
  };
  for (const Case& c : cases) {
    const int failedRuns = failEachGrowthInTurn(
        [] {
          return column("c", "X", {"first", "second", "third"}, true, 9);
        },
        c.step, [](const Attribute& a) { return describe(Relation("T", {a})); }, c.label);
    EXPECT_GT(failedRuns, 0) << c.label << ": no growth was made to fail";
  }
}

// Growth past 4 MiB by many values at once maps pages, and a mapped buffer grows by remapping:
// the test's failures reach those calls as production makes them, and each refused one leaves the
// column as it was. Each case names the requests refused in turn, one per failed run.
TEST(AttributeStorage, FailedMappingOrRemappingLeavesColumnAsItWas) {
  // 5000 bytes of values in 1000 values of two-byte lengths; its own byte buffer is mapped.
  static const Attribute large = [] {
    Attribute column("big", "Y", false);
    column.addValue(std::string(5000, 'v'), 1000);
    return column;
  }();
  // Three short values, in blocks of the C allocator with room to spare.
  auto small = [] { return column("c", "X", {"first", "second", "third"}, true, 9); };
  // 1101 values in a byte buffer past 4 MiB, mapped with no room to spare, so that every step
  // remaps it.
  auto mapped = [] {
    Attribute column("c", "X", true, 9);
    column.addValue(std::string(4096, 'b'), 1100);
    column.addCell("last");
    return Attribute(column);
  };
  struct Case {
    const char* label;
    bool startMapped;
    void (*step)(Attribute&);
    const char* refused;
  };
  const Case cases[] = {
      {"addValue of a value many times, past 4 MiB", false,
       [](Attribute& c) { c.addValue(std::string(4096, 'b'), 1100); }, "map realloc realloc"},
      {"addValuesOf a column past 4 MiB", false, [](Attribute& c) { c.addValuesOf(large, 1000); },
       "map realloc realloc"},
      {"copy assignment of a column past 4 MiB", false, [](Attribute& c) { c = large; },
       "map realloc realloc"},
      {"addCell", true, [](Attribute& c) { c.addCell("one more"); }, "remap realloc"},
      {"addCell of a value that needs two-byte lengths", true,
       [](Attribute& c) { c.addCell(std::string(300, 'w')); }, "remap realloc"},
      {"addValuesOf itself", true, [](Attribute& c) { c.addValuesOf(c, c.getSize(), 2); },
       "remap realloc realloc"},
      {"addValuesAt a run of its own positions", true,
       [](Attribute& c) {
         c.addValuesAt(c, {0, 1, 2, 3, 4, 5});
       },
       "remap realloc realloc"},
      {"copy assignment of another mapped column", true, [](Attribute& c) { c = large; },
       "map realloc realloc"},
      {"copy assignment of itself", true,
       [](Attribute& c) {
         const Attribute& same = c;
         c = same;
       },
       "map realloc realloc"},
  };
  for (const Case& c : cases) {
    std::string refused;
    auto step = [&](Attribute& column) {
      try {
        c.step(column);
      } catch (const std::bad_alloc&) {
        refused += refused.empty() ? "" : " ";
        refused += FailingGrowth::lastRefused();
        throw;
      }
    };
    failEachGrowthInTurn([&] { return c.startMapped ? mapped() : small(); }, step,
                         [](const Attribute& a) { return describe(Relation("T", {a})); }, c.label);
    EXPECT_EQ(c.refused, refused) << c.label;
  }
}

#if !DBMS_SANITIZED
// Runs each growth of a column with a large buffer under an address-space limit that its
// mapping or remapping cannot meet, and tells whether every one threw std::bad_alloc and left
// the column's values as they were. Nothing allocates under the limit but the growth itself.
bool growthPastTheAddressLimitLeavesColumnsAsTheyWere() {
  // A value longer than what is left under the limit, mapped in steps of 2 MiB: a growth by
  // what a shorter value needs fits.
  static const std::string pastTheLimit(size_t{5} << 20, 'p');
  struct Case {
    size_t values;  // of 4 KiB each: 768 fill 3 MiB, held by the allocator; 1100 are mapped
    void (*step)(Attribute&);
  };
  const Case cases[] = {
      {1100, [](Attribute& c) { c.addValue(pastTheLimit); }},
      {1100, [](Attribute& c) { c.addValue(std::string_view("many"), 3000000); }},
      {1100, [](Attribute& c) { c.addValuesOf(c, c.getSize(), 2); }},
      // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is the step
      {1100, [](Attribute& c) { Attribute copy(c); }},
      {768, [](Attribute& c) { c.addValuesOf(c, c.getSize(), 1); }},
  };
  std::vector<Attribute> columns;
  for (const Case& c : cases) {
    Attribute column("c", "X", false);
    column.addValue(std::string(4096, 'b'), c.values);
    column.addCell("last");
    columns.push_back(Attribute(column));
  }
  const std::string value(4096, 'b');
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  const size_t inUse = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const rlimit limit{inUse + (size_t{2} << 20), inUse + (size_t{2} << 20)};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  for (size_t i = 0; i < std::size(cases); ++i) {
    Attribute& column = columns[i];
    try {
      cases[i].step(column);
      return false;
    } catch (const std::bad_alloc&) {
    }
    if (column.getSize() != static_cast<int>(cases[i].values) + 1) return false;
    for (size_t v = 0; v < cases[i].values; ++v) {
      if (column.viewValue(v) != value) return false;
    }
    if (column.viewValue(cases[i].values) != "last") return false;
  }
  return true;
}
#endif

TEST(AttributeStorage, GrowthPastTheAddressLimitLeavesColumnAsItWas) {
#if DBMS_SANITIZED
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#else
  EXPECT_EXIT(std::_Exit(growthPastTheAddressLimitLeavesColumnsAsTheyWere() ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
#endif
}

// While it lives, column buffers get memory for blocks of at most `most` bytes: a request for a
// larger one fails, as when what is left of memory is less than a doubling.
class CappedGrowth {
 public:
  explicit CappedGrowth(size_t most) {
    cap = most;
    system = detail::setMemory({&reallocate, &mapPages, &remapPages});
  }
  ~CappedGrowth() { detail::setMemory(system); }
  CappedGrowth(const CappedGrowth&) = delete;
  CappedGrowth& operator=(const CappedGrowth&) = delete;

 private:
  static void* reallocate(void* block, size_t bytes) {
    return bytes > cap ? nullptr : system.reallocate(block, bytes);
  }
  static void* mapPages(size_t bytes, bool largePages) {
    return bytes > cap ? nullptr : system.mapPages(bytes, largePages);
  }
  static void* remapPages(void* block, size_t oldBytes, size_t bytes, bool largePages) {
    return bytes > cap ? nullptr : system.remapPages(block, oldBytes, bytes, largePages);
  }
  static inline detail::Memory system = detail::systemMemory();
  static inline size_t cap = 0;
};

// A column whose doubling cannot be had grows by less and keeps taking values until its bytes
// reach the cap; the append that does not fit then leaves it as it was. One value at a time
// (realloc) and runs of values (mapped blocks, remapped).
TEST(AttributeStorage, GrowsBySmallerStepsWhenDoublingFails) {
  struct Case {
    const char* label;
    size_t times;  // values of ten bytes an append adds
    size_t cap;    // above the room the column has when it applies, below twice that room
  };
  const Case cases[] = {
      {"one value at a time", 1, 20000},
      {"runs of 100,000 values", 100000, 12000000},
  };
  const std::string value = "0123456789";
  for (const Case& c : cases) {
    Attribute subject("c", "X", false);
    // Filled to 0.6 of the cap, by doubling alone: 16,384 and 8,000,000 bytes of room.
    while (subject.getByteSize() < c.cap * 6 / 10) subject.addValue(value, c.times);
    size_t count = 0;
    {
      CappedGrowth capped(c.cap);
      try {
        for (;;) subject.addValue(value, c.times);
      } catch (const std::bad_alloc&) {
      }
      count = subject.viewValues().size();
      EXPECT_THROW(subject.addValue(value, c.times), std::bad_alloc) << c.label;
    }
    // Doubling alone would have stopped at the room the column had when the cap applied.
    EXPECT_GT(subject.getByteSize() + 10 * c.times, c.cap - 64) << c.label;
    EXPECT_EQ(count, subject.viewValues().size()) << c.label;
    EXPECT_EQ(count * 10, subject.getByteSize()) << c.label;
    EXPECT_EQ(value, subject.viewValue(count - 1)) << c.label;
  }
}

TEST(AttributeStorage, FailedCopyLeavesSourceAndThrows) {
  const Attribute source = column("c", "X", assortedValues(100));
  FailingGrowth failing(2);
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what fails
  EXPECT_THROW(Attribute copy(source), std::bad_alloc);
  EXPECT_EQ(assortedValues(100), source.getValues());
}

// Columns filled from positions in ranges of rows, a thread to a range, against each column filled
// on its own: the same values. Ranges of 1 to 64 threads begin inside blocks of 16 values and
// inside runs of consecutive positions; a source whose lengths need a wider form than the column
// holds, and one narrower than it, make ranges write lengths of a form they do not read.
TEST(AttributeStorage, ValuesAtPositionsInRangesOfRowsAreTheValuesOfOneThread) {
  using Values = std::vector<std::string>;
  const std::string b300(300, 'w'), b70000(70000, 'y');
  Values shortValues;
  for (int i = 0; i < 90; ++i)
    shortValues.push_back(std::string(static_cast<size_t>(i % 9), static_cast<char>('a' + i % 26)));
  Values withLong = shortValues;
  withLong[77] = b70000;
  std::vector<int> positions;
  positions.reserve(160);
  for (int i = 0; i < 90; ++i) positions.push_back((i * 37) % 90);  // lone positions
  for (int i = 0; i < 40; ++i) positions.push_back(30 + i);         // one long run
  for (int i = 89; i >= 0; i -= 3) positions.push_back(i);          // descending
  struct Case {
    const char* label;
    Values held;  // the columns' values before
    Values from;  // the sources' values
  };
  const Case cases[] = {
      {"empty columns, short values", {}, shortValues},
      {"columns holding values, short values", {"x", "", "yz"}, shortValues},
      {"a source value that needs four-byte lengths", {"x"}, withLong},
      {"columns of two-byte lengths, one-byte sources", {b300, "q"}, shortValues},
  };
  platform::setSmallestSplit(1);
  for (const Case& c : cases) {
    const std::vector<Attribute> sources = {column("s", "X", c.from), column("t", "X", c.from)};
    std::vector<Attribute> alone = {column("a", "X", c.held), column("b", "X", c.held)};
    for (size_t k = 0; k < alone.size(); ++k) alone[k].addValuesAt(sources[k], positions);
    ASSERT_EQ(c.held.size() + positions.size(), static_cast<size_t>(alone[0].getSize()));
    for (unsigned threads : {2u, 3u, 7u, 64u}) {
      std::vector<Attribute> ranged = {column("a", "X", c.held), column("b", "X", c.held)};
      dbms::detail::addValuesAt(ranged, sources, positions, threads);
      EXPECT_EQ(describe(Relation("T", alone)), describe(Relation("T", ranged)))
          << c.label << ", " << threads << " threads";
    }
  }
  platform::setSmallestSplit(0);
}

// A failed growth of any column, the columns before it grown already, leaves every column as it
// was: the second column's values need four-byte lengths, so it grows a buffer of its own too.
TEST(AttributeStorage, FailedGrowthInRangesOfRowsLeavesEveryColumnAsItWas) {
  using Values = std::vector<std::string>;
  Values longer = assortedValues(300);
  longer[5] = std::string(70000, 'y');
  const std::vector<Attribute> sources = {column("s", "X", assortedValues(300)),
                                          column("t", "X", longer)};
  std::vector<int> positions(300);
  for (int i = 0; i < 300; ++i) positions[static_cast<size_t>(i)] = (i * 7) % 300;
  platform::setSmallestSplit(1);
  const int failedRuns = failEachGrowthInTurn(
      [] {
        return std::vector<Attribute>{column("a", "X", {"first", "second"}),
                                      column("b", "X", {"third"})};
      },
      [&](std::vector<Attribute>& columns) {
        dbms::detail::addValuesAt(columns, sources, positions, 4);
      },
      [](const std::vector<Attribute>& columns) { return describe(Relation("T", columns)); },
      "ranges of rows");
  platform::setSmallestSplit(0);
  EXPECT_GT(failedRuns, 3);
}

// The value bytes lent through shareValueBytes are the column's own buffer, not a copy, and
// appends that fit in its room leave them where they are.
TEST(SharedValueBytes, AreTheColumnsOwnBuffer) {
  const std::vector<std::string> values = assortedValues(100);
  Attribute column = ::column("c", "X", values);
  const detail::SharedBytes shared = detail::shareValueBytes(column);
  std::string joined;
  for (const std::string& value : values) joined += value;
  EXPECT_EQ(column.viewValues()[0].data(), shared.data);
  EXPECT_EQ(joined, std::string(shared.data, shared.size));
  EXPECT_NE(nullptr, shared.owner);

  // Room for a short value more: the column still writes in its block, past the lent bytes.
  column.addValue("x");
  EXPECT_EQ(column.viewValues()[0].data(), shared.data);
  expectHolds(
      [&] {
        std::vector<std::string> more = values;
        more.emplace_back("x");
        return more;
      }(),
      column, "after an append in place");

  const Attribute empty("e", "X", false);
  const detail::SharedBytes none = detail::shareValueBytes(empty);
  EXPECT_NE(nullptr, none.data);
  EXPECT_EQ(0u, none.size);
}

// Whatever happens to the column after its bytes are lent, the lent bytes stay as they were, and
// the column holds what the change made of it. Each case changes the column in its own way; the
// large one moves a mapped block, the others one from the C allocator.
TEST(SharedValueBytes, StayUnchangedWhateverTheColumnDoes) {
  using Values = std::vector<std::string>;
  struct Case {
    const char* label;
    size_t values;
    std::function<void(std::unique_ptr<Attribute>&, Values&)> change;
  };
  const Case cases[] = {
      {"second value removed", 40,
       [](std::unique_ptr<Attribute>& c, Values& v) {
         c->removeCell(1);
         v.erase(v.begin() + 1);
       }},
      {"last value removed", 40,
       [](std::unique_ptr<Attribute>& c, Values& v) {
         c->removeCell(static_cast<int>(v.size()) - 1);
         v.pop_back();
       }},
      {"cleared", 40,
       [](std::unique_ptr<Attribute>& c, Values& v) {
         c->clearAllValues();
         v.clear();
       }},
      {"assigned", 40,
       [](std::unique_ptr<Attribute>& c, Values& v) {
         v = {"other", "values"};
         *c = column("c", "X", v);
       }},
      {"destroyed", 40, [](std::unique_ptr<Attribute>& c, Values&) { c.reset(); }},
      {"grown past its room", 40,
       [](std::unique_ptr<Attribute>& c, Values& v) {
         const Values more = assortedValues(2000);
         for (const std::string& value : more) c->addCell(value);
         v.insert(v.end(), more.begin(), more.end());
       }},
      {"a large block grown many values at once", 300000,
       [](std::unique_ptr<Attribute>& c, Values& v) {
         c->addValue("tail", 2000000);
         v.insert(v.end(), 2000000, "tail");
       }},
      {"a copy changed", 40,
       [](std::unique_ptr<Attribute>& c, Values& v) {
         Attribute copy = *c;
         copy.removeCell(0);
         copy.addCell("more");
         EXPECT_EQ(static_cast<int>(v.size()), c->getSize());
       }},
  };
  for (const Case& c : cases) {
    Values values = assortedValues(c.values);
    auto column = std::make_unique<Attribute>(::column("c", "X", values));
    const detail::SharedBytes shared = detail::shareValueBytes(*column);
    const std::string lent(shared.data, shared.size);
    c.change(column, values);
    EXPECT_EQ(lent, std::string(shared.data, shared.size)) << c.label;
    if (column) {
      expectHolds(values, *column, c.label);
      // Lent again, the bytes are the column's present ones.
      const detail::SharedBytes again = detail::shareValueBytes(*column);
      std::string joined;
      for (const std::string& value : values) joined += value;
      EXPECT_EQ(joined, std::string(again.data, again.size)) << c.label;
    }
  }
}

// A row taken back from a table whose bytes are lent, then another added where its bytes were:
// the lent bytes stay as they were.
TEST(SharedValueBytes, ARowTakenBackIsNotWrittenOver) {
  std::vector<std::string> values = assortedValues(40);
  // Filled a row at a time, so that its buffers have room beyond the bytes in use.
  Relation table("T", {Attribute("c", "X", false)});
  for (const std::string& value : values) table.insertTuple({value});
  const detail::SharedBytes shared = detail::shareValueBytes(table.viewAttributes().front());
  const std::string lent(shared.data, shared.size);
  table.dropLastTuple();
  table.insertTuple({"a_new_last_value"});
  values.back() = "a_new_last_value";
  EXPECT_EQ(lent, std::string(shared.data, shared.size));
  expectHolds(values, table.viewAttributes().front(), "the row added");
}

// A column lends its bytes to several threads at once, each holding them as the others let go.
TEST(SharedValueBytes, LentToSeveralThreadsAtOnce) {
  const std::vector<std::string> values = assortedValues(5000);
  auto column = std::make_unique<const Attribute>(::column("c", "X", values));
  std::string joined;
  for (const std::string& value : values) joined += value;
  std::vector<detail::SharedBytes> lent(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < lent.size(); ++t) {
    threads.emplace_back([&, t] { lent[t] = detail::shareValueBytes(*column); });
  }
  for (std::thread& thread : threads) thread.join();
  column.reset();
  for (const detail::SharedBytes& bytes : lent) {
    EXPECT_EQ(lent.front().data, bytes.data);
    EXPECT_EQ(joined, std::string(bytes.data, bytes.size));
  }
}

}  // namespace
