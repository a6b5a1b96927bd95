// Where a failed statement ends: the line, once the shell has asked for that (at a terminal), or
// the process with status 1; EXIT always ends the process.
#include <gtest/gtest.h>

#include <string>

#include "Console.h"
#include "Platform.h"
#include "test_support.h"

namespace {

const char kPets[] = "Pets(id:INTEGER:0,name:VARCHAR:8)|1|Rex";

class LineEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.createTable(
        "Pets", {column("id", "INTEGER", {"1"}), column("name", "VARCHAR", {"Rex"}, false, 8)});
  }
  void TearDown() override { platform::setProcessEndHandler(nullptr); }

  DBEngine engine;
};

TEST_F(LineEnd, AFailedStatementEndsItsLineAndChangesNothing) {
  struct Case {
    const char* label;
    const char* line;
    const char* message;  // what the output ends with
  };
  const Case cases[] = {
      {"unknown name for SHOW", "SHOW Cats ;", "Command: SHOW\nNo Relation with this name.\n"},
      {"unknown name for SAVE", "SAVE Cats ;", "Command: SAVE\nNo Relation with this name.\n"},
      {"quoted value for an INTEGER column", "INSERT INTO Pets VALUES FROM ( \"2\" , \"Tom\" ) ;",
       "Tried to insert string.\nThe values should be: INTEGER\nVARCHAR(8)\n"},
      {"too many values", "INSERT INTO Pets VALUES FROM ( 2 , \"Tom\" , \"x\" ) ;",
       "Only insert 2 values.The values should be: INTEGER\nVARCHAR(8)\n"},
      {"too few values", "INSERT INTO Pets VALUES FROM ( 2 ) ;",
       "Insert all 2 values.\nThe values should be: INTEGER\nVARCHAR(8)\n"},
      {"the rest of the line is not run", "SHOW Cats OPEN Pets ;",
       "Syntax error!\nNo Relation with this name.\n"},
  };
  shell::endLineOnFailure();
  for (const Case& c : cases) {
    CaptureOutput out;
    shell::runLine(c.line, engine);
    const std::string text = out.text();
    const std::string message = c.message;
    ASSERT_GE(text.size(), message.size()) << c.label;
    EXPECT_EQ(message, text.substr(text.size() - message.size())) << c.label;
    EXPECT_EQ(kPets, describe(engine.getTableFromName("Pets"))) << c.label;
  }
  CaptureOutput out;
  shell::runLine("INSERT INTO Pets VALUES FROM ( 2 , \"Tom\" ) ;", engine);
  EXPECT_EQ("Pets(id:INTEGER:0,name:VARCHAR:8)|1,2|Rex,Tom",
            describe(engine.getTableFromName("Pets")))
      << "a good statement after them";
}

using LineEndDeathTest = LineEnd;

TEST_F(LineEndDeathTest, ExitStillEndsTheProcess) {
  shell::endLineOnFailure();
  EXPECT_EXIT(shell::runLine("EXIT ;", engine), ::testing::ExitedWithCode(0), "");
  // A stream failure turns EXIT's 0 into 1; that 1 is the process's end, not a failed line.
  EXPECT_EXIT(
      {
        platform::noteStreamFailure();
        shell::runLine("EXIT ;", engine);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(LineEndDeathTest, WithoutTheRequestAFailureEndsTheProcess) {
  EXPECT_EXIT(shell::runLine("SHOW Cats ;", engine), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(shell::runLine("INSERT INTO Pets VALUES FROM ( 2 ) ;", engine),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
