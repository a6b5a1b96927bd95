#include <gtest/gtest.h>

#include <functional>

#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

const char kSizesMessage[] = "Failure to insert: the sizes do not match.";
const char kBoundsMessage[] = "Failure to delete: the requested index is out of bounds.";
const char kNoAttributeMessage[] = "Failure to return: the requested attribute does not exist.";

TEST(RelationDisplay, SampleTableByteForByte) {
  CaptureOutput out;
  foodTable().display();
  EXPECT_EQ(
      "--------------------------\nFood\n"
      "-------------\nBreakfast\nVARCHAR(20)\n\nPancakes\nWaffles\nBiscuits\n-------------\n"
      "-------------\nLunch\nVARCHAR(20)\n\nTurkey Sandwich\nCaesar Salad\nPizza\n-------------\n"
      "-------------\nDinner\nVARCHAR(20)\n\nSteak\nShrimp\nRibs\n-------------\n"
      "--------------------------\n",
      out.text());
}

TEST(RelationDisplay, TableWithoutColumns) {
  CaptureOutput out;
  Relation("Empty").display();
  EXPECT_EQ("--------------------------\nEmpty\n--------------------------\n", out.text());
}

// Only the number of values is checked: "x" goes into a column of type INTEGER without a message.
// A tuple of the wrong length must leave both columns alone, or the table would become ragged.
TEST(RelationInsertTuple, AppendsOneRowOrRefusesWrongLength) {
  struct Case {
    const char* label;
    std::vector<std::string> tuple;
    const char* message;
    const char* after;
  };
  const Case cases[] = {
      {"right length", {"x", "y"}, "", "T(a:INTEGER:0,b:INTEGER:0)|1,x|2,y"},
      {"one too few", {"x"}, kSizesMessage, "T(a:INTEGER:0,b:INTEGER:0)|1|2"},
      {"one too many", {"x", "y", "z"}, kSizesMessage, "T(a:INTEGER:0,b:INTEGER:0)|1|2"},
  };
  for (const Case& c : cases) {
    Relation table("T", {column("a", "INTEGER", {"1"}), column("b", "INTEGER", {"2"})});
    CaptureOutput out;
    table.insertTuple(c.tuple);
    EXPECT_EQ(c.message, out.text()) << c.label;
    EXPECT_EQ(c.after, describe(table)) << c.label;
  }
}

TEST(RelationInsertTuple, TableBuiltByInsertAttributes) {
  Relation table("T");
  table.insertAttributes({Attribute("a", "INTEGER", false), Attribute("b", "INTEGER", false),
                          Attribute("c", "INTEGER", false)});
  EXPECT_EQ(3, table.getSize());
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), table.getAttributeNames());
  CaptureOutput out;
  table.insertTuple({"1", "2", "3"});
  table.insertTuple({});
  EXPECT_EQ(kSizesMessage, out.text());
  EXPECT_EQ(1, table.getRowCount());
}

// Columns are matched by name and position, and their types are not compared, so one row of
// INTEGER columns brings Food from 3 rows to 4.
TEST(RelationInsertFromRelation, AppendsOrRefuses) {
  Relation reordered(
      "R", {column("Lunch", "X", {}), column("Breakfast", "X", {}), column("Dinner", "X", {})});
  Relation otherTypes("R", {column("Breakfast", "INTEGER", {"1"}),
                            column("Lunch", "INTEGER", {"2"}), column("Dinner", "INTEGER", {"3"})});
  Relation fewer("R", {column("Breakfast", "X", {})});
  struct Case {
    const char* label;
    Relation other;
    const char* message;
    int rowsAfter;
  };
  const Case cases[] = {
      {"same names, other types", otherTypes, "", 4},
      {"same names in another order", reordered, "Failure to insert: the attributes do not match.",
       3},
      {"fewer columns", fewer, kSizesMessage, 3},
  };
  for (const Case& c : cases) {
    Relation table = foodTable();
    CaptureOutput out;
    table.insertFromRelation(c.other);
    EXPECT_EQ(c.message, out.text()) << c.label;
    EXPECT_EQ(c.rowsAfter, table.getRowCount()) << c.label;
  }
}

// Source and target are the same storage here. Reading must stop at the two values each column had
// at the start, since a loop that followed the growing size would never end.
TEST(RelationInsertFromRelation, ItselfDoublesEveryColumnInOrder) {
  Relation table("T", {column("a", "X", {"1", "2"}), column("b", "X", {"3", "4"})});
  table.insertFromRelation(table);
  EXPECT_EQ("T(a:X:0,b:X:0)|1,2,1,2|3,4,3,4", describe(table));
}

// Valid indexes run from 0 to the row count less one, so with five rows 4 is accepted and 5
// refused. The same position goes from every column, which keeps the remaining rows aligned.
TEST(RelationRemoveTuple, RemovesInRangeRowsOnly) {
  struct Case {
    const char* label;
    int index;
    const char* message;
    const char* after;
  };
  const Case cases[] = {
      {"last row", 4, "", "T(a:X:0,b:X:0,c:X:0)|0,1,2,3|5,6,7,8|a,b,c,d"},
      {"first row", 0, "", "T(a:X:0,b:X:0,c:X:0)|1,2,3,4|6,7,8,9|b,c,d,e"},
      {"one past the end", 5, kBoundsMessage, "T(a:X:0,b:X:0,c:X:0)|0,1,2,3,4|5,6,7,8,9|a,b,c,d,e"},
      {"negative", -1, kBoundsMessage, "T(a:X:0,b:X:0,c:X:0)|0,1,2,3,4|5,6,7,8,9|a,b,c,d,e"},
  };
  for (const Case& c : cases) {
    Relation table("T", {column("a", "X", {"0", "1", "2", "3", "4"}),
                         column("b", "X", {"5", "6", "7", "8", "9"}),
                         column("c", "X", {"a", "b", "c", "d", "e"})});
    CaptureOutput out;
    table.removeTuple(c.index);
    EXPECT_EQ(c.message, out.text()) << c.label;
    EXPECT_EQ(c.after, describe(table)) << c.label;
  }
}

