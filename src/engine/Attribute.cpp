#include "dbms/Attribute.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "platform/Threads.h"

namespace dbms {

namespace {

// The limits of getSize()'s int and of 32-bit block offsets.
const size_t kMostValues = INT_MAX;
const size_t kMostBytes = UINT32_MAX;

// Ranges of rows among threads against one (relational_bench, 7 cores, paired): Selection/1000000
// (300,000 values, 3 threads) 3.25-3.46 ms against 3.82-4.85; Union/100000 on 2 was 8.4
// against 6.5.
const size_t kValuesPerCopyThread = 100000;

// The bytes a length takes in the narrowest form that holds it.
unsigned widthFor(size_t length) {
  // 255 still takes one byte, 256 takes two, 65,535 two and 65,536 four.
  if (length <= UINT8_MAX) return 1;
  if (length <= UINT16_MAX) return 2;
  return 4;
}

}  // namespace

Attribute::Attribute() = default;

Attribute::Attribute(std::string name, std::string type, bool key)
    : name(std::move(name)), type(std::move(type)), key(key) {}

Attribute::Attribute(std::string name, std::string type, bool key, int width)
    : name(std::move(name)), type(std::move(type)), key(key), width(width) {}

// The watch is left out: it stays with the object it was set on, and the copy holds values of its
// own.
Attribute::Held::Held(const Held& other)
    : bytes(other.bytes),
      lengths(other.lengths),
      starts(other.starts),
      lengthWidth(other.lengthWidth) {}

// The watch travels with the values and is told the new place once all members are set. The source
// goes back to one-byte lengths, which suits its emptied buffer.
Attribute::Held::Held(Held&& other) noexcept
    : bytes(std::move(other.bytes)),
      lengths(std::move(other.lengths)),
      starts(std::move(other.starts)),
      lengthWidth(std::exchange(other.lengthWidth, 1)),
      watch(std::exchange(other.watch, nullptr)) {
  if (watch != nullptr) watch->moved(*this);
}

Attribute::Held& Attribute::Held::operator=(Held&& other) noexcept {
  if (this == &other) return *this;
  // The values held so far go to their watcher before they are overwritten. Self-assignment has to
  // leave earlier, or it would hand over the very values it is to keep.
  handOver();
  bytes = std::move(other.bytes);
  lengths = std::move(other.lengths);
  starts = std::move(other.starts);
  lengthWidth = std::exchange(other.lengthWidth, 1);
  watch = std::exchange(other.watch, nullptr);
  if (watch != nullptr) watch->moved(*this);
  return *this;
}

Attribute::Held::~Held() { handOver(); }

void Attribute::Held::handOver() noexcept {
  if (watch == nullptr) return;
  // watch is cleared before the call, so that if takeValues moves the values out of this object,
  // the move finds no watcher here and reports nothing.
  std::exchange(watch, nullptr)->takeValues(std::move(*this));
}

void Attribute::Held::setWatch(Watch* watcher) const {
  // There is room for one watcher. A different one already here gets beforeChange and is let go
  // before the new one is set.
  if (watch != nullptr && watcher != nullptr && watch != watcher) prepareChange();
  watch = watcher;
}

// A watcher hears of one change: it is dropped after beforeChange, and later changes make no call
// until setWatch is used again.
void Attribute::Held::prepareChange() const {
  if (watch == nullptr) return;
  watch->beforeChange(*this);
  watch = nullptr;
}

// Moves the ends of all three buffers together, so that they describe the same number of values.
// It writes no lengths or offsets: when the column grows, the put methods must already have filled
// them in.
void Attribute::setExtent(size_t values, size_t valueBytes) noexcept {
  held.bytes.resize(valueBytes);
  held.lengths.resize(values * held.lengthWidth);
  held.starts.resize(blocksFor(values) * sizeof(uint32_t));
}

// An upper bound read off the form alone, without a scan: a column with two-byte lengths answers
// 65,535 even if its longest value has 3 bytes.
size_t Attribute::longestHeld() const {
  if (held.lengthWidth == 1) return UINT8_MAX;
  if (held.lengthWidth == 2) return UINT16_MAX;
  return UINT32_MAX;
}

// The length must fit the present form, since the cast drops the higher bits: 300 in a one-byte
// form would become 44.
void Attribute::setLength(size_t index, size_t length) noexcept {
  unsigned char* const to = held.lengths.as<unsigned char>();
  if (held.lengthWidth == 1) {
    to[index] = static_cast<unsigned char>(length);
  } else if (held.lengthWidth == 2) {
    const auto narrow = static_cast<uint16_t>(length);
    std::memcpy(to + 2 * index, &narrow, 2);
  } else {
    const auto wide = static_cast<uint32_t>(length);
    std::memcpy(to + 4 * index, &wide, 4);
  }
}

void Attribute::reserveMore(size_t values, size_t valueBytes, size_t longest) {
  const size_t count = valueCount();
  const size_t used = held.bytes.size();
  // Subtracting from the limits, instead of adding to the counts, keeps the test itself from
  // overflowing.
  if (values > kMostValues - count || valueBytes > kMostBytes - used) throw std::bad_alloc();
  const size_t total = count + values;
  const bool many = values > 1;
  constexpr size_t kStart = sizeof(uint32_t);
  // Reserving changes no size, so if a later step throws, the column still holds the values it
  // had.
  held.bytes.reserve(used + valueBytes, 64, kMostBytes, many);
  held.starts.reserve(blocksFor(total) * kStart, 4 * kStart, blocksFor(kMostValues) * kStart, many);
  const unsigned wider = widthFor(longest);
  if (wider <= held.lengthWidth) {
    held.lengths.reserve(total * held.lengthWidth, 16, kMostValues * held.lengthWidth, many);
    return;
  }
  // A longer value than the present form holds: every length moves to the wider form, in a
  // buffer of its own, made before anything changes.
  const size_t capacity = std::max({total, 2 * count, size_t{16}}) * wider;
  // Example: 10 values with one-byte lengths and one more of 300 bytes make total 11 and twice the
  // count 20, so 20 * 2 = 40 bytes are asked for.
  ColumnBuffer widened;
  widened.reserve(total * wider, capacity, capacity, many);
  held.lengths.swap(widened);
  // After the swap, widened owns the former lengths and this view reads them in their former
  // width. setLength writes by held.lengthWidth, so the width has to change after the view is
  // built and before the loop.
  const Values old(nullptr, widened.as<unsigned char>(), held.lengthWidth, nullptr, count);
  held.lengthWidth = wider;
  for (size_t i = 0; i < count; ++i) setLength(i, old.lengthAt(i));
  held.lengths.resize(count * wider);
}

// at is the value's index and end the offset of its first byte. Sizes stay as they are, so a
// caller can write many values and set the extent once. The first value of a block records its
// offset; a later one's follows by adding up the lengths before it in the block.
void Attribute::putValue(size_t at, size_t end, std::string_view value) noexcept {
  if (at % kBlockValues == 0)
    held.starts.as<uint32_t>()[at / kBlockValues] = static_cast<uint32_t>(end);
  setLength(at, value.size());
  if (!value.empty()) std::memcpy(held.bytes.as<char>() + end, value.data(), value.size());
}

// Needs a reserveMore for this value first. count is taken before the sizes grow, since it decides
// the index written and whether a new block, and with it a new entry in starts, begins.
void Attribute::appendReserved(std::string_view value) noexcept {
  const size_t count = valueCount();
  const size_t used = held.bytes.size();
  putValue(count, used, value);
  held.bytes.resize(used + value.size());
  held.lengths.resize(held.lengths.size() + held.lengthWidth);
  if (count % kBlockValues == 0) held.starts.resize(held.starts.size() + sizeof(uint32_t));
}

void Attribute::dropLast() noexcept {
  const size_t count = valueCount();
  if (count == 0) return;
  // The last value's bytes end the buffer, so cutting off its length is enough and nothing has to
  // move.
  setExtent(count - 1, held.bytes.size() - viewValues().lengthAt(count - 1));
}

void Attribute::addValue(std::string_view value, size_t times) {
  if (times == 0) return;
  // Tested by division, before value.size() * times is formed below and could overflow.
  if (!value.empty() && times > kMostBytes / value.size()) throw std::bad_alloc();
  // A view into this column's own bytes would not survive their growth: keep its offset.
  const std::less_equal<const char*> notAfter;
  const char* const own = held.bytes.as<char>();
  // std::less_equal orders even pointers into unrelated blocks, where the built-in <= promises
  // nothing.
  const bool inside = own != nullptr && notAfter(own, value.data()) &&
                      notAfter(value.data(), own + held.bytes.size()) && !value.empty();
  const size_t offset = inside ? static_cast<size_t>(value.data() - own) : 0;
  reserveMore(times, value.size() * times, value.size());
  if (inside) value = std::string_view(held.bytes.as<char>() + offset, value.size());
  if (times == 1) return appendReserved(value);
  // Many copies: the extent set once after them (relational_bench Product/1000000 under
  // callgrind: 132 million instructions, 156 with an append each).
  size_t count = valueCount();
  size_t used = held.bytes.size();
  // putValue leaves the sizes alone, so count and used carry the place from one copy to the next.
  for (size_t i = 0; i < times; ++i, ++count, used += value.size()) putValue(count, used, value);
  setExtent(count, used);
}

void Attribute::addValuesOf(const Attribute& source, size_t rows, size_t times) {
  if (times == 0 || rows == 0) return;
  const size_t values = rows;
  // The first rows end where the next value starts. When all rows are taken there is no next
  // value, and the total size serves instead.
  const size_t valueBytes =
      rows == source.valueCount() ? source.getByteSize() : source.viewValues().startOf(rows);
  if (times > kMostValues / values || (valueBytes != 0 && times > kMostBytes / valueBytes)) {
    throw std::bad_alloc();
  }
  // The source's form gives the bound, without a search for its longest value. This column's
  // lengths become at least as wide as the source's, so putRun cuts none.
  reserveMore(values * times, valueBytes * times, source.longestHeld());
  // Read through source only now: when it is this column, its buffers may have moved.
  const Values from = source.viewValues();
  size_t count = valueCount();
  size_t used = held.bytes.size();
  // Example: 3 rows of 10 bytes in all, added twice to 5 values of 20 bytes, go to index 5 at byte
  // 20 and index 8 at byte 30.
  for (size_t t = 0; t < times; ++t, count += rows) used = putRun(count, used, from, 0, rows);
  setExtent(count, used);
}

// Measures what reserveMore needs to know before a copy. A row named twice counts twice. It only
// reads the values, so several threads can measure ranges of one column together.
Attribute::Extent Attribute::extentAt(const Values& values, const int* positions,
                                      size_t count) noexcept {
  Extent extent;
  for (size_t i = 0; i < count; ++i) {
    const size_t length = values.lengthAt(static_cast<size_t>(positions[i]));
    extent.bytes += length;
    extent.longest = std::max(extent.longest, length);
  }
  return extent;
}

void Attribute::addValuesAt(const Attribute& source, const std::vector<int>& positions) {
  const Extent extent = extentAt(source.viewValues(), positions.data(), positions.size());
  reserveMore(positions.size(), extent.bytes, extent.longest);
  const size_t count = valueCount();
  // The source is viewed again after reserveMore: it may be this column, whose buffers may have
  // moved.
  const size_t used =
      putAt(count, held.bytes.size(), source.viewValues(), positions.data(), positions.size());
  setExtent(count + positions.size(), used);
}

// Returns the offset just past the last byte written. It touches only the indexes from at to at +
// count and the bytes from end on, and leaves the sizes alone, so threads can fill separate ranges
// of one column at once.
size_t Attribute::putAt(size_t at, size_t end, const Values& source, const int* positions,
                        size_t count) noexcept {
  // Runs copied whole: relational_bench Union/1000000 66.7 ms, 85.1 value by value.
  // Lone one-byte lengths untested: relational_bench Selection/1000000 0.98x, 1.28x with tests.
  const bool narrow = held.lengthWidth == 1 && source.width == 1;
  unsigned char* const toLengths = held.lengths.as<unsigned char>();
  uint32_t* const toStarts = held.starts.as<uint32_t>();
  char* const toBytes = held.bytes.as<char>();
  size_t used = end;
  for (size_t i = 0; i < count;) {
    const size_t from = static_cast<size_t>(positions[i]);
    // Positions 4, 5, 6, 9 give a run of 3 from row 4, then row 9 alone. A repeated row, as in 3,
    // 3, ends the run.
    size_t run = 1;
    while (i + run < count && static_cast<size_t>(positions[i + run]) == from + run) ++run;
    i += run;
    if (run > 1) {
      used = putRun(at, used, source, from, run);
      at += run;
    } else if (narrow) {
      // The work of putValue without its width tests: both columns use one-byte lengths, so the
      // length fits as it is.
      const size_t length = source.lengths[from];
      if (at % kBlockValues == 0) toStarts[at / kBlockValues] = static_cast<uint32_t>(used);
      toLengths[at++] = static_cast<unsigned char>(length);
      if (length != 0) std::memcpy(toBytes + used, source.bytes + source.startOf(from), length);
      used += length;
    } else {
      const std::string_view value = source[from];
      putValue(at++, used, value);
      used += value.size();
    }
  }
  return used;
}

size_t Attribute::putRun(size_t at, size_t end, const Values& source, size_t from,
                         size_t run) noexcept {
  // Lengths of equal width are copied as bytes; otherwise each is rewritten in this column's form.
  if (source.width == held.lengthWidth) {
    std::memcpy(held.lengths.as<unsigned char>() + at * held.lengthWidth,
                source.lengths + from * held.lengthWidth, run * held.lengthWidth);
  } else {
    for (size_t i = 0; i < run; ++i) setLength(at + i, source.lengthAt(from + i));
  }
  const size_t start = source.startOf(from);
  size_t next = end;
  uint32_t* const toStarts = held.starts.as<uint32_t>();
  for (size_t i = 0; i < run; ++i) {
    // Offsets are worked out anew, not copied: the run may begin at another place within a block
    // than it had in the source, and its bytes land elsewhere.
    if ((at + i) % kBlockValues == 0)
      toStarts[(at + i) / kBlockValues] = static_cast<uint32_t>(next);
    next += source.lengthAt(from + i);
  }
  // A run's values lie side by side in the source, so one copy takes them all. Nothing is copied
  // when all are empty, as the byte buffers may then be null.
  if (next != end) std::memcpy(held.bytes.as<char>() + end, source.bytes + start, next - end);
  return next;
}

void Attribute::removeCell(int index) {
  // The watcher is called first, while the old values are still whole.
  held.prepareChange();
  const size_t at = static_cast<size_t>(index);
  const size_t count = valueCount();
  const size_t used = held.bytes.size();
  const Values values = viewValues();
  const size_t start = values.startOf(at);
  const size_t length = values.lengthAt(at);
  char* const data = held.bytes.as<char>();
  // The later bytes slide down over the removed ones: taking 2 bytes at offset 5 out of 12 moves
  // the 5 bytes from offset 7 to offset 5.
  if (used > start + length)
    std::memmove(data + start, data + start + length, used - start - length);
  unsigned char* const lengthData = held.lengths.as<unsigned char>();
  std::memmove(lengthData + at * held.lengthWidth, lengthData + (at + 1) * held.lengthWidth,
               (count - at - 1) * held.lengthWidth);
  setExtent(count - 1, used - length);
  // The blocks after the one that held the value begin one value later than before.
  const Values shifted = viewValues();
  uint32_t* const toStarts = held.starts.as<uint32_t>();
  // The block that held the value keeps its offset, as nothing before it moved. A later block
  // starts at the previous block's start plus that block's lengths, so the loop must go upwards,
  // from entries already corrected.
  for (size_t block = at / kBlockValues + 1; block * kBlockValues < count - 1; ++block) {
    size_t blockStart = toStarts[block - 1];
    for (size_t i = (block - 1) * kBlockValues; i < block * kBlockValues; ++i) {
      blockStart += shifted.lengthAt(i);
    }
    toStarts[block] = static_cast<uint32_t>(blockStart);
  }
}

// The strings are copies, so unlike views they outlast a change to the column.
std::vector<std::string> Attribute::getValues() const {
  std::vector<std::string> values;
  values.reserve(valueCount());
  for (std::string_view value : viewValues()) values.emplace_back(value);
  return values;
}

std::string Attribute::getName() const { return name; }

void Attribute::setName(std::string newName) noexcept { name = std::move(newName); }

std::string Attribute::getType() const { return type; }

bool Attribute::isKey() const { return key; }

int Attribute::getWidth() const { return width; }

// Goes through the move assignment, so a watcher is offered the old values before they are
// dropped.
void Attribute::clearAllValues() noexcept { held = Held(); }

namespace detail {

void addValuesAt(std::vector<Attribute>& columns, const std::vector<Attribute>& sources,
                 const std::vector<int>& positions, unsigned limit) {
  const unsigned threads =
      platform::threadsFor(limit, positions.size() * columns.size(), kValuesPerCopyThread);
  if (threads <= 1) {
    for (size_t k = 0; k < columns.size(); ++k) columns[k].addValuesAt(sources[k], positions);
    return;
  }
  const size_t total = positions.size();
  // extents[k * threads + t]: range t of column k.
  std::vector<Attribute::Extent> extents(columns.size() * threads);
  platform::runPieces(threads, [&](size_t t) {
    const platform::Range range = platform::rangeOf(total, threads, t);
    for (size_t k = 0; k < columns.size(); ++k) {
      // With 3 threads, range 2 of column 1 lands in extents[5]. Each piece writes elements of its
      // own, so no lock is needed.
      extents[k * threads + t] = Attribute::extentAt(sources[k].viewValues(),
                                                     positions.data() + range.begin, range.size());
    }
  });
  // Every column's room is made before any value is written, so that a failure changes none.
  std::vector<size_t> counts(columns.size());
  std::vector<size_t> bytesBefore(columns.size() * threads);
  for (size_t k = 0; k < columns.size(); ++k) {
    Attribute& column = columns[k];
    size_t bytes = column.getByteSize();
    size_t longest = 0;
    for (size_t t = 0; t < threads; ++t) {
      // Example: a column of 100 bytes with ranges of 40, 60 and 50 bytes gets the starts 100, 140
      // and 200, and 250 as its new size.
      bytesBefore[k * threads + t] = bytes;
      bytes += extents[k * threads + t].bytes;
      longest = std::max(longest, extents[k * threads + t].longest);
    }
    // longest covers all the ranges, so any widening of the lengths happens here, before the
    // threads write in the form they find.
    column.reserveMore(total, bytes - column.getByteSize(), longest);
    counts[k] = column.valueCount();
  }
  platform::runPieces(threads, [&](size_t t) {
    const platform::Range range = platform::rangeOf(total, threads, t);
    for (size_t k = 0; k < columns.size(); ++k) {
      columns[k].putAt(counts[k] + range.begin, bytesBefore[k * threads + t],
                       sources[k].viewValues(), positions.data() + range.begin, range.size());
    }
  });
  // The sizes change after all the writing, and the last range's start plus its bytes is the
  // column's new end.
  for (size_t k = 0; k < columns.size(); ++k) {
    const size_t last = k * threads + threads - 1;
    columns[k].setExtent(counts[k] + total, bytesBefore[last] + extents[last].bytes);
  }
}

Attribute emptyColumnLike(const Attribute& column) {
  return Attribute(column.getName(), column.getType(), column.isKey(), column.getWidth());
}

std::string typeLine(const std::string& type, int width) {
  // Width shows for VARCHAR alone: with 20 it gives VARCHAR(20), while other types ignore it.
  if (type != "VARCHAR") return type;
  return type + "(" + std::to_string(width) + ")";
}

}  // namespace detail

}  // namespace dbms
