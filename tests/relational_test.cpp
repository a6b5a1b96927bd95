#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <type_traits>
#include <utility>

#include "platform/Threads.h"
#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

// In describe() text a "*" after the type marks a key column and the number after it is the width.
// The width is 0 here because the 20 is part of the type's text.
const char kFood[] =
    "Food(Breakfast:VARCHAR(20)*:0,Lunch:VARCHAR(20):0,Dinner:VARCHAR(20):0)"
    "|Pancakes,Waffles,Biscuits|Turkey Sandwich,Caesar Salad,Pizza|Steak,Shrimp,Ribs";
const char kNoAttribute[] = "Failure to return: the requested attribute does not exist.";
const char kNotCompatible[] =
    "Failure to union: the relations are not union-compatible.\nreturning the first relation.\n";

// The rows of a table, one text per row, values joined by "/".
std::vector<std::string> rows(const Relation& table) {
  std::vector<std::string> result;
  // The row count is that of the shortest column, so surplus cells of a ragged table do not show
  // up here. An empty value after the first still gets its separator: "7" and "" give "7/".
  for (int i = 0; i < table.getRowCount(); ++i) {
    std::string row;
    for (const std::string& value : table.getTuple(i)) row += (row.empty() ? "" : "/") + value;
    result.push_back(row);
  }
  return result;
}

// GoogleTest builds this fixture anew for each test, so changes do not carry over. The two tables
// are plain members and are not in the engine's catalog until a test stores them with createTable.
class RelationalOperations : public ::testing::Test {
 protected:
  DBEngine engine;
  Relation food = foodTable();
  Relation moarFood = moarFoodTable();
};

TEST_F(RelationalOperations, SelectionKeepsMatchingRowsInOrder) {
  // Selecting k = "1" compares text even though the column is INTEGER: "01" and " 1" are left out,
  // and the first, third, fourth and seventh rows remain, giving a, a, c, a.
  Relation twice("T", {column("k", "INTEGER", {"1", "2", "1", "1", "01", " 1", "1"}),
                       column("v", "X", {"a", "b", "a", "c", "d", "e", "a"})});
  struct Case {
    const char* label;
    Relation table;
    const char* column;
    const char* value;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"one hit", food, "Lunch", "Pizza", {"Biscuits/Pizza/Ribs"}},
      {"no hit", food, "Breakfast", "Eggs", {}},
      {"other letter case", food, "Lunch", "pizza", {}},
      {"exact text: no leading zero or blank, equal rows all kept",
       twice,
       "k",
       "1",
       {"1/a", "1/a", "1/c", "1/a"}},
  };
  for (const Case& c : cases) {
    CaptureOutput out;
    Relation result = engine.selection(c.column, c.value, c.table);
    EXPECT_EQ("", out.text()) << c.label;
    EXPECT_EQ("TEMP", result.getTableName()) << c.label;
    EXPECT_EQ(c.table.getAttributeNames(), result.getAttributeNames()) << c.label;
    EXPECT_EQ(c.rows, rows(result)) << c.label;
    // rows() stops at the shortest column and would hide one that had grown too long, so each
    // column's length is checked as well.
    for (const Attribute& col : result.viewAttributes()) {
      EXPECT_EQ(c.rows.size(), col.viewValues().size()) << c.label;
    }
  }
  EXPECT_EQ(kFood, describe(food));
}

TEST_F(RelationalOperations, SelectionKeepsColumnPropertiesWithNoRows) {
  Relation table("T", {column("a", "VARCHAR", {"x"}, true, 9), column("b", "INTEGER", {"1"})});
  EXPECT_EQ("TEMP(a:VARCHAR*:9,b:INTEGER:0)||", describe(engine.selection("a", "y", table)));
}

// A selection on a missing column prints the message and yields the same result as one without
// hits: all three columns, each empty, hence three bare bars.
TEST_F(RelationalOperations, SelectionOnUnknownColumnGivesColumnsWithoutRows) {
  CaptureOutput out;
  Relation result = engine.selection("Supper", "Ribs", food);
  EXPECT_EQ(kNoAttribute, out.text());
  EXPECT_EQ("TEMP(Breakfast:VARCHAR(20)*:0,Lunch:VARCHAR(20):0,Dinner:VARCHAR(20):0)|||",
            describe(result));
}

