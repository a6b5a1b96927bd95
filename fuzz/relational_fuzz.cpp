// Builds tables from the fuzzer's bytes, ragged ones included, and runs the engine's operations on
// them in the order the bytes choose, checking each result against what the operation promises:
// row counts, column lists, and union against a plain step-by-step search. Most tables are small;
// one in eight is large, made from a few bytes (a repeat count, a value of up to 70,000 bytes), so
// that column buffers of 4 MiB and more and every width of the value lengths are reached.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "dbms/DBApp.h"
#include "harness.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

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

// A long value: up to 70,000 copies of one letter, its length from two bytes.
std::string longText(ByteReader& in) {
  const size_t high = in.consumeIntegralInRange<size_t>(0, 255);
  const size_t length = (high << 8 | in.consumeIntegralInRange<size_t>(0, 255)) * 70000 / 65535;
  return std::string(length, static_cast<char>('a' + in.consumeIntegralInRange<int>(0, 3)));
}

// The most bytes of values that a large column is made with.
constexpr size_t kLargeColumnBytes = size_t{6} << 20;

// Up to 4,096 rows, each column one value repeated, or a long value among short ones.
Relation makeLargeTable(ByteReader& in) {
  const int columns = in.consumeIntegralInRange<int>(1, 3);
  const size_t rows = 256 * in.consumeIntegralInRange<size_t>(1, 16);
  std::vector<Attribute> list;
  list.reserve(static_cast<size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    Attribute column(smallText(in), "VARCHAR", false, 20);
    const std::string value = in.consumeBool() ? longText(in) : smallText(in);
    const size_t times = value.empty() ? rows : std::min(rows, kLargeColumnBytes / value.size());
    column.addValue(value, times);
    column.addValue(smallText(in), rows - times);
    list.push_back(column);
  }
  return Relation(smallText(in), list);
}

Relation makeTable(ByteReader& in) {
  if (in.consumeIntegralInRange<int>(0, 7) == 7) return makeLargeTable(in);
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

size_t valueBytes(const Relation& table) {
  size_t bytes = 0;
  for (const Attribute& column : table.viewAttributes()) bytes += column.getByteSize();
  return bytes;
}

// Whether the plain union, which compares every row with every row, stays quick on the table.
bool small(const Relation& table) { return longestColumn(table) <= 64; }

std::vector<std::vector<std::string>> rowsOf(const Relation& table) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(static_cast<size_t>(table.getRowCount()));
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
        if (!small(first) || !small(second)) {
          check(result.getRowCount() <= first.getRowCount() + second.getRowCount());
        } else if (first.getAttributeNames() == second.getAttributeNames()) {
          check(rowsOf(result) == plainUnion(first, second));
        } else {
          check(result.getTableName() == first.getTableName());
        }
        break;
      }
      case 4: {
        if (first.getRowCount() * second.getRowCount() > 4096) break;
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
    // A table that has grown past 4,096 rows or 16 MiB of values starts over.
    if (longestColumn(first) > 4096 || valueBytes(first) > (size_t{16} << 20)) {
      first = makeTable(in);
    }
  }
  std::cout.rdbuf(saved);
  return 0;
}
