// The engine's failure modes: what a program sees of a failure, printed or thrown, and that a
// thrown failure changes nothing and prints nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

using dbms::ErrorKind;
using dbms::FailureMode;

const char kUnionRefused[] =
    "Failure to union: the relations are not union-compatible.\nreturning the first relation.\n";
const char kSizesDoNotMatch[] = "Failure to insert: the sizes do not match.";
const char kNoSuchTable[] = "No Relation with this name.\n";

std::string describeCatalog(const DBEngine& engine) {
  std::string text;
  for (const Relation& table : engine.getRelations()) text += describe(table) + "\n";
  return text;
}

class FailureModes : public InScratchFolder {
 protected:
  void SetUp() override {
    InScratchFolder::SetUp();
    engine.createTable("Pets",
                       {column("id", "INTEGER", {"1"}), column("name", "VARCHAR", {"Rex"})});
    engine.createTable("Toys", {column("toy", "VARCHAR", {"ball"})});
  }

  // A program's three mistakes: a union of tables of other columns, a row of the wrong size and a
  // name that no table has, in that order; the failures that reach it as exceptions are kept.
  std::vector<dbms::Error> runProgram() {
    std::vector<dbms::Error> caught;
    const std::function<void()> steps[] = {
        [this] {
          const Relation result =
              engine.setUnion(engine.getTableFromName("Pets"), engine.getTableFromName("Toys"));
          EXPECT_EQ(describe(engine.getTableFromName("Pets")), describe(result));
        },
        [this] { engine.insertValues("Pets", {"2"}); },
        [this] { engine.getTableFromName("Cats"); },
    };
    for (const std::function<void()>& step : steps) {
      try {
        step();
      } catch (const dbms::Error& failure) {
        caught.push_back(failure);
      }
    }
    return caught;
  }

  DBEngine engine;
};

TEST_F(FailureModes, ThrowAlwaysGivesEachFailureToTheProgramAndChangesNothing) {
  engine.setFailureMode(FailureMode::throwAlways);
  const std::string before = describeCatalog(engine);
  CaptureOutput out;
  const std::vector<dbms::Error> caught = runProgram();
  EXPECT_EQ("", out.text());
  EXPECT_EQ(before, describeCatalog(engine));
  ASSERT_EQ(3u, caught.size());
  EXPECT_EQ(ErrorKind::notUnionCompatible, caught[0].kind());
  EXPECT_STREQ(kUnionRefused, caught[0].what());
  EXPECT_EQ("Pets", caught[0].details().table);
  EXPECT_EQ(ErrorKind::sizesDoNotMatch, caught[1].kind());
  EXPECT_STREQ(kSizesDoNotMatch, caught[1].what());
  EXPECT_EQ("Pets", caught[1].details().table);
  EXPECT_EQ(1u, caught[1].details().given);
  EXPECT_EQ(2u, caught[1].details().taken);
  EXPECT_EQ(ErrorKind::noSuchTable, caught[2].kind());
  EXPECT_STREQ(kNoSuchTable, caught[2].what());
  EXPECT_EQ("Cats", caught[2].details().table);
}

TEST_F(FailureModes, ThrowInsteadOfExitThrowsOnlyWhereTheDefaultEndsTheProcess) {
  engine.setFailureMode(FailureMode::throwInsteadOfExit);
  CaptureOutput out;
  const std::vector<dbms::Error> caught = runProgram();
  EXPECT_EQ(std::string(kUnionRefused) + kSizesDoNotMatch, out.text());
  ASSERT_EQ(1u, caught.size());
  EXPECT_EQ(ErrorKind::noSuchTable, caught[0].kind());
  EXPECT_STREQ(kNoSuchTable, caught[0].what());
}

using FailureModesDeathTest = FailureModes;

// The default: each message printed where it always was, and the unknown name ends the process
// with status 1 (its standard output sent to standard error here, where the test can see it).
TEST_F(FailureModesDeathTest, TheDefaultPrintsAndEndsTheProcess) {
  EXPECT_EQ(FailureMode::printAndExit, engine.getFailureMode());
  EXPECT_EXIT(
      {
        std::cout.rdbuf(std::cerr.rdbuf());
        runProgram();
      },
      ::testing::ExitedWithCode(1),
      "^Failure to union: the relations are not union-compatible\\.\nreturning the first "
      "relation\\.\nFailure to insert: the sizes do not match\\.No Relation with this name\\.\n$");
}

