#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "test_support.h"

namespace {

// The names in the working directory, sorted, one per line.
std::string listing() {
  std::string names;
  FILE* ls = popen("ls -A", "r");
  for (int c; (c = fgetc(ls)) != EOF;) names += static_cast<char>(c);
  pclose(ls);
  return names;
}

std::string contents(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs each test in a fresh empty working directory, since the engine writes "savefile.txt".
class InTemporaryDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dbengine-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    folder = pattern;
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    previous = here;
    ASSERT_EQ(0, chdir(folder.c_str()));
  }
  void TearDown() override {
    ASSERT_EQ(0, chdir(previous.c_str()));
    ASSERT_EQ(0, std::system(("rm -rf '" + folder + "'").c_str()));
  }
  std::string folder;
  std::string previous;
};

TEST(DBEngineCatalog, SameNameTwiceKeepsBothAndFindsTheFirst) {
  DBEngine engine;
  engine.createTable("T", {column("a", "X", {"first"})});
  engine.createTable("T", {column("a", "X", {"second"})});
  EXPECT_EQ(2u, engine.getRelations().size());
  EXPECT_EQ("T(a:X:0)|first", describe(engine.getTableFromName("T")));
  engine.insertValues("T", {"row"});
  EXPECT_EQ("T(a:X:0)|first,row", describe(engine.getRelations()[0]));
  EXPECT_EQ("T(a:X:0)|second,row", describe(engine.getRelations()[1]));
}

TEST(DBEngineCatalog, EveryFormOfCreateStoresACopy) {
  DBEngine engine;
  std::vector<Attribute> columns = {column("a", "X", {"1"})};
  Relation table("R", columns);
  engine.createTable("Empty");
  engine.createTable("C", columns);
  engine.createTable(table);
  columns[0].addCell("later");
  table.insertTuple({"later"});
  engine.getRelations()[1].insertTuple({"later"});
  EXPECT_EQ("Empty()", describe(engine.getTableFromName("Empty")));
  EXPECT_EQ("C(a:X:0)|1", describe(engine.getTableFromName("C")));
  EXPECT_EQ("R(a:X:0)|1", describe(engine.getTableFromName("R")));
}

TEST(DBEngineCatalog, ReferenceShowsLaterRowsACopyDoesNot) {
  DBEngine engine;
  engine.createTable(foodTable());
  Relation copy = engine.getTableFromName("Food");
  engine.insertValues("Food", {"a", "b", "c"});
  EXPECT_EQ(3, copy.getRowCount());
  EXPECT_EQ(4, engine.getTableFromName("Food").getRowCount());
}

TEST(DBEngineCatalog, InsertIntoUnknownNameDoesNothing) {
  DBEngine engine;
  engine.createTable(foodTable());
  CaptureOutput out;
  engine.insertValues("food", {"a", "b", "c"});
  EXPECT_EQ("", out.text());
  EXPECT_EQ(3, engine.getTableFromName("Food").getRowCount());
}

TEST(DBEngineCatalog, FindsTheFirstOfManyTables) {
  DBEngine engine;
  for (int i = 0; i < 1000; ++i) engine.createTable("T" + std::to_string(i % 100));
  EXPECT_EQ(nullptr, engine.findTable("T100"));
  EXPECT_EQ(&engine.getTableFromName("T7"), engine.findTable("T7"));
}

TEST(DBEngineCatalogDeathTest, UnknownNameEndsTheProcessWithStatusOne) {
  DBEngine engine;
  engine.createTable(foodTable());
  EXPECT_EXIT(engine.getTableFromName("FOOD"), ::testing::ExitedWithCode(1), "");
}

TEST_F(InTemporaryDirectory, SaveWritesOneLinePerCommandAndReplacesTheFile) {
  DBEngine engine;
  engine.save();
  EXPECT_EQ("", contents("savefile.txt"));
  engine.storeCommands("SHOW Food ;");
  engine.storeCommands("");
  engine.storeCommands("  no semicolon");
  engine.save();
  engine.save();
  EXPECT_EQ("SHOW Food ;\n\n  no semicolon\n", contents("savefile.txt"));
  EXPECT_EQ("savefile.txt\n", listing());
}

