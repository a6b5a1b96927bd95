// The relational operations at 10k, 100k and 1M rows, union and selection at 10M too. The
// operations take their tables by value; the copies handed to them are made, and the results
// destroyed, outside the timed part.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

// Times op(copy of first, copy of second) once per iteration; returns the last result.
template <typename Op>
Relation timeOnCopies(benchmark::State& state, const Relation& first, const Relation& second,
                      Op op) {
  std::vector<Relation> results;
  results.reserve(1);
  for (auto _ : state) {
    state.PauseTiming();
    results.clear();
    Relation a = first;
    Relation b = second;
    state.ResumeTiming();
    results.push_back(op(std::move(a), std::move(b)));
  }
  state.SetItemsProcessed(state.iterations() * (first.getRowCount() + second.getRowCount()));
  return results.empty() ? Relation("none") : std::move(results.back());
}

// Every tenth row holds the value looked for.
void BM_Selection(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Relation table = threeColumnTable("T", rows);
  Attribute marks("c", "VARCHAR", false, 20);
  for (int i = 0; i < rows; ++i) marks.addCell(i % 10 ? "miss" : "hit");
  Relation marked("T", {table[0], table[1], marks});
  DBEngine engine;
  timeOnCopies(state, marked, Relation("unused"), [&engine](Relation t, Relation) {
    return engine.selection("c", "hit", std::move(t));
  });
}
BENCHMARK(BM_Selection)->Apply(sizes)->Arg(10000000);

// A selection on a table the engine stores, as a program calls it: through the by-value form,
// which copies the table first (timed here), and through selectionOf, which reads it in place.
template <bool kInPlace>
void BM_SelectionOfStored(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Relation table = threeColumnTable("T", rows);
  Attribute marks("c", "VARCHAR", false, 20);
  for (int i = 0; i < rows; ++i) marks.addCell(i % 10 ? "miss" : "hit");
  DBEngine engine;
  engine.createTable(Relation("T", {table[0], table[1], marks}));
  const Relation& stored = engine.getTableFromName("T");
  for (auto _ : state) {
    if (kInPlace) {
      benchmark::DoNotOptimize(engine.selectionOf(stored, "c", "hit"));
    } else {
      benchmark::DoNotOptimize(engine.selection("c", "hit", stored));
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK_TEMPLATE(BM_SelectionOfStored, false)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_SelectionOfStored, true)->Apply(sizes);

void BM_Projection(benchmark::State& state) {
  DBEngine engine;
  timeOnCopies(state, threeColumnTable("T", static_cast<int>(state.range(0))), Relation("unused"),
               [&engine](Relation t, Relation) {
                 return engine.projection({"c", "a"}, std::move(t));
               });
}
BENCHMARK(BM_Projection)->Apply(sizes);

// Renames the columns of one table back and forth: rename changes the table it is given in
// place, so no copy is made for it.
void BM_Rename(benchmark::State& state) {
  DBEngine engine;
  Relation table = threeColumnTable("T", static_cast<int>(state.range(0)));
  const std::vector<std::string> names[2] = {{"a", "b", "c"}, {"x", "y", "z"}};
  size_t turn = 0;
  for (auto _ : state) {
    engine.rename(table, names[turn], names[1 - turn]);
    turn = 1 - turn;
  }
}
BENCHMARK(BM_Rename)->Apply(sizes);

// Two tables of `rows` rows each that share half their rows.
void BM_Union(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  DBEngine engine;
  const Relation result = timeOnCopies(
      state, threeColumnTable("A", rows), threeColumnTable("B", rows, rows / 2),
      [&engine](Relation a, Relation b) { return engine.setUnion(std::move(a), std::move(b)); });
  if (result.getRowCount() != rows + rows / 2) state.SkipWithError("the union lost or added rows");
}
BENCHMARK(BM_Union)->Apply(sizes)->Arg(200000)->Arg(10000000);

// The argument is the number of result rows: a square product of two tables (300 x 300 and
// 3,000 x 3,000 for the figures against other engines).
void BM_Product(benchmark::State& state) {
  const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(state.range(0)))));
  DBEngine engine;
  timeOnCopies(state, threeColumnTable("A", side), threeColumnTable("B", side),
               [&engine](Relation a, Relation b) {
                 return engine.product("P", std::move(a), std::move(b));
               });
}
BENCHMARK(BM_Product)->Apply(sizes)->Arg(90000)->Arg(9000000);

}  // namespace

BENCHMARK_MAIN();