// The engine's other failures under throwAlways: the kind, the message the default prints, and
// nothing changed, neither the catalog nor the table given.
TEST_F(FailureModes, EveryOtherFailureOfTheEngineThrows) {
  engine.createTable("Pets", {column("id", "INTEGER", {"9"})});  // a second table of the name
  engine.setFailureMode(FailureMode::throwAlways);
  Relation pets = engine.getTableFromName("Pets");
  const std::string before = describeCatalog(engine) + describe(pets);
  ASSERT_EQ(0, mkdir("savefile.txt", 0777));  // the log cannot replace a folder
  struct Case {
    const char* label;
    std::function<void()> step;
    ErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"a row one table of the name refuses",
       [&] {
         engine.insertValues("Pets", {"2", "Tom"});
       },
       ErrorKind::sizesDoNotMatch, kSizesDoNotMatch},
      {"a selection on an unknown column", [&] { engine.selection("age", "1", pets); },
       ErrorKind::noSuchColumn, "Failure to return: the requested attribute does not exist."},
      {"a rename with fewer new names",
       [&] {
         engine.rename(pets, {"id", "name"}, {"a"});
       },
       ErrorKind::renameCountMismatch, "FAILURE TO RENAME: number of attributes do not match.\n"},
      {"a rename of names the table lacks",
       [&] {
         engine.rename(pets, {"name", "id"}, {"a", "b"});
       },
       ErrorKind::renameUnknownNames,
       "FAILURE TO RENAME: the attributes to be renamed do not exist in the relation.\n"},
      {"a log that cannot be written", [&] { engine.save(); }, ErrorKind::fileNotWritten,
       "Failure to save: the file could not be written.\n"},
      {"a row for a name no table has", [&] { engine.insertValues("Cats", {"1"}); },
       ErrorKind::noSuchTable, kNoSuchTable},
      {"a projection on an unknown column",
       [&] {
         engine.projection({"id", "age"}, pets);
       },
       ErrorKind::noSuchColumn, "Failure to return: the requested attribute does not exist."},
      {"the same without a copy", [&] { engine.projectionOf(pets, {"age"}); },
       ErrorKind::noSuchColumn, "Failure to return: the requested attribute does not exist."},
      {"a selection without a copy", [&] { engine.selectionOf(pets, "age", "1"); },
       ErrorKind::noSuchColumn, "Failure to return: the requested attribute does not exist."},
      // The tables the engine holds and hands out carry its mode: their own refusals throw too.
      {"a stored table's row of the wrong size",
       [&] { engine.getTableFromName("Pets").insertTuple({"3"}); }, ErrorKind::sizesDoNotMatch,
       kSizesDoNotMatch},
      {"a stored table's unknown column",
       [&] { engine.getTableFromName("Pets").getAttributeByName("age"); }, ErrorKind::noSuchColumn,
       "Failure to return: the requested attribute does not exist."},
      {"a stored table's row out of range", [&] { engine.getTableFromName("Pets").removeTuple(5); },
       ErrorKind::indexOutOfBounds, "Failure to delete: the requested index is out of bounds."},
      {"a stored table given a table of other columns",
       [&] {
         engine.getTableFromName("Pets").insertFromRelation(
             Relation("Other", {column("id", "INTEGER", {}), column("age", "INTEGER", {})}));
       },
       ErrorKind::attributesDoNotMatch, "Failure to insert: the attributes do not match."},
      {"the equality filter on a copy of a stored table",
       [&] { equality("age", "1", engine.getTableFromName("Pets")); }, ErrorKind::noSuchColumn,
       "Failure to return: the requested attribute does not exist."},
      {"a union's result keeps the mode",
       [&] { engine.unionOf(pets, pets).getAttributeByName("age"); }, ErrorKind::noSuchColumn,
       "Failure to return: the requested attribute does not exist."},
  };
  for (const Case& c : cases) {
    CaptureOutput out;
    try {
      c.step();
      ADD_FAILURE() << c.label << ": no exception";
    } catch (const dbms::Error& failure) {
      EXPECT_EQ(c.kind, failure.kind()) << c.label;
      EXPECT_EQ(c.message, failure.what()) << c.label;
    }
    EXPECT_EQ("", out.text()) << c.label;
    EXPECT_EQ(before, describeCatalog(engine) + describe(pets)) << c.label;
  }
}

