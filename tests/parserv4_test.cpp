// The tokenizer, the dispatcher, a statement handler called directly, and the parse records.
#include <gtest/gtest.h>

#include <cstdint>

#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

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

// Tokens long enough to be read several bytes at a time: every byte value that is no whitespace
// stays in its token (NUL, the control bytes, those above 0x7F), and each whitespace byte splits
// a token at any place.
TEST(Tokenizer, LongTokensKeepEveryOtherByteAndSplitAtAnyPlace) {
  const std::string whitespace(" \t\n\v\f\r");
  std::string word;
  for (int c = 0; c < 256; ++c) {
    if (whitespace.find(static_cast<char>(c)) == std::string::npos) word += static_cast<char>(c);
  }
  EXPECT_EQ(std::vector<std::string>{word}, splitTokens(word));
  for (char blank : whitespace) {
    for (size_t at = 1; at + 1 < word.size(); ++at) {
      std::string line = word;
      line[at] = blank;
      const std::vector<std::string> expected = {word.substr(0, at), word.substr(at + 1)};
      ASSERT_EQ(expected, splitTokens(line)) << "byte " << at << " made " << int{blank};
    }
  }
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
