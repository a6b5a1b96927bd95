#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <iostream>
#include <sstream>

#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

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
  // Index 1 is C, the second table created; the row must not show up in C below, so getRelations
  // hands out copies.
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
  // Differs from the stored name only in case, so this also pins lookup as case-sensitive.
  engine.insertValues("food", {"a", "b", "c"});
  EXPECT_EQ("", out.text());
  EXPECT_EQ(3, engine.getTableFromName("Food").getRowCount());
}

// runLine writes what the shell prints for a line to the stream it is given, byte for byte as
// parse writes it to the engine's output, and nothing to standard output; the engine's output
// is as before afterwards, also when the line throws.
TEST(DBEngineStatements, RunLineWritesToTheStreamGiven) {
  const char* const lines[] = {
      "CREATE TABLE T ( id INTEGER , name VARCHAR(8) ) ;",
      "INSERT INTO T VALUES FROM ( 1 , \"Ann\" ) ;",
      "SHOW T ;",
      "UPDATE T SET ( name = \"Bo\" ) ;",
      "SHOW T",
      "CREATE TABLE U (id INTEGER) ;",
  };
  DBEngine printing;
  DBEngine running;
  std::string printed;
  std::ostringstream written;
  {
    CaptureOutput out;
    for (const char* line : lines) parse(line, printing);
    printed = out.text();
  }
  CaptureOutput out;
  for (const char* line : lines) runLine(line, running, written);
  EXPECT_EQ(printed, written.str());
  EXPECT_NE(std::string::npos, printed.find("Syntax error! 2"));
  EXPECT_EQ("", out.text());
  EXPECT_EQ(&std::cout, &running.getOutput());

  running.setFailureMode(FailureMode::throwAlways);
  std::ostringstream refused;
  EXPECT_THROW(runLine("SHOW Nothing ;", running, refused), dbms::Error);
  EXPECT_EQ(&std::cout, &running.getOutput());
  EXPECT_EQ(
      "TokenList: SHOW  Nothing  ;  \n\nPassing the following arguments to dbEngine: \n"
      "Command: SHOW\n",
      refused.str());
  EXPECT_EQ("", out.text());
}

// A SHOW whose engine's interrupt flag is set prints its echoes and none of the table.
TEST(DBEngineStatements, AnInterruptedShowPrintsNoMoreOfTheTable) {
  DBEngine engine;
  engine.createTable(foodTable());
  std::atomic<bool> stop{true};
  engine.setInterruptFlag(&stop);
  std::ostringstream out;
  runLine("SHOW Food ;", engine, out);
  EXPECT_EQ(std::string::npos, out.str().find("Pancakes"));
  EXPECT_NE(std::string::npos, out.str().find("Command: SHOW"));
  stop = false;
  runLine("SHOW Food ;", engine, out);
  EXPECT_NE(std::string::npos, out.str().find("Pancakes"));
}

TEST(DBEngineCatalog, FindsTheFirstOfManyTables) {
  DBEngine engine;
  // Names repeat every 100 tables: T7 is created at i = 7, 107, 207 and so on, and T100 never.
  for (int i = 0; i < 1000; ++i) engine.createTable("T" + std::to_string(i % 100));
  EXPECT_EQ(nullptr, engine.findTable("T100"));
  EXPECT_EQ(&engine.getTableFromName("T7"), engine.findTable("T7"));
}

TEST(DBEngineCatalogDeathTest, UnknownNameEndsTheProcessWithStatusOne) {
  DBEngine engine;
  engine.createTable(foodTable());
  // The call runs in a child process, so its exit leaves the test running; the empty pattern
  // accepts any error output.
  EXPECT_EXIT(engine.getTableFromName("FOOD"), ::testing::ExitedWithCode(1), "");
}

// The version header and the library's own answer both carry the project's version, which the
// build passes to this test as DBMS_PROJECT_VERSION_*.
TEST(LibraryVersion, HeaderAndFunctionAgreeWithTheProjectVersion) {
  EXPECT_EQ(DBMS_PROJECT_VERSION_MAJOR, DBMS_VERSION_MAJOR);
  EXPECT_EQ(DBMS_PROJECT_VERSION_MINOR, DBMS_VERSION_MINOR);
  EXPECT_EQ(DBMS_PROJECT_VERSION_PATCH, DBMS_VERSION_PATCH);
  EXPECT_STREQ(DBMS_PROJECT_VERSION, DBMS_VERSION_STRING);
  EXPECT_STREQ(DBMS_PROJECT_VERSION, dbms::libraryVersion());
}

}  // namespace
