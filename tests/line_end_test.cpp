// Where a failed statement ends and what it says on standard error: the line, once the shell has
// asked for that (at a terminal), or the process with status 1 after a line naming the input line;
// EXIT always ends the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/Platform.h"
#include "shell/Console.h"
#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

const char kPets[] = "Pets(id:INTEGER:0,name:VARCHAR:8)|1|Rex";

// The command log as engine.save() writes it, in a folder of its own that is removed again.
std::string savedLog(DBEngine& engine) {
  ScratchFolder folder;
  if (!folder.made()) return "(no folder for the log)";
  engine.save();
  std::ifstream in("savefile.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LineEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.createTable(
        "Pets", {column("id", "INTEGER", {"1"}), column("name", "VARCHAR", {"Rex"}, false, 8)});
    engine.setFailureMode(dbms::FailureMode::throwInsteadOfExit);  // as runSession sets it
  }
  void TearDown() override { dbms::shell::endLineOnFailure(false); }

  DBEngine engine;
};

TEST_F(LineEnd, AFailedStatementEndsItsLineChangesNothingAndSaysWhy) {
  struct Case {
    const char* label;
    const char* line;
    const char* message;      // what standard output ends with
    const char* explanation;  // standard error, whole
  };
  const Case cases[] = {
      {"unknown name for SHOW", "SHOW Cats ;", "Command: SHOW\nNo Relation with this name.\n",
       "dbms: no table is named \"Cats\" (the tables are Pets)\n"},
      {"unknown name for SAVE", "SAVE Cats ;", "Command: SAVE\nNo Relation with this name.\n",
       "dbms: no table is named \"Cats\" (the tables are Pets)\n"},
      {"quoted value for an INTEGER column", "INSERT INTO Pets VALUES FROM ( \"2\" , \"Tom\" ) ;",
       "Tried to insert string.\nThe values should be: INTEGER\nVARCHAR(8)\n",
       "dbms: the value \"2\" does not fit column id of type INTEGER, which takes values without "
       "double quotes\n"},
      {"unquoted value for a text column", "INSERT INTO Pets VALUES FROM ( 2 , Tom ) ;",
       "Tried to insert integer.\nThe values should be: INTEGER\nVARCHAR(8)\n",
       "dbms: the value Tom does not fit column name of type VARCHAR(8), which takes values "
       "between double quotes\n"},
      {"too many values", "INSERT INTO Pets VALUES FROM ( 2 , \"Tom\" , \"x\" ) ;",
       "Only insert 2 values.The values should be: INTEGER\nVARCHAR(8)\n",
       "dbms: 3 values given for table Pets, which takes 2\n"},
      {"values not closed", "INSERT INTO Pets VALUES FROM ( 2 , \"Tom\" ;",
       "Only insert 2 values.The values should be: INTEGER\nVARCHAR(8)\n",
       "dbms: 2 values given for table Pets, which takes 2, and no \")\" closes them\n"},
      {"too few values", "INSERT INTO Pets VALUES FROM ( 2 ) ;",
       "Insert all 2 values.\nThe values should be: INTEGER\nVARCHAR(8)\n",
       "dbms: 1 value given for table Pets, which takes 2\n"},
      {"an unknown name with tokens after it", "SHOW Cats OPEN Pets ;",
       "Syntax error!\nNo Relation with this name.\n",
       "dbms: no table is named \"Cats\" (the tables are Pets)\n"},
      // SAVE looks up "CLOSE"; a line carried on would then run CLOSE with "Pets ;".
      {"the rest of the line is not run", "SAVE CLOSE Pets ;",
       "Command: SAVE\nSyntax error!\nNo Relation with this name.\n",
       "dbms: no table is named \"CLOSE\" (the tables are Pets)\n"},
  };
  dbms::shell::endLineOnFailure();
  std::string lines;
  for (const Case& c : cases) {
    lines += std::string(c.line) + "\n";
    CaptureOutput out;
    CaptureOutput err(std::cerr);
    dbms::shell::runLine(c.line, engine, 1);
    const std::string text = out.text();
    const std::string message = c.message;
    ASSERT_GE(text.size(), message.size()) << c.label;
    EXPECT_EQ(message, text.substr(text.size() - message.size())) << c.label;
    EXPECT_EQ(c.explanation, err.text()) << c.label;
    EXPECT_EQ(kPets, describe(engine.getTableFromName("Pets"))) << c.label;
  }
  CaptureOutput out;
  CaptureOutput err(std::cerr);
  dbms::shell::runLine("INSERT INTO Pets VALUES FROM ( 2 , \"Tom\" ) ;", engine, 1);
  EXPECT_EQ("Pets(id:INTEGER:0,name:VARCHAR:8)|1,2|Rex,Tom",
            describe(engine.getTableFromName("Pets")))
      << "a good statement after them";
  EXPECT_EQ("", err.text()) << "a good statement says nothing on standard error";
  EXPECT_EQ(lines + "INSERT INTO Pets VALUES FROM ( 2 , \"Tom\" ) ;\n", savedLog(engine))
      << "every line is in the command log, the failed ones too";
}