// The value 2 is in the second row of the first "a" and in the first row of the other. Getting 2|1
// shows that the first column decided; the other would have given 1|2.
TEST_F(RelationalOperations, SelectionTestsOnlyTheFirstColumnOfAName) {
  Relation table("T", {column("a", "X", {"1", "2"}), column("a", "X", {"2", "1"})});
  EXPECT_EQ("TEMP(a:X:0,a:X:0)|2|1", describe(engine.selection("a", "2", table)));
}

// Only two rows are whole, so the third "1" in column a is not selected although it matches.
TEST_F(RelationalOperations, SelectionOnRaggedTableReadsWholeRowsOnly) {
  Relation table("T", {column("a", "X", {"1", "1", "1"}), column("b", "X", {"x", "y"})});
  EXPECT_EQ("TEMP(a:X:0,b:X:0)|1,1|x,y", describe(engine.selection("a", "1", table)));
}

// The request list sets the order and number of columns. Unknown names are passed over without a
// message, unlike in selection, and the key mark travels with its column.
TEST_F(RelationalOperations, ProjectionFollowsTheRequestList) {
  struct Case {
    const char* label;
    std::vector<std::string> names;
    const char* result;
  };
  const Case cases[] = {
      {"request order, not table order",
       {"Dinner", "Breakfast"},
       "Food Projection(Dinner:VARCHAR(20):0,Breakfast:VARCHAR(20)*:0)"
       "|Steak,Shrimp,Ribs|Pancakes,Waffles,Biscuits"},
      {"a name twice, an unknown name skipped",
       {"Dinner", "Supper", "Dinner"},
       "Food "
       "Projection(Dinner:VARCHAR(20):0,Dinner:VARCHAR(20):0)|Steak,Shrimp,Ribs|Steak,Shrimp,Ribs"},
      {"empty request", {}, "Food Projection()"},
  };
  for (const Case& c : cases) {
    CaptureOutput out;
    EXPECT_EQ(c.result, describe(engine.projection(c.names, food))) << c.label;
    EXPECT_EQ("", out.text()) << c.label;
  }
  EXPECT_EQ(kFood, describe(food));
}

// A requested name brings all columns that bear it, in table order, at its place in the request: b
// first, then both a columns.
TEST_F(RelationalOperations, ProjectionTakesEveryColumnOfASharedName) {
  Relation table("T", {column("a", "X", {"1"}), column("b", "VARCHAR", {"2"}, true, 4),
                       column("a", "Y", {"3"})});
  EXPECT_EQ("T Projection(b:VARCHAR*:4,a:X:0,a:Y:0)|2|1|3",
            describe(engine.projection({"b", "a"}, table)));
}

// The two lists must first be equally long, and the old names must then equal the table's whole
// name list in order. Renaming goes pair by pair, each time hitting the first column that has the
// old name at that moment. In the swap, Breakfast becomes Lunch, giving Lunch, Lunch, Dinner; the
// pair Lunch to Breakfast then hits the first column again and restores the original names. The
// other rotation passes through Dinner, Lunch, Dinner and Dinner, Breakfast, Dinner to Lunch,
// Breakfast, Dinner.
TEST_F(RelationalOperations, RenameOutcomes) {
  const std::vector<std::string> food3 = {"Breakfast", "Lunch", "Dinner"};
  const char kCount[] = "FAILURE TO RENAME: number of attributes do not match.\n";
  const char kUnknown[] =
      "FAILURE TO RENAME: the attributes to be renamed do not exist in the relation.\n";
  struct Case {
    const char* label;
    std::vector<std::string> oldNames, newNames, names;
    const char* message;
  };
  const Case cases[] = {
      {"swap of the first two lands on the first column twice",
       food3,
       {"Lunch", "Breakfast", "Dinner"},
       food3,
       ""},
      {"rotation one way", food3, {"Lunch", "Dinner", "Breakfast"}, food3, ""},
      {"rotation the other way",
       food3,
       {"Dinner", "Breakfast", "Lunch"},
       {"Lunch", "Breakfast", "Dinner"},
       ""},
      {"fresh names", food3, {"A", "B", "C"}, {"A", "B", "C"}, ""},
      {"same names", food3, food3, food3, ""},
      {"right names in another order",
       {"Lunch", "Breakfast", "Dinner"},
       {"A", "B", "C"},
       food3,
       kUnknown},
      {"only two of the names", {"Breakfast", "Lunch"}, {"A", "B"}, food3, kUnknown},
      {"lists of different lengths", food3, {"A", "B"}, food3, kCount},
      {"lengths differ and names are wrong", {"x"}, {}, food3, kCount},
      {"two empty lists", {}, {}, food3, kUnknown},
  };
  for (const Case& c : cases) {
    Relation table = foodTable();
    CaptureOutput out;
    engine.rename(table, c.oldNames, c.newNames);
    EXPECT_EQ(c.message, out.text()) << c.label;
    EXPECT_EQ(c.names, table.getAttributeNames()) << c.label;
    EXPECT_EQ(rows(foodTable()), rows(table)) << c.label;
  }
}

