// Tab completion: the words offered for the text of a line up to the cursor.
#include "shell/Completion.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "statements/StatementKeywords.h"
#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified
using dbms::shell::completionsAt;

using dbms::detail::statementKeywords;

namespace {

using Words = std::vector<std::string>;

const Words kTables = {"Food", "Pets"};
const Words kFoodColumns = {"Breakfast", "Dinner", "Lunch"};
// Where no statement reads the line: every keyword and word of the language and every table name.
const Words kNothing = {};
const Words kEverything = {"CLOSE",  "CREATE",   "DELETE",  "EXIT", "FROM", "Food",
                           "INSERT", "INTEGER",  "INTO",    "KEY",  "OPEN", "PRIMARY",
                           "Pets",   "RELATION", "SAVE",    "SET",  "SHOW", "TABLE",
                           "UPDATE", "VALUES",   "VARCHAR", "WHERE"};

struct Case {
  const char* label;
  const char* before;  // the line up to the cursor
  Words expected;
};

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.createTable(foodTable());
    engine.createTable("Pets",
                       {column("id", "INTEGER", {"1"}), column("name", "VARCHAR", {"Rex"})});
  }

  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(c.expected, completionsAt(c.before, engine)) << c.label;
  }

  DBEngine engine;
};

TEST_F(Completion, FirstWordIsAStatementKeyword) {
  check({
      {"an empty line",
       "",
       {"CLOSE", "CREATE", "DELETE", "EXIT", "INSERT", "OPEN", "SAVE", "SHOW", "UPDATE"}},
      {"a started keyword", "S", {"SAVE", "SHOW"}},
      {"blanks ahead of it", "  \tCR", {"CREATE"}},
      {"the first word in lower case completes to the keyword", "sh", {"SHOW"}},
      {"in mixed case", "cR", {"CREATE"}},
      {"a lower-case start shared by two keywords", "s", {"SAVE", "SHOW"}},
      {"a first word that starts no keyword", "shx", {}},
  });
}

TEST_F(Completion, TableNamesWhereTheStatementNamesATable) {
  check({
      {"SHOW", "SHOW ", kTables},
      {"SAVE, a started name", "SAVE P", {"Pets"}},
      {"OPEN", "OPEN F", {"Food"}},
      {"CLOSE", "CLOSE ", kTables},
      {"INSERT INTO", "INSERT INTO ", kTables},
      {"DELETE FROM", "DELETE FROM ", kTables},
      {"UPDATE", "UPDATE ", kTables},
      {"names are matched in their letter case", "SHOW f", {}},
      {"after the name, the end", "SHOW Food ", {";"}},
      {"EXIT wants only the end", "EXIT ", {";"}},
  });
}

TEST_F(Completion, InsertFollowsItsGrammar) {
  check({
      {"INTO", "INSERT ", {"INTO"}},
      {"VALUES", "INSERT INTO Food ", {"VALUES"}},
      {"FROM", "INSERT INTO Food VALUES ", {"FROM"}},
      {"a list or RELATION", "INSERT INTO Food VALUES FROM ", {"(", "RELATION"}},
      {"not every word of the language after VALUES FROM",
       "INSERT INTO Food VALUES FROM RELA",
       {"RELATION"}},
      {"a value", "INSERT INTO Pets VALUES FROM ( 1 , ", kNothing},
      {"the first value", "INSERT INTO Pets VALUES FROM ( ", kNothing},
      {"a started value", "INSERT INTO Pets VALUES FROM ( P", kNothing},
      {"a later word matches in its own letter case only", "INSERT in", kNothing},
      {"the list closes after the last column's value",
       "INSERT INTO Pets VALUES FROM ( 1 , \"Rex\" ",
       {")"}},
      {"separators are optional", "INSERT INTO Pets VALUES FROM ( 1 \"Rex\" ", {")"}},
      {"the end after the list", "INSERT INTO Pets VALUES FROM ( 1 , \"Rex\" ) ", {";"}},
      {"the end after RELATION", "INSERT INTO Pets VALUES FROM RELATION ", {";"}},
      {"a table not in the catalog has no known columns", "INSERT INTO Cats VALUES FROM ( ",
       kEverything},
  });
}

