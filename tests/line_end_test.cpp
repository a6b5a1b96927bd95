// The shell at a terminal: a failure that ends a script ends its line only, and leaves the
// catalog as it was; EXIT still ends the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "Console.h"
#include "Platform.h"
#include "test_support.h"

namespace {

std::string describeCatalog(const DBEngine& engine) {
  std::string text;
  for (const Relation& table : engine.getRelations()) text += describe(table) + "\n";
  return text;
}

// Each test in a fresh working directory of its own, where engine.save() writes the log.
class AtTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/line-end-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    folder = pattern;
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    previous = here;
    ASSERT_EQ(0, chdir(folder.c_str()));
    engine.createTable(foodTable());
    engine.createTable(
        "Pets", {Attribute("name", "VARCHAR", false, 10), Attribute("age", "INTEGER", false, 0)});
    shell::endLinesOnFailure();
  }
  void TearDown() override {
    platform::setProcessEndHandler(nullptr);
    std::remove("savefile.txt");
    ASSERT_EQ(0, chdir(previous.c_str()));
    ASSERT_EQ(0, rmdir(folder.c_str()));
  }

  // The command log as engine.save() writes it.
  std::string savedLog() {
    engine.save();
    std::ifstream in("savefile.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  DBEngine engine;
  std::string folder;
  std::string previous;
};

TEST_F(AtTerminal, AFailureEndsItsLineAndChangesNothing) {
  struct Case {
    const char* label;
    const char* line;
    const char* lastOutput;  // what the line prints last
  };
  const Case cases[] = {
      {"SHOW of an unknown name", "SHOW pets ;", "Command: SHOW\nNo Relation with this name.\n"},
      {"INSERT into an unknown name", "INSERT INTO Cats VALUES FROM ( 1 ) ;",
       "No Relation with this name.\n"},
      {"SAVE of an unknown name, the keyword after it not run", "SAVE CLOSE Pets ;",
       "Command: SAVE\nSyntax error!\nNo Relation with this name.\n"},
      {"a wrong form in the last column", "INSERT INTO Pets VALUES FROM ( \"Rex\" , \"3\" ) ;",
       "Tried to insert string.\nThe values should be: VARCHAR(10)\nINTEGER\n"},
      {"too many values", "INSERT INTO Pets VALUES FROM ( \"Rex\" , 3 , 4 ) ;",
       "Only insert 2 values.The values should be: VARCHAR(10)\nINTEGER\n"},
      {"too few values", "INSERT INTO Pets VALUES FROM ( \"Rex\" ) ;",
       "Insert all 2 values.\nThe values should be: VARCHAR(10)\nINTEGER\n"},
  };
  const std::string before = describeCatalog(engine);
  std::string lines;
  for (const Case& c : cases) {
    lines += std::string(c.line) + "\n";
    CaptureOutput output;
    shell::runLine(c.line, engine);
    const std::string text = output.text();
    const std::string last = c.lastOutput;
    EXPECT_EQ(last, text.substr(text.size() - std::min(text.size(), last.size()))) << c.label;
    EXPECT_EQ(before, describeCatalog(engine)) << c.label;
  }
  shell::runLine("INSERT INTO Pets VALUES FROM ( \"Rex\" , 3 ) ;", engine);
  EXPECT_EQ("Pets(name:VARCHAR:10,age:INTEGER:0)|Rex|3", describe(engine.getRelations()[1]))
      << "the next line runs as usual";
  EXPECT_EQ(lines + "INSERT INTO Pets VALUES FROM ( \"Rex\" , 3 ) ;\n", savedLog())
      << "every line is in the command log, the failed ones too";
}

TEST_F(AtTerminal, ExitStillEndsTheProcess) {
  EXPECT_EXIT(shell::runLine("EXIT ;", engine), ::testing::ExitedWithCode(0), "");
  // A stream failure makes the status 1; EXIT is still an end of the process, not a failure of
  // the line.
  EXPECT_EXIT(
      {
        platform::noteStreamFailure();
        shell::runLine("EXIT ;", engine);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