// With {"a", "y"} the first pair renames a to itself, so the second pair finds that same column
// and the result is y, a. Two empty lists are accepted for a table without columns, since they
// equal its name list, whereas Food refuses them.
TEST_F(RelationalOperations, RenameOfSharedNames) {
  struct Case {
    const char* label;
    std::vector<std::string> newNames, names;
  };
  const Case cases[] = {
      {"two fresh names", {"x", "y"}, {"x", "y"}},
      {"first new name is the shared name", {"a", "y"}, {"y", "a"}},
  };
  for (const Case& c : cases) {
    Relation table("T", {column("a", "X", {}), column("a", "X", {})});
    engine.rename(table, {"a", "a"}, c.newNames);
    EXPECT_EQ(c.names, table.getAttributeNames()) << c.label;
  }
  Relation empty("E");
  CaptureOutput out;
  engine.rename(empty, {}, {});
  EXPECT_EQ("", out.text());
}

TEST_F(RelationalOperations, RenameOfStoredTableChangesTheCatalog) {
  engine.createTable(foodTable());
  // getTableFromName gives a reference into the catalog, so the rename reaches the stored table.
  engine.rename(engine.getTableFromName("Food"), {"Breakfast", "Lunch", "Dinner"}, {"a", "b", "c"});
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}),
            engine.getTableFromName("Food").getAttributeNames());
}

// A row of the second table is added only if the result does not already hold the same values in
// all columns; keys and types play no part. From repeats, Food gains Eggs once and
// Pancakes/Other/Steak, although Pancakes is already a key value, but not the Waffles row.
// Duplicates within the first table are kept.
TEST_F(RelationalOperations, UnionAddsRowsTheResultDoesNotHold) {
  Relation empty(
      "E", {column("Breakfast", "X", {}), column("Lunch", "X", {}), column("Dinner", "X", {})});
  Relation repeats("R", {column("Breakfast", "INTEGER", {"Eggs", "Eggs", "Pancakes", "Waffles"}),
                         column("Lunch", "INTEGER", {"Taco", "Taco", "Other", "Caesar Salad"}),
                         column("Dinner", "INTEGER", {"Rice", "Rice", "Steak", "Shrimp"})});
  Relation firstTwice("F", {column("Breakfast", "X", {"a", "a"}), column("Lunch", "X", {"b", "b"}),
                            column("Dinner", "X", {"c", "c"})});
  struct Case {
    const char* label;
    Relation first, second;
    const char* name;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"Food with MoarFood",
       food,
       moarFood,
       "Food",
       {"Pancakes/Turkey Sandwich/Steak", "Waffles/Caesar Salad/Shrimp", "Biscuits/Pizza/Ribs",
        "Bacon/Pasta Salad/Fajitas", "Eggs/Taco/Spaghetti"}},
      {"MoarFood with Food",
       moarFood,
       food,
       "MoarFood",
       {"Pancakes/Turkey Sandwich/Steak", "Bacon/Pasta Salad/Fajitas", "Eggs/Taco/Spaghetti",
        "Waffles/Caesar Salad/Shrimp", "Biscuits/Pizza/Ribs"}},
      {"with itself", food, food, "Food", rows(food)},
      {"with an empty table", food, empty, "Food", rows(food)},
      {"empty first table takes each distinct row once",
       empty,
       repeats,
       "E",
       {"Eggs/Taco/Rice", "Pancakes/Other/Steak", "Waffles/Caesar Salad/Shrimp"}},
      {"a row twice in second added once; a same-key row added; other types",
       food,
       repeats,
       "Food",
       {"Pancakes/Turkey Sandwich/Steak", "Waffles/Caesar Salad/Shrimp", "Biscuits/Pizza/Ribs",
        "Eggs/Taco/Rice", "Pancakes/Other/Steak"}},
      {"first-table duplicates stay", firstTwice, firstTwice, "F", {"a/b/c", "a/b/c"}},
  };
  for (const Case& c : cases) {
    CaptureOutput out;
    Relation result = engine.setUnion(c.first, c.second);
    EXPECT_EQ("", out.text()) << c.label;
    EXPECT_EQ(c.name, result.getTableName()) << c.label;
    EXPECT_EQ(c.rows, rows(result)) << c.label;
    EXPECT_EQ(c.first.getAttributeNames(), result.getAttributeNames()) << c.label;
  }
}

