// Tab completion: the words offered for the text of a line up to the cursor.
#include "shell/Completion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dbms/Error.h"
#include "dbms/Parserv4.h"
#include "statements/StatementKeywords.h"
#include "statements/Tokenizer.h"
#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified
using dbms::detail::statementKeywords;
using dbms::shell::completionsAt;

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

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool holds(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The grammar is written twice, in the handlers and in completion's readings: on every line of
// the transcripts, run in order as the shell runs them, the two read alike. At each token the
// completion of the tokens before it offers that token or a word of the person's own (a value, a
// name) up to the first token the reading refuses; a line the reading takes whole prints no
// syntax error; a line it refuses is one the handlers refused too (a syntax error, the missing
// ";", "Not yet implemented", a failed statement), or one they let pass without doing what it
// says, which the shell then explains (the lenient forms listed below).
class TranscriptGrammar : public InScratchFolder {};

TEST_F(TranscriptGrammar, CompletionAndHandlersReadEveryLineAlike) {
  size_t read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DBMS_TRANSCRIPTS)) {
    const std::string name = entry.path().filename().string();
    DBEngine engine;
    engine.setFailureMode(dbms::FailureMode::throwInsteadOfExit);
    engine.createTable(foodTable());
    engine.createTable(moarFoodTable());
    std::istringstream input(fileText(entry.path() / "input"));
    bool stopped = false;
    for (std::string line; !stopped && std::getline(input, line);) {
      const std::string where = name + ": " + line;
      std::vector<std::string_view> tokens;
      dbms::detail::appendTokens(line.data(), line.data() + line.size(), tokens);
      for (size_t at = 0; at < tokens.size(); ++at) {
        const std::vector<std::string_view> typed(tokens.begin(), tokens.begin() + at + 1);
        if (completion::readTokens(typed, engine).refused == at) break;
        const size_t start = static_cast<size_t>(tokens[at].data() - line.data());
        const completion::Next next = completion::nextAt(line.substr(0, start), engine);
        const std::vector<std::string> offered = completionsAt(line.substr(0, start), engine);
        const bool listed = std::find(offered.begin(), offered.end(), tokens[at]) != offered.end();
        // Where a table or a column is named, a name the catalog lacks is the statement's to
        // refuse (a failed lookup) or to let pass (UPDATE and DELETE check no names).
        const bool named = next.tables || !next.names.empty();
        EXPECT_TRUE(listed || named || next.free || next.anything)
            << where << ": token " << at << " \"" << tokens[at] << "\" is not offered";
      }
      const completion::Next verdict = completion::readTokens(tokens, engine);
      std::string printed;
      bool failed = false;
      {
        CaptureOutput output;
        try {
          parse(line, engine);
        } catch (const dbms::Error& failure) {
          failed = true;
          stopped = true;  // a script ends at a failed statement, and at EXIT
        }
        printed = output.text();
      }
      ++read;
      const bool refusedByHandler = holds(printed, "Syntax error") || holds(printed, "ERROR!") ||
                                    holds(printed, "Not yet implemented") || failed ||
                                    !holds(printed, "Command: ");
      // The handlers' lenient forms: tokens after a whole statement, which they leave unread; a
      // part whose opening word is missing after SET, PRIMARY or KEY, which they skip; the final
      // ";" taken for a name.
      auto lenient = [&tokens](const completion::Next& refusal) {
        const size_t at = refusal.refused;
        const std::string_view before = at > 0 ? tokens[at - 1] : std::string_view();
        return std::find(refusal.words.begin(), refusal.words.end(), ";") != refusal.words.end() ||
               before == "SET" || before == "PRIMARY" || before == "KEY" ||
               (at + 1 == tokens.size() && (refusal.tables || refusal.free));
      };
      if (verdict.complete) {
        EXPECT_FALSE(holds(printed, "Syntax error") || holds(printed, "ERROR!"))
            << where << ": read whole by completion, refused by the handler:\n"
            << printed;
      } else if (verdict.refused != completion::Next::kNone) {
        EXPECT_TRUE(refusedByHandler || lenient(verdict))
            << where << ": refused by completion at token " << verdict.refused
            << ", taken by the handler:\n"
            << printed;
      } else if (!verdict.anything) {
        EXPECT_TRUE(holds(printed, "ERROR! missing semicolon")) << where << ":\n" << printed;
      }
    }
  }
  EXPECT_GT(read, 100u) << "the transcripts were found and read";
}

}  // namespace
