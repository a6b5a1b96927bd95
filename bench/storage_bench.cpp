// The storage layer, the command log and the console path at 10k, 100k and 1M rows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>

#include "bench_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

// Apply calls this on a benchmark being registered, so the three row counts and the millisecond
// unit are set in one place.
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

// The tuples are built before the loop, so their string building is not timed; making and
// destroying the table is, along with the inserts.
void BM_InsertTuple(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  std::vector<std::vector<std::string>> tuples;
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    tuples.push_back({"a" + n, "b" + n, "c" + n});
  }
  for (auto _ : state) {
    // Starts each iteration from an empty table with the columns already in place; a table kept
    // across iterations would keep growing.
    Relation table = threeColumnTable("T", 0);
    for (const std::vector<std::string>& tuple : tuples) table.insertTuple(tuple);
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_InsertTuple)->Apply(sizes);

// INSERT statements through the dispatcher, echo included.
void BM_InsertStatement(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  std::vector<std::string> lines;
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    // For i = 7 this gives INSERT INTO T VALUES FROM ( "a7" , "b7" , "c7" ) ; with spaces between
    // the tokens.
    lines.push_back("INSERT INTO T VALUES FROM ( \"a" + n + "\" , \"b" + n + "\" , \"c" + n +
                    "\" ) ;");
  }
  DiscardOutput quiet;
  for (auto _ : state) {
    // A new engine per iteration, since T is created again below and has to start without rows.
    // Its setup and destruction fall inside the timed part.
    DBEngine engine;
    engine.createTable(threeColumnTable("T", 0));
    for (const std::string& line : lines) parse(line, engine);
    benchmark::DoNotOptimize(engine);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_InsertStatement)->Apply(sizes);

void BM_Display(benchmark::State& state) {
  Relation table = threeColumnTable("T", static_cast<int>(state.range(0)));
  DiscardOutput quiet;
  for (auto _ : state) table.display();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Display)->Apply(sizes);

// SAVE of one table, in a temporary working directory.
void BM_SaveStatement(benchmark::State& state) {
  ScratchFolder folder;
  if (!folder.made()) {
    state.SkipWithError("no temporary directory");
    // Leaves before the table is built, so nothing is saved outside a scratch folder.
    return;
  }
  DBEngine engine;
  engine.createTable(threeColumnTable("T", static_cast<int>(state.range(0))));
  // The tokens are those that follow the SAVE keyword; the braced list is built anew in each timed
  // iteration.
  for (auto _ : state) benchmark::DoNotOptimize(saveCMD({"T", ";"}, engine));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveStatement)->Apply(sizes);

// The command log: W1's INSERT lines logged, full blocks compressed as they fill.
void BM_LogCommands(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < state.range(0); ++i) {
    const std::string n = std::to_string(i);
    lines.push_back("INSERT INTO T VALUES FROM ( \"a" + n + "\" , \"b" + n + "\" , \"c" + n +
                    "\" ) ;");
  }
  for (auto _ : state) {
    DBEngine engine;
    // Only logs the text: no statement is carried out, so the engine needs no table T.
    for (const std::string& line : lines) engine.logCommand(line);
    benchmark::DoNotOptimize(engine);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LogCommands)->Apply(sizes);

// DBEngine::save() of such a log, its blocks decompressed, in a temporary working directory.
void BM_SaveLog(benchmark::State& state) {
  ScratchFolder folder;
  if (!folder.made()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  // The log is filled once, untimed. Saving leaves it in place, so every iteration writes the same
  // lines.
  DBEngine engine;
  for (int i = 0; i < state.range(0); ++i) {
    const std::string n = std::to_string(i);
    engine.logCommand("INSERT INTO T VALUES FROM ( \"a" + n + "\" , \"b" + n + "\" , \"c" + n +
                      "\" ) ;");
  }
  DiscardOutput quiet;
  for (auto _ : state) engine.save();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveLog)->Apply(sizes);

// Lookup by name among as many tables as the argument says.
void BM_TableLookup(benchmark::State& state) {
  const int tables = static_cast<int>(state.range(0));
  DBEngine engine;
  for (int i = 0; i < tables; ++i) engine.createTable("T" + std::to_string(i));
  int i = 0;
  for (auto _ : state) {
    // Takes the address so that no Relation is copied; building the name is part of the timed
    // work.
    benchmark::DoNotOptimize(&engine.getTableFromName("T" + std::to_string(i)));
    // 7919 shares no factor with the powers of ten used as table counts, so each table is visited
    // once before any repeats, in scattered order: with 10,000 tables, 0, 7919, 5838, 3757.
    i = (i + 7919) % tables;
  }
}
// Registered without sizes, because a single lookup is too short for its millisecond unit.
BENCHMARK(BM_TableLookup)->Arg(10000)->Arg(100000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
