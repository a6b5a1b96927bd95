// Where a failed statement ends: the line, once the shell has asked for that (at a terminal), or
// the process with status 1; EXIT always ends the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Platform.h"
#include "shell/Console.h"
#include "test_support.h"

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
      {"an unknown name with tokens after it", "SHOW Cats OPEN Pets ;",
       "Syntax error!\nNo Relation with this name.\n"},
      // SAVE looks up "CLOSE"; a line carried on would then run CLOSE with "Pets ;".
      {"the rest of the line is not run", "SAVE CLOSE Pets ;",
       "Command: SAVE\nSyntax error!\nNo Relation with this name.\n"},
  };
  shell::endLineOnFailure();
  std::string lines;
  for (const Case& c : cases) {
    lines += std::string(c.line) + "\n";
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
  EXPECT_EQ(lines + "INSERT INTO Pets VALUES FROM ( 2 , \"Tom\" ) ;\n", savedLog(engine))
      << "every line is in the command log, the failed ones too";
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
