// The Arrow C stream at 10k and 1M rows of three short text columns: the export (the columns'
// bytes lent, the offsets built, the values checked as UTF-8 or not; and again, of a table whose
// columns kept what the last export built), the lending alone, and the import of the exported
// stream into a table. Each exported stream and array is released, each kept form dropped, and
// each imported table destroyed, outside the timed part.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "dbms/Arrow.h"
#include "engine/SharedBytes.h"

namespace {

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

// The stream exported and its one batch taken, as a consumer starts; released untimed, and
// unless `kept`, what the columns kept of it dropped, so that the next export builds it again.
void exportTimed(benchmark::State& state, dbms::ArrowExportOptions options, bool kept = false) {
  const Relation table = threeColumnTable("T", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ArrowArrayStream stream{};
    ArrowArray batch{};
    dbms::exportArrowStream(table, &stream, options);
    stream.get_next(&stream, &batch);
    benchmark::DoNotOptimize(batch.children);
    state.PauseTiming();
    batch.release(&batch);
    stream.release(&stream);
    if (!kept) {
      for (const Attribute& column : table.viewAttributes()) {
        dbms::detail::keepArrowForm(column, nullptr);
      }
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * table.getRowCount());
}

// The values checked: every column is valid UTF-8, so each goes out as utf8.
void BM_ArrowExport(benchmark::State& state) { exportTimed(state, {}); }
BENCHMARK(BM_ArrowExport)->Apply(sizes);

// The caller vouches for UTF-8: no check.
void BM_ArrowExportUnchecked(benchmark::State& state) {
  exportTimed(state, dbms::ArrowExportOptions{dbms::ArrowExportOptions::Text::utf8});
}
BENCHMARK(BM_ArrowExportUnchecked)->Apply(sizes);

// The table exported again, unchanged: the columns lend what they kept.
void BM_ArrowExportAgain(benchmark::State& state) { exportTimed(state, {}, true); }
BENCHMARK(BM_ArrowExportAgain)->Apply(sizes);

// The three columns' bytes lent through the seam the export takes them from.
void BM_ShareValueBytes(benchmark::State& state) {
  const Relation table = threeColumnTable("T", static_cast<int>(state.range(0)));
  std::vector<dbms::detail::SharedBytes> lent;
  lent.reserve(3);
  for (auto _ : state) {
    for (const Attribute& column : table.viewAttributes()) {
      lent.push_back(dbms::detail::shareValueBytes(column));
    }
    state.PauseTiming();
    lent.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ShareValueBytes)->Apply(sizes);

// A stream as the export makes it, imported into a table.
void BM_ArrowImport(benchmark::State& state) {
  const Relation table = threeColumnTable("T", static_cast<int>(state.range(0)));
  std::vector<Relation> imported;
  imported.reserve(1);
  for (auto _ : state) {
    state.PauseTiming();
    imported.clear();
    ArrowArrayStream stream{};
    dbms::exportArrowStream(table, &stream);
    state.ResumeTiming();
    imported.push_back(dbms::importArrowStream("T", &stream));
  }
  if (imported.back().getRowCount() != table.getRowCount()) {
    state.SkipWithError("the import lost or added rows");
  }
  state.SetItemsProcessed(state.iterations() * table.getRowCount());
}
BENCHMARK(BM_ArrowImport)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
