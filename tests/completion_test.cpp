// Tab completion: what completionsAt offers for the text before the cursor, over a catalog of
// the sample tables and one table of an INTEGER and a text column.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Words = std::vector<std::string>;

// Where any word may stand: every word of the language and every table name, in byte order.
const Words kAnyWord = {"CLOSE",   "CREATE",  "DELETE",   "EXIT",    "FROM",     "Food",
                        "INSERT",  "INTEGER", "INTO",     "KEY",     "MoarFood", "OPEN",
                        "PRIMARY", "Pets",    "RELATION", "SAVE",    "SET",      "SHOW",
                        "TABLE",   "UPDATE",  "VALUES",   "VARCHAR", "WHERE"};
const Words kTables = {"Food", "MoarFood", "Pets"};
const Words kFoodColumns = {"Breakfast", "Dinner", "Lunch"};

struct Case {
  const char* label;
  const char* before;  // the line up to the cursor
  Words expected;
};

Words plus(Words words, const Words& more) {
  words.insert(words.end(), more.begin(), more.end());
  std::sort(words.begin(), words.end());
  return words;
}

const Case kCases[] = {
    // The first word, and table names where a statement names a table.
    {"an empty line: the statement keywords",
     "",
     {"CLOSE", "CREATE", "DELETE", "EXIT", "INSERT", "OPEN", "SAVE", "SHOW", "UPDATE"}},
    {"a first word begun", "S", {"SAVE", "SHOW"}},
    {"a first word in other letter case is no keyword's beginning", "s", {}},
    {"after SHOW", "SHOW ", kTables},
    {"after SAVE, a table name begun", "SAVE M", {"MoarFood"}},
    {"after OPEN, whitespace a tab", "OPEN\t", kTables},
    {"after CLOSE, a name no table begins with", "CLOSE Z", {}},
    {"after SHOW's name: the end", "SHOW Food ", {";"}},
    {"after the final semicolon nothing", "SHOW Food ; ", {}},
    {"a line that is no statement", "SHOW Food junk ", kAnyWord},
    {"a first word that is no keyword", "show ", kAnyWord},
    {"EXIT", "EXIT ", {";"}},

    // INSERT.
    {"after INSERT", "INSERT ", {"INTO"}},
    {"after INSERT INTO", "INSERT INTO ", kTables},
    {"after INSERT INTO name", "INSERT INTO Food ", {"VALUES"}},
    {"after VALUES", "INSERT INTO Food V", {"VALUES"}},
    {"after VALUES FROM", "INSERT INTO Food VALUES FROM ", {"(", "RELATION"}},
    {"after VALUES FROM, RELATION begun", "INSERT INTO Food VALUES FROM RELA", {"RELATION"}},
    {"after RELATION", "INSERT INTO Food VALUES FROM RELATION ", {";"}},
    {"where a value stands", "INSERT INTO Pets VALUES FROM ( ", kAnyWord},
    {"after the last value", "INSERT INTO Pets VALUES FROM ( \"Rex\" , 3 ", {")"}},
    {"after the last value and its comma", "INSERT INTO Pets VALUES FROM ( \"Rex\" 3 , ", {")"}},
    {"after the value list", "INSERT INTO Pets VALUES FROM ( \"Rex\" 3 ) ", {";"}},
    {"an unknown table's values", "INSERT INTO Cats VALUES FROM ( 1 ", kAnyWord},
    {"a line that strays from INSERT", "INSERT INTO Food VALUE ", kAnyWord},

    // CREATE.
    {"after CREATE", "CREATE ", {"TABLE"}},
    {"a new table's name", "CREATE TABLE ", kAnyWord},
    {"after the new name", "CREATE TABLE T ", {"("}},
    {"a new column's name", "CREATE TABLE T ( ", kAnyWord},
    {"after a column name", "CREATE TABLE T ( id ", {"INTEGER", "VARCHAR"}},
    {"after a column name, a type begun", "CREATE TABLE T ( id I", {"INTEGER"}},
    {"after a column name that follows a comma",
     "CREATE TABLE T ( id INTEGER , name ",
     {"INTEGER", "VARCHAR"}},
    {"after a type", "CREATE TABLE T ( id INTEGER ", kAnyWord},
    {"after the column list", "CREATE TABLE T ( id INTEGER ) ", {";", "PRIMARY"}},
    {"after PRIMARY", "CREATE TABLE T ( id INTEGER ) PRIMARY ", {"KEY"}},
    {"after KEY", "CREATE TABLE T ( id INTEGER ) PRIMARY KEY ", {"("}},
    {"in the key list: the columns declared",
     "CREATE TABLE T ( id INTEGER name VARCHAR(9) ) "
     "PRIMARY KEY ( ",
     {")", "id", "name"}},
    {"after the key list", "CREATE TABLE T ( id INTEGER ) PRIMARY KEY ( id ) ", {";"}},

    // UPDATE.
    {"after UPDATE", "UPDATE ", kTables},
    {"after UPDATE name, S begun: SET alone", "UPDATE Food S", {"SET"}},
    {"after SET", "UPDATE Food SET ", {"("}},
    {"the first column of SET's list", "UPDATE Food SET ( ", kFoodColumns},
    {"a column begun", "UPDATE Food SET ( L", {"Lunch"}},
    {"after a column", "UPDATE Food SET ( Lunch ", {"="}},
    {"where a value stands", "UPDATE Food SET ( Lunch = ", kAnyWord},
    {"after an assignment", "UPDATE Food SET ( Lunch = \"Soup\" , ", plus(kFoodColumns, {")"})},
    {"after SET's list", "UPDATE Food SET ( Lunch = \"Soup\" ) ", {";", "WHERE"}},
    {"the first column of WHERE's list", "UPDATE Food SET ( Lunch = \"Soup\" ) WHERE ( ",
     kFoodColumns},
    {"after a comparison's column", "UPDATE Food SET ( Lunch = \"Soup\" ) WHERE ( Lunch ", {"="}},
    {"after WHERE's list", "UPDATE Food SET ( Lunch = 1 ) WHERE ( Lunch = 2 ) ", {";"}},
    {"an unknown table's columns", "UPDATE Cats SET ( ", kAnyWord},

    // DELETE.
    {"after DELETE", "DELETE ", {"FROM"}},
    {"after DELETE FROM", "DELETE FROM ", kTables},
    {"after DELETE FROM name", "DELETE FROM Pets ", {";", "WHERE"}},
    {"after WHERE", "DELETE FROM Pets WHERE ", {"("}},
    {"WHERE's list of another table", "DELETE FROM Pets WHERE ( ", {"age", "name"}},
    {"where a compared value stands", "DELETE FROM Pets WHERE ( age = ", kAnyWord},
    {"after a comparison", "DELETE FROM Food WHERE ( Dinner = \"Ribs\" ",
     plus(kFoodColumns, {")"})},
};

TEST(Completion, OffersWhatTheGrammarAllowsAtTheCursor) {
  DBEngine engine;
  engine.createTable(foodTable());
  engine.createTable(moarFoodTable());
  engine.createTable(
      "Pets", {Attribute("name", "VARCHAR", false, 10), Attribute("age", "INTEGER", false, 0)});
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, completionsAt(c.before, engine)) << c.label << ": \"" << c.before << "\"";
  }
}

TEST(Completion, FollowsTheCatalogAsItIs) {
  DBEngine engine;
  EXPECT_EQ(Words(), completionsAt("SHOW ", engine));
  engine.createTable("Pets", {Attribute("name", "VARCHAR", false, 10)});
  engine.createTable("Pets", {Attribute("other", "VARCHAR", false, 10)});
  EXPECT_EQ(Words{"Pets"}, completionsAt("SHOW ", engine)) << "a name two tables share, once";
  EXPECT_EQ(Words{"name"}, completionsAt("UPDATE Pets SET ( ", engine))
      << "the columns of the first table of the name, as a lookup finds it";
}

}  // namespace
