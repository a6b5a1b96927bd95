#include <gtest/gtest.h>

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

}  // namespace