// Compatible means the same column names, in the same order and letter case; otherwise the first
// table comes back unchanged after the message. Two tables without columns meet this rule and are
// joined silently.
TEST_F(RelationalOperations, UnionOfIncompatibleTablesReturnsTheFirst) {
  struct Case {
    const char* label;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"other order", {"Lunch", "Breakfast", "Dinner"}},
      {"one column more", {"Breakfast", "Lunch", "Dinner", "Snack"}},
      {"other letter case", {"Breakfast", "lunch", "Dinner"}},
      {"no columns", {}},
  };
  for (const Case& c : cases) {
    std::vector<Attribute> columns;
    for (const std::string& name : c.names) columns.push_back(column(name, "X", {"v"}));
    CaptureOutput out;
    Relation result = engine.setUnion(food, Relation("Other", columns));
    EXPECT_EQ(kNotCompatible, out.text()) << c.label;
    EXPECT_EQ(kFood, describe(result)) << c.label;
  }
  CaptureOutput out;
  EXPECT_EQ("A()", describe(engine.setUnion(Relation("A"), Relation("B"))));
  EXPECT_EQ("", out.text());
}

// The whole rows are 1/x and 2/y against 9/z and 1/x. Only 9/z is new, and the surplus 3 and w are
// dropped, even though the 3 belongs to the first table.
TEST_F(RelationalOperations, UnionOfRaggedTablesReadsWholeRowsOnly) {
  Relation ragged("R", {column("a", "X", {"1", "2", "3"}), column("b", "X", {"x", "y"})});
  Relation other("O", {column("a", "X", {"9", "1"}), column("b", "X", {"z", "x", "w"})});
  EXPECT_EQ("R(a:X:0,b:X:0)|1,2,9|x,y,z", describe(engine.setUnion(ragged, other)));
}

// The first table's row changes slowest, so row i of Food with row j of MoarFood lands at 3 * i +
// j, nine rows in all. Names are not made unique, and both Breakfast columns stay keys.
TEST_F(RelationalOperations, ProductPairsEveryRowOfFirstWithEveryRowOfSecond) {
  CaptureOutput out;
  Relation result = engine.product("Both", food, moarFood);
  EXPECT_EQ("", out.text());
  EXPECT_EQ("Both", result.getTableName());
  EXPECT_EQ(6, result.getSize());
  EXPECT_EQ(
      (std::vector<std::string>{"Breakfast", "Lunch", "Dinner", "Breakfast", "Lunch", "Dinner"}),
      result.getAttributeNames());
  EXPECT_TRUE(result[0].isKey());
  EXPECT_TRUE(result[3].isKey());
  const std::vector<std::string> expected = {
      "Pancakes/Turkey Sandwich/Steak/Pancakes/Turkey Sandwich/Steak",
      "Pancakes/Turkey Sandwich/Steak/Bacon/Pasta Salad/Fajitas",
      "Pancakes/Turkey Sandwich/Steak/Eggs/Taco/Spaghetti",
      "Waffles/Caesar Salad/Shrimp/Pancakes/Turkey Sandwich/Steak",
      "Waffles/Caesar Salad/Shrimp/Bacon/Pasta Salad/Fajitas",
      "Waffles/Caesar Salad/Shrimp/Eggs/Taco/Spaghetti",
      "Biscuits/Pizza/Ribs/Pancakes/Turkey Sandwich/Steak",
      "Biscuits/Pizza/Ribs/Bacon/Pasta Salad/Fajitas",
      "Biscuits/Pizza/Ribs/Eggs/Taco/Spaghetti",
  };
  EXPECT_EQ(expected, rows(result));
  for (const Attribute& col : result.viewAttributes()) EXPECT_EQ(9, col.getSize());
}

// The row count is the product of both counts, and a table without columns counts as having no
// rows. Food times such a table therefore keeps its three columns but loses all rows.
TEST_F(RelationalOperations, ProductWithoutRowsOrColumns) {
  Relation rowless("N", {column("x", "VARCHAR", {}, false, 5)});
  EXPECT_EQ("P(x:VARCHAR:5,Breakfast:VARCHAR(20)*:0,Lunch:VARCHAR(20):0,Dinner:VARCHAR(20):0)||||",
            describe(engine.product("P", rowless, food)));
  EXPECT_EQ("P(Breakfast:VARCHAR(20)*:0,Lunch:VARCHAR(20):0,Dinner:VARCHAR(20):0)|||",
            describe(engine.product("P", food, Relation("E"))));
  EXPECT_EQ("P()", describe(engine.product("P", Relation("A"), Relation("B"))));
}

