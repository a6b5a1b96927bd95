// What the shell says about a line: the INSERT lines it tells apart without reading them whole,
// and how a typed word is shown in a hint.
#include "shell/Hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbms/DBEngine.h"
#include "test_support.h"

namespace {

using dbms::shell::lineNotes;
using dbms::shell::plainInsert;
using dbms::shell::shown;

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
      {"no values", "INSERT INTO Foodie VALUES FROM ( ) ;", false},
      {"two blanks ahead of the values", "INSERT  INTO Food VALUES FROM ( \"a\" ) ;", false},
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
    EXPECT_EQ(c.plain, plainInsert(c.line)) << c.label;
    if (c.plain) {
      EXPECT_TRUE(lineNotes(c.line, engine, false, false).empty()) << c.label;
    }
  }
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