// The log is kept in blocks of a fixed size, cut wherever a block fills, and compressed once
// full; a block that does not shrink stays as it is. save() must give back every line byte for
// byte: lines that cross block boundaries, a line longer than several blocks, a long line of
// pseudo-random bytes that zstd cannot shrink, lines of random letters after it, empty lines, and
// lines logged after a save.
TEST_F(InTemporaryDirectory, SaveGivesBackALogOfManyBlocksByteForByte) {
  uint64_t state = 42;
  auto noise = [&state](size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      c = static_cast<char>(state >> 56);
    }
    return bytes;
  };
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) {
    lines.push_back("INSERT INTO T VALUES FROM ( \"a" + std::to_string(i) + "\" ) ;");
    if (i % 5000 == 0) lines.push_back("");
  }
  lines.push_back(std::string(900000, 'r') + "an end");
  lines.push_back(noise(700000));
  lines.push_back("after the noise");
  // Lines of random letters, which compress to about a third: the blocks after one that does not
  // shrink, or shrinks little, are compressed with other settings than the first ones.
  for (int i = 0; i < 20000; ++i) {
    std::string word = noise(24);
    for (char& c : word) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    lines.push_back("INSERT INTO P VALUES FROM ( " + std::to_string(i) + " , \"" + word + "\" ) ;");
  }
  lines.push_back(std::string("\0with a NUL\0", 13));
  DBEngine engine;
  std::string expected;
  for (const std::string& line : lines) {
    engine.storeCommands(line);
    expected += line + "\n";
  }
  ASSERT_GT(expected.size(), 2000000u) << "several blocks of the log";
  engine.save();
  EXPECT_TRUE(contents("savefile.txt") == expected) << "the first save";
  for (size_t size : {100000, 300000, 5}) {
    const std::string line = noise(size);
    engine.storeCommands(line);
    expected += line + "\n";
  }
  engine.save();
  EXPECT_TRUE(contents("savefile.txt") == expected) << "the save after more lines";
  EXPECT_EQ("savefile.txt\n", listing());
}

// Every line given to the console is logged exactly as read, before and whether or not it parses.
TEST_F(InTemporaryDirectory, ParseLogsEveryLineAsRead) {
  DBEngine engine;
  engine.createTable(foodTable());
  const std::vector<std::string> lines = {
      "", " \t", "SHOW Food;", "show Food ;", "OPEN CLOSE ;", "SHOW Food ;\r"};
  {
    CaptureOutput out;
    for (const std::string& line : lines) parse(line, engine);
  }
  engine.save();
  EXPECT_EQ("\n \t\nSHOW Food;\nshow Food ;\nOPEN CLOSE ;\nSHOW Food ;\r\n",
            contents("savefile.txt"));
}

TEST_F(InTemporaryDirectory, SaveThatCannotWriteReportsAndLeavesNoTemporaryFile) {
  ASSERT_EQ(0, mkdir("savefile.txt", 0755));
  DBEngine engine;
  engine.storeCommands("x");
  CaptureOutput out;
  engine.save();
  EXPECT_EQ("Failure to save: the file could not be written.\n", out.text());
  EXPECT_EQ("savefile.txt\n", listing());
}

// Saves a log larger than a file-size limit of 100 bytes, with the limit's signal ignored, and
// tells whether the failure was reported and the previous file and folder left as they were.
// The death test below runs it in a child process, which alone takes the limit.
bool saveFailsPartWayAndKeepsPreviousFile() {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{100, 100};
  setrlimit(RLIMIT_FSIZE, &limit);
  DBEngine engine;
  for (int i = 0; i < 50; ++i) engine.storeCommands("INSERT INTO Food ;");
  CaptureOutput out;
  engine.save();
  return out.text() == "Failure to save: the file could not be written.\n" &&
         contents("savefile.txt") == "previous log\n" && listing() == "savefile.txt\n";
}

