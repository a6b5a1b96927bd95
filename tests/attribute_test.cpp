#include <gtest/gtest.h>

#include <string_view>

#include "test_support.h"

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
      {"copy assignment", [](Attribute& c) { c = ::column("big", "Y", assortedValues(2000)); }},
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

TEST(AttributeStorage, FailedCopyLeavesSourceAndThrows) {
  const Attribute source = column("c", "X", assortedValues(100));
  FailingGrowth failing(2);
  EXPECT_THROW(Attribute copy(source), std::bad_alloc);
  EXPECT_EQ(assortedValues(100), source.getValues());
}

}  // namespace
