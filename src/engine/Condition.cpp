#include "dbms/Condition.h"

#include <string_view>
#include <utility>
#include <vector>

#include "engine/ColumnStore.h"
#include "engine/Equality.h"
#include "platform/Threads.h"

namespace dbms {

using dbms::detail::ColumnStore;
using dbms::detail::valuesFrom;

namespace {

// The scan cut into ranges against one range (relational_bench Selection, paired, 7 cores):
// 300,000 rows 1.53 ms on 2 threads against 1.24, 500,000 rows 1.83 against 2.89.
const size_t kRowsPerScanThread = 250000;

// Appends to matches the rows in range whose value in values is wanted, in order. A function of
// its own rather than a lambda over references, so that the loop keeps its values in registers,
// and never inlined: inlined into its caller, relational_bench Selection/1000000 on one thread ran
// 0.9 instructions a row more under callgrind (13.7 million against 12.8).
[[gnu::noinline]] void scanRange(const ColumnStore::View values, const std::string_view wanted,
                                 const platform::Range range, std::vector<int>& matches) {
  // In order, which reads each value at constant cost.
  ColumnStore::View::iterator next = valuesFrom(values, range.begin);
  for (size_t row = range.begin; row < range.end; ++row, ++next) {
    if (*next == wanted) matches.push_back(static_cast<int>(row));
  }
}

}  // namespace

Relation dbms::detail::selectEqual(const Relation& table, const std::string& columnName,
                                   const std::string& value, unsigned threads) {
  const std::vector<Attribute>& source = table.viewAttributes();
  const size_t rows = static_cast<size_t>(table.getRowCount());
  const unsigned pieces = platform::threadsFor(threads, rows, kRowsPerScanThread);
  // The matching rows of each range of rows, the ranges in order.
  std::vector<std::vector<int>> found(pieces);
  const Attribute* scan = nullptr;
  for (const Attribute& column : source) {
    if (column.getName() == columnName) {
      scan = &column;
      break;
    }
  }
  if (scan != nullptr && rows > 0) {
    const ColumnStore::View scanValues = ColumnStore::viewOf(*scan);
    const std::string_view wanted = value;
    platform::runPieces(pieces, [&](size_t piece) {
      scanRange(scanValues, wanted, platform::rangeOf(rows, pieces, piece), found[piece]);
    });
  }
  std::vector<int> matches = std::move(found.front());
  for (size_t piece = 1; piece < pieces; ++piece) {
    matches.insert(matches.end(), found[piece].begin(), found[piece].end());
  }
  // The matching rows are found first, so that each column is filled at one growth.
  std::vector<Attribute> selected;
  selected.reserve(source.size());
  for (const Attribute& column : source) selected.push_back(emptyColumnLike(column));
  dbms::detail::addValuesAt(selected, source, matches, threads);
  return Relation("TEMP", std::move(selected));
}

Relation equality(std::string columnName, std::string value, Relation table, unsigned threads) {
  // The lookup's message, or under the table's throwAlways its Error, for an unknown column.
  table.getAttributeByName(columnName);
  Relation result = dbms::detail::selectEqual(table, columnName, value, threads);
  result.setFailureMode(table.getFailureMode());
  return result;
}

Relation equality(std::string columnName, std::string value, Relation table) {
  return equality(std::move(columnName), std::move(value), std::move(table), 1);
}

}  // namespace dbms