TEST_F(RelationalOperations, ProductOfRaggedTableUsesWholeRows) {
  Relation ragged("R", {column("a", "X", {"1", "2"}), column("b", "X", {"x"})});
  Relation one("O", {column("c", "X", {"p", "q"})});
  EXPECT_EQ("P(a:X:0,b:X:0,c:X:0)|1,1|x,x|p,q", describe(engine.product("P", ragged, one)));
}

// Every read-only operation through a const engine gives the table and prints the text that the
// non-const form does, the failures' messages among them.
TEST_F(RelationalOperations, ConstEngineGivesTheSameResults) {
  engine.createTable(food);
  engine.createTable(moarFood);
  // The generic parameter lets one body compile for both the const and the plain engine, so the
  // two runs cannot drift apart. Rename fits a const engine because it alters only the local copy.
  const auto runAll = [this](auto& e) {
    CaptureOutput out;
    std::string text = describe(e.selection("Lunch", "Pizza", food));
    text += describe(e.selection("Nothing", "x", food));
    text += describe(e.projection({"Dinner", "Breakfast"}, food));
    text += describe(e.setUnion(food, moarFood));
    text += describe(e.setUnion(food, Relation("E")));
    text += describe(e.product("P", food, moarFood));
    Relation renamed = food;
    e.rename(renamed, {"Breakfast", "Lunch", "Dinner"}, {"a", "b", "c"});
    // Refused, as one name is not the table's whole list; this puts a rename failure into the
    // compared text.
    e.rename(renamed, {"a"}, {"x"});
    text += describe(renamed);
    text += describe(e.getTableFromName("MoarFood"));
    text += std::to_string(e.findTable("Food")->getRowCount());
    for (const std::string& name : e.getTableNames()) text += name;
    text += std::to_string(e.getTableFromName("Food").getAttributeByName("Lunch")->getSize());
    text += std::to_string(e.getTableFromName("Food").getAttributeByName("None") == nullptr);
    e.getTableFromName("Food").display();
    return text + "|" + out.text();
  };
  static_assert(
      std::is_same_v<decltype(std::as_const(engine).getTableFromName("Food")), const Relation&>);
  const std::string viaConst = runAll(std::as_const(engine));
  EXPECT_EQ(runAll(engine), viaConst);
  // Equal texts would prove little if the failures had not occurred, so their messages and the
  // renamed columns are looked for as well.
  EXPECT_NE(std::string::npos, viaConst.find(kNotCompatible));
  EXPECT_NE(std::string::npos, viaConst.find(kNoAttribute));
  EXPECT_NE(std::string::npos, viaConst.find("a:VARCHAR(20)*:0,b:"));
}

// The forms on tables the caller keeps give what the by-value forms give, messages included,
// and leave their inputs as they were.
TEST_F(RelationalOperations, FormsWithoutCopiesGiveTheSameTables) {
  const auto byValue = [this] {
    CaptureOutput out;
    std::string text = describe(engine.selection("Lunch", "Pizza", food));
    text += describe(engine.selection("Nothing", "x", food));
    text += describe(engine.projection({"Dinner", "Breakfast", "Dinner", "None"}, food));
    text += describe(engine.setUnion(food, moarFood));
    text += describe(engine.setUnion(food, Relation("E")));
    text += describe(engine.product("P", food, moarFood));
    return text + "|" + out.text();
  };
  const auto byReference = [this] {
    CaptureOutput out;
    std::string text = describe(engine.selectionOf(food, "Lunch", "Pizza"));
    text += describe(engine.selectionOf(food, "Nothing", "x"));
    text += describe(engine.projectionOf(food, {"Dinner", "Breakfast", "Dinner", "None"}));
    text += describe(engine.unionOf(food, moarFood));
    text += describe(engine.unionOf(food, Relation("E")));
    text += describe(engine.productOf("P", food, moarFood));
    return text + "|" + out.text();
  };
  const std::string expected = byValue();
  EXPECT_EQ(expected, byReference());
  EXPECT_NE(std::string::npos, expected.find(kNotCompatible));
  EXPECT_EQ(kFood, describe(food));
}