// The tables an unknown name's explanation lists: each name once, in creation order, at most ten;
// ahead of them the one meant when a name differs only in letter case, listed or not.
TEST_F(LineEnd, TheExplanationListsTheTablesThereAre) {
  dbms::shell::endLineOnFailure();
  for (const char* name : {"Pets", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"}) {
    engine.createTable(name);
  }
  CaptureOutput out;
  CaptureOutput err(std::cerr);
  dbms::shell::runLine("SHOW pets ;", engine, 1);
  dbms::shell::runLine("SHOW k ;", engine, 2);
  dbms::shell::runLine("SHOW Z ;", engine, 3);
  EXPECT_EQ(
      "dbms: no table is named \"pets\" (did you mean Pets? the tables are Pets, A, B, C, D, E, "
      "F, G, H, I and 2 more)\n"
      "dbms: no table is named \"k\" (did you mean K? the tables are Pets, A, B, C, D, E, F, G, "
      "H, I and 2 more)\n"
      "dbms: no table is named \"Z\" (the tables are Pets, A, B, C, D, E, F, G, H, I and 2 "
      "more)\n",
      err.text());
  DBEngine empty;
  empty.setFailureMode(dbms::FailureMode::throwInsteadOfExit);
  CaptureOutput emptyErr(std::cerr);
  dbms::shell::runLine("SHOW Pets ;", empty, 1);
  EXPECT_EQ("dbms: no table is named \"Pets\" (there are no tables)\n", emptyErr.text());
}

using LineEndDeathTest = LineEnd;

TEST_F(LineEndDeathTest, ExitStillEndsTheProcess) {
  dbms::shell::endLineOnFailure();
  EXPECT_EXIT(dbms::shell::runLine("EXIT ;", engine, 1), ::testing::ExitedWithCode(0), "");
  // A stream failure turns EXIT's 0 into 1; that 1 is the process's end, not a failed line.
  EXPECT_EXIT(
      {
        platform::noteStreamFailure();
        dbms::shell::runLine("EXIT ;", engine, 1);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(LineEndDeathTest, WithoutTheRequestAFailureEndsTheProcessAndSaysWhereAndWhy) {
  EXPECT_EXIT(dbms::shell::runLine("SHOW Cats ;", engine, 7), ::testing::ExitedWithCode(1),
              "^dbms: line 7: no table is named \"Cats\" \\(the tables are Pets\\); the rest of "
              "the input was not run\\.\n$");
  EXPECT_EXIT(dbms::shell::runLine("INSERT INTO Pets VALUES FROM ( 2 ) ;", engine, 2),
              ::testing::ExitedWithCode(1),
              "^dbms: line 2: 1 value given for table Pets, which takes 2; the rest of the input "
              "was not run\\.\n$");
}

}  // namespace