// Statements run on an engine that throws: the failures that end a script reach the program with
// what was typed, and only the echoes are printed.
TEST_F(FailureModes, StatementsThrowWhereAScriptWouldEnd) {
  engine.setFailureMode(FailureMode::throwAlways);
  const std::string before = describeCatalog(engine);
  struct Case {
    const char* line;
    ErrorKind kind;
    const char* message;  // its end
    dbms::ErrorDetails details;
  };
  auto details = [](const char* table, const char* column, const char* type, const char* value,
                    size_t given, size_t taken, bool closed) {
    dbms::ErrorDetails d;
    d.table = table;
    d.column = column;
    d.columnType = type;
    d.value = value;
    d.given = given;
    d.taken = taken;
    d.closed = closed;
    return d;
  };
  const Case cases[] = {
      {"SHOW Cats ;", ErrorKind::noSuchTable, kNoSuchTable,
       details("Cats", "", "", "", 0, 0, true)},
      {"INSERT INTO Pets VALUES FROM ( \"1\" , \"Tom\" ) ;", ErrorKind::valueOfWrongForm,
       "Tried to insert string.\nThe values should be: INTEGER\nVARCHAR(0)\n",
       details("Pets", "id", "INTEGER", "\"1\"", 0, 0, true)},
      {"INSERT INTO Pets VALUES FROM ( 2 , Tom ) ;", ErrorKind::valueOfWrongForm,
       "Tried to insert integer.\nThe values should be: INTEGER\nVARCHAR(0)\n",
       details("Pets", "name", "VARCHAR(0)", "Tom", 0, 0, true)},
      {"INSERT INTO Pets VALUES FROM ( 2 \"Tom\" , \"x\" \"y\" ) ;", ErrorKind::tooManyValues,
       "Only insert 2 values.The values should be: INTEGER\nVARCHAR(0)\n",
       details("Pets", "", "", "", 4, 2, true)},
      {"INSERT INTO Pets VALUES FROM ( 2 \"Tom\" ;", ErrorKind::tooManyValues,
       "Only insert 2 values.The values should be: INTEGER\nVARCHAR(0)\n",
       details("Pets", "", "", "", 2, 2, false)},
      {"INSERT INTO Pets VALUES FROM ( 2 ) ;", ErrorKind::tooFewValues,
       "Insert all 2 values.\nThe values should be: INTEGER\nVARCHAR(0)\n",
       details("Pets", "", "", "", 1, 2, true)},
      {"INSERT INTO Pets VALUES FROM ( 2 ;", ErrorKind::tooFewValues,
       "Insert all 2 values.\nThe values should be: INTEGER\nVARCHAR(0)\n",
       details("Pets", "", "", "", 1, 2, false)},
      {"EXIT ;", ErrorKind::exitStatement, "", details("", "", "", "", 0, 0, true)},
  };
  for (const Case& c : cases) {
    CaptureOutput out;
    try {
      parse(c.line, engine);
      ADD_FAILURE() << c.line << ": no exception";
    } catch (const dbms::Error& failure) {
      EXPECT_EQ(c.kind, failure.kind()) << c.line;
      const std::string message = failure.what();
      const std::string end = c.message;
      EXPECT_TRUE(message.size() >= end.size() &&
                  message.compare(message.size() - end.size(), end.size(), end) == 0)
          << c.line << ": " << message;
      const dbms::ErrorDetails& got = failure.details();
      EXPECT_EQ(c.details.table, got.table) << c.line;
      EXPECT_EQ(c.details.column, got.column) << c.line;
      EXPECT_EQ(c.details.columnType, got.columnType) << c.line;
      EXPECT_EQ(c.details.value, got.value) << c.line;
      EXPECT_EQ(c.details.given, got.given) << c.line;
      EXPECT_EQ(c.details.taken, got.taken) << c.line;
      EXPECT_EQ(c.details.closed, got.closed) << c.line;
      if (!message.empty()) {
        EXPECT_EQ(std::string::npos, out.text().find(message)) << c.line << ": printed";
      }
    }
    EXPECT_EQ(before, describeCatalog(engine)) << c.line;
  }
}