// A set interrupt flag stops each long operation with ErrorKind::interrupted, the inputs as they
// were; cleared, the same calls run.
TEST_F(RelationalOperations, AnInterruptFlagStopsTheOperations) {
  std::atomic<bool> stop{true};
  engine.setInterruptFlag(&stop);
  const std::function<void()> calls[] = {
      [this] { engine.selectionOf(food, "Lunch", "Pizza"); },
      [this] { engine.unionOf(food, moarFood); },
      [this] { engine.productOf("P", food, moarFood); },
      [this] { engine.setUnion(food, moarFood); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "not interrupted";
    } catch (const dbms::Error& error) {
      EXPECT_EQ(ErrorKind::interrupted, error.kind());
    }
  }
  EXPECT_EQ(kFood, describe(food));
  stop = false;
  for (const auto& call : calls) EXPECT_NO_THROW(call());
  EXPECT_EQ(9, engine.productOf("P", food, moarFood).getRowCount());
}

// DBMS_THREADS read strictly: a whole number from 1 up, capped at the usable cores; anything else
// means every usable core and is named among the ignored settings. threads() tells the limit.
TEST(ThreadSettings, OnlyAWholeNumberFromOneUpIsTaken) {
  const unsigned cores = platform::usableCores();
  const char* const ignored[] = {"abc", "-1", "4x", "99999999999999999999", "0", "", " 2", "+2"};
  for (const char* text : ignored) {
    ASSERT_EQ(0, setenv("DBMS_THREADS", text, 1));
    DBEngine engine;
    EXPECT_EQ(cores, engine.threads()) << text;
    const std::vector<std::string> named = platform::ignoredThreadSettings();
    EXPECT_EQ(std::vector<std::string>{std::string("DBMS_THREADS=") + text}, named) << text;
  }
  ASSERT_EQ(0, setenv("DBMS_THREADS", "2", 1));
  DBEngine engine;
  EXPECT_EQ(std::min(2u, cores), engine.threads());
  EXPECT_TRUE(platform::ignoredThreadSettings().empty());
  engine.setThreads(1);
  EXPECT_EQ(1u, engine.threads());
  engine.setThreads(100000);
  EXPECT_EQ(cores, engine.threads());
  ASSERT_EQ(0, unsetenv("DBMS_THREADS"));
}

// Selection, union and product with their work split among 1, 2 and many threads, a thread for
// every few rows: the same tables, row for row. Values drawn from a few, so that rows repeat
// within and across the tables, and the union both adds and leaves out rows.
TEST(RelationalOperationsOnThreads, GiveTheSameTablesWhateverTheThreads) {
  // The fixed seed gives the same tables on every run. The generator is shared by reference, so
  // the order in which the tables are built decides their contents.
  std::mt19937 random(29);
  auto table = [&random](const char* name, int rows) {
    std::vector<Attribute> columns = {Attribute("a", "VARCHAR", false, 20),
                                      Attribute("b", "VARCHAR", false, 20)};
    // At most 400 * 6 = 2400 different rows can arise, as b is empty or one of five texts. With
    // 3001 and 2500 rows, both large tables must contain repeats.
    for (int i = 0; i < rows; ++i) {
      columns[0].addValue(std::to_string(random() % 400));
      columns[1].addValue(random() % 3 == 0 ? "" : "value " + std::to_string(random() % 5));
    }
    return Relation(name, std::move(columns));
  };
  const Relation first = table("First", 3001);
  const Relation second = table("Second", 2500);
  const Relation small = table("Small", 37);
  auto outcomes = [&](unsigned threads) {
    DBEngine engine;
    engine.setThreads(threads);
    return std::vector<std::vector<std::string>>{
        rows(engine.selection("a", "7", first)), rows(engine.setUnion(first, second)),
        rows(engine.setUnion(small, first)), rows(engine.product("P", small, second))};
  };
  platform::setSmallestSplit(16);
  const std::vector<std::vector<std::string>> alone = outcomes(1);
  ASSERT_LT(alone[1].size(), 3001u + 2500u);  // the union leaves rows out
  ASSERT_GT(alone[1].size(), 3001u);          // and adds some
  // 64 threads are more than the 37 rows of the small table, which covers having fewer rows than
  // threads.
  for (unsigned threads : {2u, platform::usableCores(), 64u}) {
    EXPECT_EQ(alone, outcomes(threads)) << threads << " threads";
  }
  // The setting lies outside the engines, so 16 would otherwise stay in force for later tests in
  // this process.
  platform::setSmallestSplit(0);
}

}  // namespace
