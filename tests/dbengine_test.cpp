#include <gtest/gtest.h>

#include <cstdint>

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