TEST_F(InTemporaryDirectory, SaveThatFailsPartWayKeepsThePreviousFile) {
  {
    std::ofstream previous("savefile.txt");
    previous << "previous log\n";
  }
  EXPECT_EXIT(std::_Exit(saveFailsPartWayAndKeepsPreviousFile() ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST(Tokenizer, SplitsAtWhitespaceOnly) {
  struct Case {
    const char* label;
    std::string line;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"whitespace only", " \t\r\v\f", {}},
      {"runs of mixed whitespace", "\tSHOW  \v Food\f;\r", {"SHOW", "Food", ";"}},
      {"punctuation does not split", "(\"a\",b);", {"(\"a\",b);"}},
      {"NUL and other bytes belong to tokens",
       std::string("a\0b \xff", 5),
       {std::string("a\0b", 3), "\xff"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.tokens, splitTokens(c.line)) << c.label;
}

TEST(Tokenizer, TokenizeEchoesEveryTokenWithTwoBlanks) {
  CaptureOutput out;
  EXPECT_EQ((std::vector<std::string>{"SHOW", "Food", ";"}), tokenize(" SHOW\tFood ;\r"));
  EXPECT_EQ((std::vector<std::string>{}), tokenize(""));
  EXPECT_EQ("TokenList: SHOW  Food  ;  \nTokenList: \n", out.text());
}

// The dispatcher called directly, as parse calls it for every line.
TEST(Dispatcher, ParLineTestsEachKeywordInTurn) {
  const std::string echo = "\nPassing the following arguments to dbEngine: \nCommand: ";
  // SHOW ; shows the table named ";", which every case's engine holds.
  const std::string semicolonTable = "--------------------------\n;\n--------------------------\n";
  struct Case {
    const char* label;
    std::vector<std::string> tokens;
    std::string output;
  };
  const Case cases[] = {
      {"no tokens", {}, "ERROR! missing semicolon \n"},
      {"no final semicolon", {"OPEN", "Food"}, "ERROR! missing semicolon \n"},
      {"only the semicolon", {";"}, ""},
      {"a keyword in other letter case", {"open", ";"}, ""},
      {"a later keyword runs too", {"OPEN", "CLOSE", ";"}, echo + "OPEN\n" + echo + "CLOSE\n"},
      {"an earlier keyword does not", {"CLOSE", "OPEN", ";"}, echo + "CLOSE\n"},
      {"returned tokens listed for DELETE",
       {"DELETE", "FROM", "T", ";"},
       echo + "DELETE\narguments: \nTokenList: \n;\n"},
      {"a chain through a listed statement",
       {"DELETE", "SHOW", ";"},
       echo + "DELETE\nSyntax error!\narguments: \nTokenList: \nSHOW\n;\n" + echo + "SHOW\n" +
           semicolonTable},
  };
  for (const Case& c : cases) {
    DBEngine engine;
    engine.createTable(Relation(";"));
    CaptureOutput out;
    par_line(c.tokens, engine);
    EXPECT_EQ(c.output, out.text()) << c.label;
  }
}

// The width in a CREATE type token: a signed 32-bit decimal number after "(", a "+" allowed, and
// anything after the number ignored; otherwise "Syntax error! 3" and no table.
TEST(CreateStatement, WidthOfTheTypeToken) {
  struct Case {
    const char* type;
    bool accepted;
    int width;
  };
  const Case cases[] = {
      {"VARCHAR(20)", true, 20},
      {"VARCHAR(+7)xyz", true, 7},
      {"VARCHAR(-2147483648)", true, INT32_MIN},
      {"VARCHAR(2147483647)", true, INT32_MAX},
      {"VARCHAR(007)", true, 7},
      {"VARCHAR", true, 0},
      {"VARCHAR(2147483648)", false, 0},
      {"VARCHAR(-2147483649)", false, 0},
      {"VARCHAR(+-7)", false, 0},
      {"VARCHAR(-+7)", false, 0},
      {"VARCHAR(+)", false, 0},
      {"VARCHAR(-)", false, 0},
      {"VARCHAR()", false, 0},
      {"VARCHAR(x)", false, 0},
  };
  for (const Case& c : cases) {
    DBEngine engine;
    CaptureOutput out;
    createCMD({"TABLE", "T", "(", "a", c.type, ")", ";"}, engine);
    const Relation* table = engine.findTable("T");
    if (!c.accepted) {
      EXPECT_EQ("Syntax error! 3\n", out.text()) << c.type;
      EXPECT_EQ(nullptr, table) << c.type;
    } else {
      ASSERT_NE(nullptr, table) << c.type;
      EXPECT_EQ(c.width, table->viewAttributes()[0].getWidth()) << c.type;
    }
  }
}

TEST(ParseRecords, StartAsTildeAndKeyOnlyEverTurnsOn) {
  EXPECT_EQ("~", PRelation().getName());
  EXPECT_EQ("~", POperand().getPOperand());
  EXPECT_EQ("~", POp().getPOp());
  PAttribute column;
  EXPECT_EQ("~", column.getPAttribute());
  EXPECT_EQ("~", column.getPAttributeType());
  EXPECT_FALSE(column.getPAttributeKey());
  EXPECT_EQ(0, column.getPAttributeSize());
  column.setPAttributeName("id");
  column.setPAttributeType("VARCHAR");
  column.setPAttributeSize(20);
  PAttribute copy = column;
  column.setPAttributeKey();
  column.setPAttributeKey();
  EXPECT_TRUE(column.getPAttributeKey());
  EXPECT_FALSE(copy.getPAttributeKey());
  EXPECT_EQ("id", copy.getPAttribute());
  EXPECT_EQ("VARCHAR", copy.getPAttributeType());
  EXPECT_EQ(20, copy.getPAttributeSize());
}

}  // namespace
