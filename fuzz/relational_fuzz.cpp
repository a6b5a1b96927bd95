// Builds small tables from the fuzzer's bytes, ragged ones included, and runs the engine's
// operations on them in the order the bytes choose, checking each result against what the
// operation promises: row counts, column lists, and union against a plain step-by-step search.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "dbms/DBApp.h"
#include "harness.h"

namespace {

// The fuzzer's bytes read as small choices, front to back; zeros once they run out.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data(data), size(size) {}
  size_t remainingBytes() const { return size - pos; }
  bool consumeBool() { return next() & 1; }
  template <typename T>
  T consumeIntegralInRange(T low, T high) {
    const unsigned span = static_cast<unsigned>(high - low) + 1;
    return static_cast<T>(low + static_cast<T>(next() % span));
  }

 private:
  uint8_t next() { return pos < size ? data[pos++] : 0; }
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
};

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Few distinct texts, so that names and values collide often.
std::string smallText(ByteReader& in) {
  static const char* const kTexts[] = {"a", "b", "c", "", "A", "a ", "0", "00"};
  return kTexts[in.consumeIntegralInRange<size_t>(0, 7)];
}

Relation makeTable(ByteReader& in) {
  const int columns = in.consumeIntegralInRange<int>(0, 4);
  const bool ragged = in.consumeBool();
  const int rows = in.consumeIntegralInRange<int>(0, 12);
  std::vector<Attribute> list;
  for (int c = 0; c < columns; ++c) {
    Attribute column(smallText(in), in.consumeBool() ? "INTEGER" : "VARCHAR", in.consumeBool(),
                     in.consumeIntegralInRange<int>(-2, 30));
    const int length = ragged ? in.consumeIntegralInRange<int>(0, 12) : rows;
    for (int r = 0; r < length; ++r) column.addCell(smallText(in));
    list.push_back(column);
  }
  return Relation(smallText(in), list);
}

std::vector<std::string> names(ByteReader& in) {
  std::vector<std::string> result(in.consumeIntegralInRange<size_t>(0, 5));
  for (std::string& name : result) name = smallText(in);
  return result;
}

int longestColumn(const Relation& table) {
  int longest = 0;
  for (const Attribute& column : table.viewAttributes())
    longest = std::max(longest, column.getSize());
  return longest;
}

std::vector<std::vector<std::string>> rowsOf(const Relation& table) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < table.getRowCount(); ++i) rows.push_back(table.getTuple(i));
  return rows;
}

// Union as a plain search of the result for every row of second.
std::vector<std::vector<std::string>> plainUnion(const Relation& first, const Relation& second) {
  std::vector<std::vector<std::string>> result = rowsOf(first);
  for (const std::vector<std::string>& row : rowsOf(second)) {
    bool present = false;
    for (const std::vector<std::string>& held : result) present = present || held == row;
    if (!present) result.push_back(row);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NullBuffer discard;
  std::streambuf* saved = std::cout.rdbuf(&discard);
  ByteReader in(data, size);
  DBEngine engine;
  Relation first = makeTable(in);
  Relation second = makeTable(in);

  while (in.remainingBytes() > 0) {
    switch (in.consumeIntegralInRange<int>(0, 9)) {
      case 0: {
        Relation result = engine.selection(smallText(in), smallText(in), first);
        check(result.getTableName() == "TEMP");
        check(result.getAttributeNames() == first.getAttributeNames());
        check(result.getRowCount() <= first.getRowCount());
        break;
      }
      case 1: {
        Relation result = engine.projection(names(in), first);
        check(result.getTableName() == first.getTableName() + " Projection");
        break;
      }
      case 2: {
        std::vector<std::string> oldNames =
            in.consumeBool() ? first.getAttributeNames() : names(in);
        std::vector<std::string> newNames = names(in);
        if (in.consumeBool()) newNames.resize(oldNames.size(), "n");
        const int rows = first.getRowCount();
        engine.rename(first, oldNames, newNames);
        check(first.getRowCount() == rows);
        break;
      }
      case 3: {
        Relation result = engine.setUnion(first, second);
        if (first.getAttributeNames() == second.getAttributeNames()) {
          check(rowsOf(result) == plainUnion(first, second));
        } else {
          check(result.getTableName() == first.getTableName());
        }
        break;
      }
      case 4: {
        Relation result = engine.product(smallText(in), first, second);
        check(result.getSize() == first.getSize() + second.getSize());
        check(result.getRowCount() == first.getRowCount() * second.getRowCount());
        break;
      }
      case 5: {
        std::vector<std::string> tuple(in.consumeIntegralInRange<size_t>(0, 5), smallText(in));
        first.insertTuple(tuple);
        break;
      }
      case 6: {
        const int rows = first.getRowCount();
        first.removeTuple(in.consumeIntegralInRange<int>(-1, rows + 1));
        check(first.getRowCount() >= rows - 1 && first.getRowCount() <= rows);
        break;
      }
      case 7:
        first.insertFromRelation(in.consumeBool() ? second : first);
        break;
      case 8:
        first.display();
        break;
      default:
        std::swap(first, second);
        break;
    }
    // Keep products small: a table that has grown large starts over.
    if (longestColumn(first) > 64) first = makeTable(in);
  }
  std::cout.rdbuf(saved);
  return 0;
}