TEST(RelationRemoveTuple, NoColumnsMeansNoRows) {
  Relation table("T");
  CaptureOutput out;
  table.removeTuple(0);
  EXPECT_EQ(kBoundsMessage, out.text());
}

// A table put together from columns of different lengths has as many rows as its shortest
// column; removing past that would touch a column out of range.
TEST(RelationRemoveTuple, RaggedTableBoundIsShortestColumn) {
  Relation table("T", {column("long", "X", {"1", "2", "3"}), column("short", "X", {"a"})});
  EXPECT_EQ(1, table.getRowCount());
  CaptureOutput out;
  // Index 1 exists in the long column but not in the short one, so it is refused. Index 0 is a
  // whole row; taking it leaves 2 and 3 in one column and nothing in the other, hence the bare bar
  // at the end.
  table.removeTuple(1);
  EXPECT_EQ(kBoundsMessage, out.text());
  table.removeTuple(0);
  EXPECT_EQ("T(long:X:0,short:X:0)|2,3|", describe(table));
}

// Lookup and renaming both stop at the first match, so the second column keeps the name "a".
TEST(RelationLookup, FirstOfTwoSameNamedColumns) {
  Relation table("T", {column("a", "X", {"first"}), column("a", "X", {"second"})});
  ASSERT_NE(nullptr, table.getAttributeByName("a"));
  EXPECT_EQ("first", (*table.getAttributeByName("a"))[0]);
  table.renameAttribute("a", "b");
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), table.getAttributeNames());
}

TEST(RelationLookup, MissingNamePrintsWithoutLineEnd) {
  Relation table = foodTable();
  CaptureOutput out;
  // Letter case counts, so "lunch" does not find Lunch. The failed rename prints the same message,
  // and the two run together.
  EXPECT_EQ(nullptr, table.getAttributeByName("lunch"));
  table.renameAttribute("Supper", "x");
  EXPECT_EQ(std::string(kNoAttributeMessage) + kNoAttributeMessage, out.text());
  EXPECT_EQ((std::vector<std::string>{"Breakfast", "Lunch", "Dinner"}), table.getAttributeNames());
}

// getAttributes() and operator[] give copies, so cells added to them vanish with the temporaries;
// getAttributeByName() points into the table itself.
TEST(RelationLookup, PointerChangesTableButCopiesDoNot) {
  Relation table = foodTable();
  table.getAttributes()[0].addCell("copy");
  table[0].addCell("copy");
  EXPECT_EQ(3, table[0].getSize());
  table.getAttributeByName("Breakfast")->addCell("through pointer");
  EXPECT_EQ(4, table[0].getSize());
}

TEST(RelationRows, TupleReadsOneRowInColumnOrder) {
  EXPECT_EQ((std::vector<std::string>{"Waffles", "Caesar Salad", "Shrimp"}),
            foodTable().getTuple(1));
}

// Row insertion and table append grow every column before they write into any, so a growth that
// fails part way leaves no column with the new values.
TEST(RelationStorage, FailedGrowthLeavesTableAsItWas) {
  const std::string big(3000, 'v');
  auto make = [&big] {
    return Relation("T", {column("a", "X", {"1", big}), column("b", "X", {"2", big}),
                          column("c", "X", {"3", big})});
  };
  Relation other = make();
  for (int i = 0; i < 200; ++i) other.insertTuple({"x", std::string(100, 'y'), "z"});
  struct Case {
    const char* label;
    std::function<void(Relation&)> step;
  };
  const Case cases[] = {
      {"insertTuple of long values",
       [](Relation& t) {
         t.insertTuple({std::string(3000, 'a'), "b", std::string(3000, 'c')});
       }},
      {"insertFromRelation of itself", [](Relation& t) { t.insertFromRelation(t); }},
      {"insertFromRelation of another", [&other](Relation& t) { t.insertFromRelation(other); }},
  };
  for (const Case& c : cases) {
    // Three columns grow in each step, so more than two failed runs are asked for as evidence that
    // the refusals got past the first columns.
    const int failedRuns = failEachGrowthInTurn(make, c.step, describe, c.label);
    EXPECT_GT(failedRuns, 2) << c.label << ": the later columns' growth was not made to fail";
  }
}

TEST(RelationDropLastTuple, TakesBackTheInsertedRowWithoutAllocating) {
  Relation table = foodTable();
  const std::string before = describe(table);
  table.insertTuple({"Eggs", std::string(500, 'x'), "Soup"});
  // Created only after the insertion, which needs memory for its 500 characters.
  FailingGrowth everyGrowthFails(1, true);
  table.dropLastTuple();
  EXPECT_EQ(before, describe(table));
  EXPECT_EQ(0, FailingGrowth::refused());
  table.insertTuple({"Eggs", "Toast", "Soup"});
  EXPECT_EQ(4, table.getRowCount());
}

// The ragged table has no whole row, as b is empty, yet a still gives up its 2: unlike
// removeTuple, this call treats each column by itself and is not held back by the row count.
TEST(RelationDropLastTuple, EachColumnLosesItsLastValueOnly) {
  Relation ragged("T", {column("a", "X", {"1", "2"}), column("b", "X", {})});
  ragged.dropLastTuple();
  EXPECT_EQ("T(a:X:0,b:X:0)|1|", describe(ragged));
  Relation noColumns("N");
  noColumns.dropLastTuple();
  EXPECT_EQ("N()", describe(noColumns));
}

}  // namespace