// Each refusal of a statement under throwAlways: its kind, the text the other modes print, the
// statement and the token where it went wrong; nothing printed but the echoes, nothing created.
TEST_F(FailureModes, StatementRefusalsThrowUnderThrowAlways) {
  engine.createTable("a/b", {column("x", "VARCHAR", {})});
  engine.setFailureMode(FailureMode::throwAlways);
  const std::string before = describeCatalog(engine);
  struct Case {
    const char* line;
    ErrorKind kind;
    const char* message;
    const char* statement;
    const char* at;  // the token where the statement went wrong
  };
  const Case cases[] = {
      {"CREATE TABLE U (id INTEGER) ;", ErrorKind::syntaxError, "Syntax error! 2\n", "CREATE",
       "(id"},
      {"CREATE U ( id INTEGER ) ;", ErrorKind::syntaxError, "Syntax error! 1\n", "CREATE", "U"},
      {"CREATE TABLE U ( a VARCHAR(x) ) ;", ErrorKind::syntaxError, "Syntax error! 3\n", "CREATE",
       "VARCHAR(x)"},
      {"CREATE TABLE U ( a ;", ErrorKind::syntaxError, "Syntax error! 4\n", "CREATE", ""},
      {"INSERT Pets VALUES FROM ( 1 , \"a\" ) ;", ErrorKind::syntaxError, "Syntax error! 1\n",
       "INSERT", "Pets"},
      {"INSERT INTO Pets VALUES ( 1 , \"a\" ) ;", ErrorKind::syntaxError, "Syntax error! 2\n",
       "INSERT", "VALUES"},
      {"INSERT INTO Pets VALUES FROM 1 ;", ErrorKind::syntaxError,
       "Syntax error! 3\nSyntax error! 2\n", "INSERT", "1"},
      {"INSERT INTO Pets VALUES FROM RELATION ;", ErrorKind::notImplemented,
       "Not yet implemented.\n", "INSERT", "RELATION"},
      {"DELETE Pets ;", ErrorKind::syntaxError, "Syntax error!\n", "DELETE", "Pets"},
      {"UPDATE Pets ( a = 1 ) ;", ErrorKind::syntaxError, "Syntax error! 1\n", "UPDATE", "("},
      {"UPDATE Pets SET ( a 1 ) ;", ErrorKind::syntaxError, "Syntax error! 2\n", "UPDATE", "1"},
      {"SHOW Pets x y ;", ErrorKind::syntaxError, "Syntax error!\n", "SHOW", "y"},
      {"SAVE a/b ;", ErrorKind::badFileName,
       "Failure to save: the table name is not a valid file name.\n", "SAVE", "a/b"},
      {"SHOW Pets", ErrorKind::missingSemicolon, "ERROR! missing semicolon \n", "", "Pets"},
  };
  for (const Case& c : cases) {
    CaptureOutput out;
    try {
      parse(c.line, engine);
      ADD_FAILURE() << c.line << ": no exception";
    } catch (const dbms::Error& failure) {
      EXPECT_EQ(c.kind, failure.kind()) << c.line;
      EXPECT_STREQ(c.message, failure.what()) << c.line;
      EXPECT_EQ(c.statement, failure.details().statement) << c.line;
      EXPECT_EQ(c.at, failure.details().value) << c.line;
    }
    EXPECT_EQ(std::string::npos, out.text().find("rror!")) << c.line << ": " << out.text();
    EXPECT_EQ(std::string::npos, out.text().find("Failure")) << c.line << ": " << out.text();
    EXPECT_EQ(before, describeCatalog(engine)) << c.line;
  }
}

// An INSERT into a name two tables share, one of another width: the shell's mode keeps the
// console's behaviour (the fitting table takes the row, the other says so), throwAlways refuses
// the row for both.
TEST_F(FailureModes, ASharedNameTakesTheRowWhereItFitsUnlessEveryFailureThrows) {
  engine.createTable("Pets", {column("id", "INTEGER", {"9"})});
  const std::string line = "INSERT INTO Pets VALUES FROM ( 2 , \"Tom\" ) ;";
  engine.setFailureMode(FailureMode::throwInsteadOfExit);
  {
    CaptureOutput out;
    parse(line, engine);
    EXPECT_NE(std::string::npos, out.text().find(kSizesDoNotMatch));
  }
  const std::string once = describeCatalog(engine);
  EXPECT_EQ(
      "Pets(id:INTEGER:0,name:VARCHAR:0)|1,2|Rex,Tom\nToys(toy:VARCHAR:0)|ball\n"
      "Pets(id:INTEGER:0)|9\n",
      once);
  engine.setFailureMode(FailureMode::throwAlways);
  CaptureOutput out;
  EXPECT_THROW(parse(line, engine), dbms::Error);
  EXPECT_EQ(std::string::npos, out.text().find(kSizesDoNotMatch));
  EXPECT_EQ(once, describeCatalog(engine));
}

}  // namespace
