// What the shell says about a line: the INSERT lines it tells apart without reading them whole,
// and how a typed word is shown in a hint.
#include "shell/Hints.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "dbms/DBEngine.h"
#include "dbms/Parserv4.h"
#include "engine/EngineAccess.h"
#include "engine/LineBuffers.h"
#include "statements/Tokenizer.h"
#include "test_support.h"

namespace {

using dbms::shell::lineNotes;
using dbms::shell::plainInsert;
using dbms::shell::shown;
using dbms::shell::Tokens;
using dbms::shell::tokensRun;

// An INSERT told apart as having nothing to say must be one the whole reading has nothing to
// say of; every other line is read whole.
TEST(PlainInsert, TellsApartOnlyTheLinesWithNothingToSay) {
  struct Case {
    const char* label;
    const char* line;
    bool plain;
  };
  const Case cases[] = {
      {"three quoted values", "INSERT INTO Food VALUES FROM ( \"a\" , \"b\" , \"c\" ) ;", true},
      {"values without commas", "INSERT INTO Food VALUES FROM ( \"a\" \"b\" \"c\" ) ;", true},
      {"an unquoted value", "INSERT INTO Food VALUES FROM ( 12 , \"b\" , \"c\" ) ;", true},
      {"no values", "INSERT INTO Food VALUES FROM ( ) ;", true},
      {"blanks and tabs of any length", "INSERT  INTO\tFood VALUES FROM (  \"a\"\t, 2 ) ;", true},
      {"a value split by a blank", "INSERT INTO Food VALUES FROM ( \"a b\" , \"c\" ) ;", false},
      {"a quote alone", "INSERT INTO Food VALUES FROM ( \" , \"c\" ) ;", false},
      {"a comma stuck to a value", "INSERT INTO Food VALUES FROM ( 1, \"b\" , \"c\" ) ;", false},
      {"a comma stuck to a quoted value", "INSERT INTO Food VALUES FROM ( \"a\", \"b\" ) ;", false},
      {"a ( stuck to a value", "INSERT INTO Food VALUES FROM ( (1 , \"b\" ) ;", false},
      {"a ) ahead of the last", "INSERT INTO Food VALUES FROM ( \"a\" ) \"b\" ) ;", false},
      {"the ; stuck", "INSERT INTO Food VALUES FROM ( \"a\" , \"b\" , \"c\" );", false},
      {"tokens after the list", "INSERT INTO Food VALUES FROM ( \"a\" ) x ) ;", false},
      {"no INTO", "INSERT Food VALUES FROM ( \"a\" , \"b\" , \"c\" ) x ;", false},
      {"another statement", "SHOW Food ;", false},
  };
  DBEngine engine;
  engine.createTable(foodTable());
  for (const Case& c : cases) {
    const std::string_view line = c.line;
    std::vector<std::string_view> tokens;
    dbms::detail::appendTokens(line.data(), line.data() + line.size(), tokens);
    EXPECT_EQ(c.plain, plainInsert(tokens)) << c.label;
    if (c.plain) {
      EXPECT_TRUE(lineNotes(tokens, engine, false, false).empty()) << c.label;
    }
  }
}

// The tokens of the line just run come from the engine's views of it; a line the engine holds
// no views of, another one or one of so many tokens that the engine gave their room back, is
// read again.
TEST(TokensRun, AreTheEnginesViewsOfTheLineRunOrTheLineReadAgain) {
  DBEngine engine;
  engine.setFailureMode(dbms::FailureMode::throwInsteadOfExit);
  engine.createTable(foodTable());
  CaptureOutput out;
  const std::string line = "SHOW  Food ;";
  parseLine(line, engine);
  const Tokens& run = tokensRun(line, engine);
  EXPECT_EQ((Tokens{"SHOW", "Food", ";"}), run);
  EXPECT_EQ(&dbms::detail::EngineAccess::lineBuffers(engine).tokens, &run);
  EXPECT_EQ((Tokens{"OPEN", "Food", ";"}), tokensRun("OPEN Food ;", engine)) << "a line not run";
  std::string many = "OPEN";
  for (int i = 0; i < 70000; ++i) many += " x";
  many += " ;";
  parseLine(many, engine);
  const Tokens& again = tokensRun(many, engine);
  ASSERT_EQ(70002u, again.size());
  EXPECT_EQ("OPEN", again.front());
  EXPECT_EQ(";", again.back());
}

TEST(ShownText, EscapesControlBytesAndCutsLongWords) {
  struct Case {
    const char* label;
    std::string text;
    std::string expected;
  };
  const std::string sixty(60, 'n');
  const std::string e = "\xc3\xa9";  // é, two bytes
  const Case cases[] = {
      {"plain text", "Pets", "Pets"},
      {"an escape sequence", "a\x1b[31mred", "a\\x1b[31mred"},
      {"a NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"a character of two bytes", "caf" + e, "caf" + e},
      {"a byte of no character",
       "a\x9b"
       "b",
       "a\\x9bb"},
      {"a C1 control in UTF-8",
       "a\xc2\x9b"
       "b",
       "a\\xc2\\x9bb"},
      {"sixty bytes whole", sixty, sixty},
      {"sixty-one bytes cut", sixty + "n", sixty + "..."},
      {"a character is not cut", std::string(59, 'n') + e, std::string(59, 'n') + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, shown(c.text)) << c.label;
}

}  // namespace
