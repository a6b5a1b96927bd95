// The relational operations at 10k, 100k and 1M rows.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench_support.h"

namespace {

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

// Every tenth row holds the value looked for.
void BM_Selection(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Relation table = threeColumnTable("T", rows);
  Attribute marks("c", "VARCHAR", false, 20);
  for (int i = 0; i < rows; ++i) marks.addCell(i % 10 ? "miss" : "hit");
  Relation marked("T", {table[0], table[1], marks});
  DBEngine engine;
  for (auto _ : state) benchmark::DoNotOptimize(engine.selection("c", "hit", marked));
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_Selection)->Apply(sizes);

void BM_Projection(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Relation table = threeColumnTable("T", rows);
  DBEngine engine;
  for (auto _ : state) benchmark::DoNotOptimize(engine.projection({"c", "a"}, table));
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_Projection)->Apply(sizes);

// Two tables of `rows` rows each that share half their rows.
void BM_Union(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Relation first = threeColumnTable("A", rows);
  Relation second = threeColumnTable("B", rows, rows / 2);
  DBEngine engine;
  for (auto _ : state) benchmark::DoNotOptimize(engine.setUnion(first, second));
  state.SetItemsProcessed(state.iterations() * 2 * rows);
}
BENCHMARK(BM_Union)->Apply(sizes)->Arg(200000);

// The argument is the number of result rows: a square product of two tables.
void BM_Product(benchmark::State& state) {
  const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(state.range(0)))));
  Relation first = threeColumnTable("A", side);
  Relation second = threeColumnTable("B", side);
  DBEngine engine;
  for (auto _ : state) benchmark::DoNotOptimize(engine.product("P", first, second));
  state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_Product)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
