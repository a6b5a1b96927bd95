// Engines on threads: separate engines used on separate threads at the same time, statements,
// files and every relational operation included, give each the result it gives alone; and one
// engine's const operations run from several threads at once. Run under ThreadSanitizer in CI,
// where any shared state between the engines shows as a race.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One engine's whole session: a table made and filled by statements, shown and saved, the log
// saved, then each relational operation on it. Returns what it printed and what the operations
// gave, which depend on k alone.
std::string session(int k) {
  DBEngine engine;
  engine.setFailureMode(FailureMode::throwAlways);
  std::ostringstream out;
  const std::string name = "T" + std::to_string(k);
  runLine("CREATE TABLE " + name + " ( id INTEGER , name VARCHAR(8) ) ;", engine, out);
  for (int i = 0; i < 600; ++i) {
    runLine("INSERT INTO " + name + " VALUES FROM ( " + std::to_string(i % (40 + k)) + " , \"n" +
                std::to_string(i % 7) + "\" ) ;",
            engine, out);
  }
  runLine("SHOW " + name + " ;", engine, out);
  runLine("SAVE " + name + " ;", engine, out);
  try {
    runLine("SHOW Nothing ;", engine, out);
  } catch (const Error& error) {
    out << "caught " << static_cast<int>(error.kind());
  }
  engine.save();

  const Relation& table = engine.getTableFromName(name);
  Relation other = engine.projectionOf(table, {"id", "name"});
  std::string text = out.str();
  text += describe(engine.selectionOf(table, "name", "n3"));
  text += describe(engine.selection("id", "5", table));
  text += describe(engine.projectionOf(table, {"name"}));
  text += describe(engine.unionOf(table, engine.selectionOf(other, "name", "n1")));
  text += describe(engine.productOf("P", engine.selectionOf(table, "id", "1"),
                                    engine.selectionOf(table, "id", "2")));
  engine.rename(other, {"id", "name"}, {"a", "b"});
  text += describe(other);
  text += fileText(name + ".txt");
  return text;
}

class EnginesOnThreads : public InScratchFolder {};

TEST_F(EnginesOnThreads, SeparateEnginesRunAtOnceAsEachRunsAlone) {
  const int kEngines = 8;
  std::vector<std::string> alone(kEngines);
  for (int k = 0; k < kEngines; ++k) alone[k] = session(k);
  const std::string logAlone = fileText("savefile.txt");

  std::vector<std::string> together(kEngines);
  std::vector<std::thread> threads;
  for (int k = 0; k < kEngines; ++k)
    threads.emplace_back([k, &together] { together[k] = session(k); });
  for (std::thread& thread : threads) thread.join();
  for (int k = 0; k < kEngines; ++k) EXPECT_EQ(alone[k], together[k]) << "engine " << k;
  // Every engine wrote the same log file whole; the last one stands, one session's lines.
  const std::string log = fileText("savefile.txt");
  EXPECT_EQ(600u + 4u, static_cast<size_t>(std::count(log.begin(), log.end(), '\n'))) << log;
  EXPECT_NE(std::string::npos, logAlone.find("CREATE TABLE T7"));
}

TEST(OneEngineOnThreads, ConstOperationsRunFromSeveralThreadsAtOnce) {
  DBEngine engine;
  engine.createTable(foodTable());
  engine.createTable(moarFoodTable());
  const DBEngine& reader = engine;
  auto work = [&reader] {
    const Relation& food = reader.getTableFromName("Food");
    const Relation& moar = reader.getTableFromName("MoarFood");
    std::string text;
    for (int i = 0; i < 200; ++i) {
      text = describe(reader.selectionOf(food, "Lunch", "Pizza"));
      text += describe(reader.projectionOf(food, {"Dinner"}));
      text += describe(reader.unionOf(food, moar));
      text += describe(reader.productOf("P", food, moar));
      for (const std::string& name : reader.getTableNames()) text += name;
      text += std::to_string(reader.findTable("Food")->getRowCount());
    }
    return text;
  };
  const std::string expected = work();
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) threads.emplace_back([&, t] { got[t] = work(); });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : got) EXPECT_EQ(expected, text);
}

}  // namespace