TEST_F(Completion, CreateFollowsItsGrammar) {
  const std::string columns = "CREATE TABLE T ( id INTEGER , name VARCHAR(8) ) ";
  check({
      {"TABLE", "CREATE ", {"TABLE"}},
      {"a new table's name", "CREATE TABLE ", kNothing},
      {"a started new table's name", "CREATE TABLE F", kNothing},
      {"the column list opens", "CREATE TABLE T ", {"("}},
      {"a new column's name", "CREATE TABLE T ( ", kNothing},
      {"a type after a column name", "CREATE TABLE T ( id ", {"INTEGER", "VARCHAR("}},
      {"VARCHAR comes with the ( of its width", "CREATE TABLE T ( id V", {"VARCHAR("}},
      {"after a type, a separator or the end of the list",
       "CREATE TABLE T ( id INTEGER ",
       {")", ","}},
      {"a new column's name after a separator", "CREATE TABLE T ( id INTEGER , ", kNothing},
      {"after the list, a key clause or the end", columns.c_str(), {";", "PRIMARY"}},
      {"KEY", (columns + "PRIMARY ").c_str(), {"KEY"}},
      {"the key list opens", (columns + "PRIMARY KEY ").c_str(), {"("}},
      {"a key is a column declared before", (columns + "PRIMARY KEY ( ").c_str(), {"id", "name"}},
      {"after a key", (columns + "PRIMARY KEY ( id ").c_str(), {")", ",", "id", "name"}},
      {"the end after the key list", (columns + "PRIMARY KEY ( id ) ").c_str(), {";"}},
  });
}

TEST_F(Completion, UpdateAndDeleteOfferTheNamedTablesColumns) {
  check({
      {"only SET follows the table name", "UPDATE Food S", {"SET"}},
      {"the list opens", "UPDATE Food SET ", {"("}},
      {"a column", "UPDATE Food SET ( ", kFoodColumns},
      {"a started column", "UPDATE Food SET ( L", {"Lunch"}},
      {"the assignment", "UPDATE Food SET ( Lunch ", {"="}},
      {"a value", "UPDATE Food SET ( Lunch = ", kNothing},
      {"after a value",
       "UPDATE Food SET ( Lunch = Soup ",
       {")", ",", "Breakfast", "Dinner", "Lunch"}},
      {"a column after a separator", "UPDATE Food SET ( Lunch = Soup , ", kFoodColumns},
      {"after the list, WHERE or the end", "UPDATE Food SET ( Lunch = Soup ) ", {";", "WHERE"}},
      {"a column in UPDATE's WHERE list",
       "UPDATE Food SET ( Lunch = Soup ) WHERE ( ",
       {")", "Breakfast", "Dinner", "Lunch"}},
      {"the end after the WHERE list",
       "UPDATE Food SET ( Lunch = Soup ) WHERE ( Dinner = Ribs ) ",
       {";"}},
      {"a table not in the catalog", "UPDATE Cats SET ( ", kEverything},
      {"FROM", "DELETE ", {"FROM"}},
      {"after DELETE's table, WHERE or the end", "DELETE FROM Food ", {";", "WHERE"}},
      {"the WHERE list opens", "DELETE FROM Food WHERE ", {"("}},
      {"a column in DELETE's WHERE list", "DELETE FROM Pets WHERE ( ", {")", "id", "name"}},
      {"an operator is any token", "DELETE FROM Pets WHERE ( id ", kNothing},
      {"a right operand is any token", "DELETE FROM Pets WHERE ( id = ", kNothing},
      {"a started right operand", "DELETE FROM Pets WHERE ( id = P", kNothing},
      {"an operator in UPDATE's WHERE list", "UPDATE Food SET ( Lunch = Soup ) WHERE ( Dinner ",
       kNothing},
      {"the next comparison's column", "DELETE FROM Pets WHERE ( id = 1 ", {")", "id", "name"}},
  });
}

TEST_F(Completion, EverythingWhereNoStatementReadsTheLine) {
  check({
      {"no keyword first", "Hello ", kEverything},
      {"a word and a table name share the start", "Hello P", {"PRIMARY", "Pets"}},
      {"a token that does not fit the grammar", "INSERT FROM ", kEverything},
      {"past the end of a statement", "SHOW Food ; ", kEverything},
      {"no file names, nothing when nothing matches", "SHOW zeb", {}},
  });
}

// The completion's readings are keyed by keyword apart from the dispatcher's table: each keyword
// the dispatcher knows has one, and none is for a word the dispatcher does not know.
TEST(CompletionGrammars, EveryStatementKeywordHasAReadingAndNoOtherWordHasOne) {
  const std::vector<std::string_view> keywords = statementKeywords();
  ASSERT_FALSE(keywords.empty());
  for (std::string_view keyword : keywords) {
    EXPECT_NE(nullptr, completion::grammarOf(keyword)) << keyword;
  }
  const std::set<std::string_view> known(keywords.begin(), keywords.end());
  std::set<std::string_view> read;
  for (const completion::StatementGrammar& grammar : completion::statementGrammars()) {
    EXPECT_EQ(1u, known.count(grammar.keyword)) << grammar.keyword << " is no statement keyword";
    EXPECT_TRUE(read.insert(grammar.keyword).second) << grammar.keyword << " is read twice";
  }
  EXPECT_EQ(nullptr, completion::grammarOf("TABLE"));
}

}  // namespace
