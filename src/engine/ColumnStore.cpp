// The column (Attribute) over its store, and the store's own work.
#include "engine/ColumnStore.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "dbms/Attribute.h"
#include "platform/Threads.h"

namespace dbms {

using detail::ColumnStore;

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
  if (length <= UINT8_MAX) return 1;
  if (length <= UINT16_MAX) return 2;
  return 4;
}

}  // namespace

// The column.

Attribute::Attribute() = default;

Attribute::Attribute(std::string name, std::string type, bool key)
    : name(std::move(name)), type(std::move(type)), key(key) {}

Attribute::Attribute(std::string name, std::string type, bool key, int width)
    : name(std::move(name)), type(std::move(type)), key(key), width(width) {}

Attribute::Attribute(const Attribute& other)
    : store(other.store && other.store->valueCount() != 0
                ? std::make_unique<ColumnStore>(*other.store)
                : nullptr),
      name(other.name),
      type(other.type),
      key(other.key),
      width(other.width) {}

Attribute::Attribute(Attribute&& other) noexcept = default;

Attribute& Attribute::operator=(const Attribute& other) { return *this = Attribute(other); }

Attribute& Attribute::operator=(Attribute&& other) noexcept {
  if (this == &other) return *this;
  ColumnStore::release(store);
  store = std::move(other.store);
  name = std::move(other.name);
  type = std::move(other.type);
  key = other.key;
  width = other.width;
  return *this;
}

Attribute::~Attribute() { ColumnStore::release(store); }

std::string_view Attribute::Values::iterator::operator*() const {
  const ColumnStore::View values = store->view();
  return std::string_view(values.bytes + offset, values.lengthAt(index));
}

Attribute::Values::iterator& Attribute::Values::iterator::operator++() {
  offset += store->view().lengthAt(index);
  ++index;
  return *this;
}

std::string_view Attribute::Values::operator[](size_t index) const { return store->view()[index]; }

Attribute::Values Attribute::viewValues() const& {
  return Values(store.get(), store ? store->valueCount() : 0);
}

size_t Attribute::getByteSize() const { return store ? store->byteSize() : 0; }

int Attribute::getSize() const { return store ? static_cast<int>(store->valueCount()) : 0; }

void Attribute::addValue(std::string_view value, size_t times) {
  if (times == 0) return;
  ColumnStore::made(*this).addValue(value, times);
}

void Attribute::addValuesOf(const Attribute& source, size_t rows, size_t times) {
  if (times == 0 || rows == 0) return;
  ColumnStore& to = ColumnStore::made(*this);
  to.addValuesOf(*source.store, rows, times);
}

void Attribute::addValuesAt(const Attribute& source, const std::vector<int>& positions) {
  if (positions.empty()) return;
  ColumnStore& to = ColumnStore::made(*this);
  to.addValuesAt(*source.store, positions);
}

void Attribute::removeCell(int index) { store->removeAt(static_cast<size_t>(index)); }

std::vector<std::string> Attribute::getValues() const {
  std::vector<std::string> values;
  const ColumnStore::View view = ColumnStore::viewOf(*this);
  values.reserve(view.size());
  for (std::string_view value : view) values.emplace_back(value);
  return values;
}

std::string Attribute::getName() const { return name; }

void Attribute::setName(std::string newName) noexcept { name = std::move(newName); }

std::string Attribute::getType() const { return type; }

bool Attribute::isKey() const { return key; }

int Attribute::getWidth() const { return width; }

void Attribute::clearAllValues() noexcept { ColumnStore::release(store); }

namespace detail {

// The store.

ColumnStore::ColumnStore(const ColumnStore& other)
    : bytes(other.bytes),
      lengths(other.lengths),
      starts(other.starts),
      lengthWidth(other.lengthWidth) {}

void ColumnStore::release(std::unique_ptr<ColumnStore>& store) noexcept {
  if (store && store->watch != nullptr) {
    Watch* const watcher = std::exchange(store->watch, nullptr);
    watcher->takeValues(std::move(store));
  }
  store.reset();
}

void ColumnStore::setWatch(Watch* watcher) const {
  if (watch != nullptr && watcher != nullptr && watch != watcher) prepareChange();
  watch = watcher;
}

void ColumnStore::prepareChange() const {
  if (watch == nullptr) return;
  watch->beforeChange(*this);
  watch = nullptr;
}

void ColumnStore::setExtent(size_t values, size_t valueBytes) noexcept {
  dropArrowForm();
  bytes.resize(valueBytes);
  lengths.resize(values * lengthWidth);
  starts.resize(blocksFor(values) * sizeof(uint32_t));
}

void ColumnStore::shrinkTo(size_t values, size_t valueBytes) noexcept {
  setExtent(values, valueBytes);
  bytes.shrunk();
}

size_t ColumnStore::longestHeld() const {
  if (lengthWidth == 1) return UINT8_MAX;
  if (lengthWidth == 2) return UINT16_MAX;
  return UINT32_MAX;
}

void ColumnStore::setLength(size_t index, size_t length) noexcept {
  unsigned char* const to = lengths.as<unsigned char>();
  if (lengthWidth == 1) {
    to[index] = static_cast<unsigned char>(length);
  } else if (lengthWidth == 2) {
    const auto narrow = static_cast<uint16_t>(length);
    std::memcpy(to + 2 * index, &narrow, 2);
  } else {
    const auto wide = static_cast<uint32_t>(length);
    std::memcpy(to + 4 * index, &wide, 4);
  }
}

void ColumnStore::reserveMore(size_t values, size_t valueBytes, size_t longest) {
  const size_t count = valueCount();
  const size_t used = bytes.size();
  if (values > kMostValues - count || valueBytes > kMostBytes - used) throw std::bad_alloc();
  const size_t total = count + values;
  const bool many = values > 1;
  constexpr size_t kStart = sizeof(uint32_t);
  bytes.reserve(used + valueBytes, 64, kMostBytes, many);
  starts.reserve(blocksFor(total) * kStart, 4 * kStart, blocksFor(kMostValues) * kStart, many);
  const unsigned wider = widthFor(longest);
  if (wider <= lengthWidth) {
    lengths.reserve(total * lengthWidth, 16, kMostValues * lengthWidth, many);
    return;
  }
  // A longer value than the present form holds: every length moves to the wider form, in a
  // buffer of its own, made before anything changes.
  const size_t capacity = std::min(std::max({total, 2 * count, size_t{16}}), kMostValues) * wider;
  ColumnBuffer widened;
  widened.reserve(total * wider, capacity, capacity, many);
  lengths.swap(widened);
  const View old(nullptr, widened.as<unsigned char>(), lengthWidth, nullptr, count);
  lengthWidth = wider;
  for (size_t i = 0; i < count; ++i) setLength(i, old.lengthAt(i));
  lengths.resize(count * wider);
}

void ColumnStore::putValue(size_t at, size_t end, std::string_view value) noexcept {
  if (at % kBlockValues == 0) starts.as<uint32_t>()[at / kBlockValues] = static_cast<uint32_t>(end);
  setLength(at, value.size());
  if (!value.empty()) std::memcpy(bytes.as<char>() + end, value.data(), value.size());
}

void ColumnStore::appendReserved(std::string_view value) noexcept {
  dropArrowForm();
  const size_t count = valueCount();
  const size_t used = bytes.size();
  putValue(count, used, value);
  bytes.resize(used + value.size());
  lengths.resize(lengths.size() + lengthWidth);
  if (count % kBlockValues == 0) starts.resize(starts.size() + sizeof(uint32_t));
}

void ColumnStore::dropLast() noexcept {
  const size_t count = valueCount();
  if (count == 0) return;
  shrinkTo(count - 1, bytes.size() - view().lengthAt(count - 1));
}

void ColumnStore::addValue(std::string_view value, size_t times) {
  // With the room there, nothing moves: a view into this store's own bytes stays valid, and is
  // copied past them.
  if (times == 1 && hasRoomForOne(value.size())) return appendReserved(value);
  if (!value.empty() && times > kMostBytes / value.size()) throw std::bad_alloc();
  // A view into this store's own bytes would not survive their growth: keep its offset.
  const std::less_equal<const char*> notAfter;
  const char* const own = bytes.as<char>();
  const bool inside = own != nullptr && notAfter(own, value.data()) &&
                      notAfter(value.data(), own + bytes.size()) && !value.empty();
  const size_t offset = inside ? static_cast<size_t>(value.data() - own) : 0;
  reserveMore(times, value.size() * times, value.size());
  if (inside) value = std::string_view(bytes.as<char>() + offset, value.size());
  if (times == 1) return appendReserved(value);
  // Many copies: the extent set once after them (relational_bench Product/1000000 under
  // callgrind: 132 million instructions, 156 with an append each).
  size_t count = valueCount();
  size_t used = bytes.size();
  for (size_t i = 0; i < times; ++i, ++count, used += value.size()) putValue(count, used, value);
  setExtent(count, used);
}

void ColumnStore::addValuesOf(const ColumnStore& source, size_t rows, size_t times) {
  const size_t values = rows;
  const size_t valueBytes =
      rows == source.valueCount() ? source.byteSize() : source.view().startOf(rows);
  if (times > kMostValues / values || (valueBytes != 0 && times > kMostBytes / valueBytes)) {
    throw std::bad_alloc();
  }
  reserveMore(values * times, valueBytes * times, source.longestHeld());
  // Read through source only now: when it is this store, its buffers may have moved.
  const View from = source.view();
  size_t count = valueCount();
  size_t used = bytes.size();
  for (size_t t = 0; t < times; ++t, count += rows) used = putRun(count, used, from, 0, rows);
  setExtent(count, used);
}

ColumnStore::Extent ColumnStore::extentAt(const View& values, const int* positions,
                                          size_t count) noexcept {
  Extent extent;
  for (size_t i = 0; i < count; ++i) {
    const size_t length = values.lengthAt(static_cast<size_t>(positions[i]));
    extent.bytes += length;
    extent.longest = std::max(extent.longest, length);
  }
  return extent;
}

void ColumnStore::addValuesAt(const ColumnStore& source, const std::vector<int>& positions) {
  const Extent extent = extentAt(source.view(), positions.data(), positions.size());
  reserveMore(positions.size(), extent.bytes, extent.longest);
  const size_t count = valueCount();
  const size_t used = putAt(count, bytes.size(), source.view(), positions.data(), positions.size());
  setExtent(count + positions.size(), used);
}

size_t ColumnStore::putAt(size_t at, size_t end, const View& source, const int* positions,
                          size_t count) noexcept {
  // Runs copied whole: relational_bench Union/1000000 66.7 ms, 85.1 value by value.
  // Lone one-byte lengths untested: relational_bench Selection/1000000 0.98x, 1.28x with tests.
  const bool narrow = lengthWidth == 1 && source.width == 1;
  unsigned char* const toLengths = lengths.as<unsigned char>();
  uint32_t* const toStarts = starts.as<uint32_t>();
  char* const toBytes = bytes.as<char>();
  size_t used = end;
  for (size_t i = 0; i < count;) {
    const size_t from = static_cast<size_t>(positions[i]);
    size_t run = 1;
    while (i + run < count && static_cast<size_t>(positions[i + run]) == from + run) ++run;
    i += run;
    if (run > 1) {
      used = putRun(at, used, source, from, run);
      at += run;
    } else if (narrow) {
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

size_t ColumnStore::putRun(size_t at, size_t end, const View& source, size_t from,
                           size_t run) noexcept {
  if (source.width == lengthWidth) {
    std::memcpy(lengths.as<unsigned char>() + at * lengthWidth, source.lengths + from * lengthWidth,
                run * lengthWidth);
  } else {
    for (size_t i = 0; i < run; ++i) setLength(at + i, source.lengthAt(from + i));
  }
  const size_t start = source.startOf(from);
  size_t next = end;
  uint32_t* const toStarts = starts.as<uint32_t>();
  for (size_t i = 0; i < run; ++i) {
    if ((at + i) % kBlockValues == 0)
      toStarts[(at + i) / kBlockValues] = static_cast<uint32_t>(next);
    next += source.lengthAt(from + i);
  }
  if (next != end) std::memcpy(bytes.as<char>() + end, source.bytes + start, next - end);
  return next;
}

void ColumnStore::removeAt(size_t at) {
  prepareChange();
  // The bytes move in place: a shared block is left to its holders first.
  bytes.unshare();
  const size_t count = valueCount();
  const size_t used = bytes.size();
  const View values = view();
  const size_t start = values.startOf(at);
  const size_t length = values.lengthAt(at);
  char* const data = bytes.as<char>();
  if (used > start + length)
    std::memmove(data + start, data + start + length, used - start - length);
  unsigned char* const lengthData = lengths.as<unsigned char>();
  std::memmove(lengthData + at * lengthWidth, lengthData + (at + 1) * lengthWidth,
               (count - at - 1) * lengthWidth);
  setExtent(count - 1, used - length);
  // The blocks after the one that held the value begin one value later than before.
  const View shifted = view();
  uint32_t* const toStarts = starts.as<uint32_t>();
  for (size_t block = at / kBlockValues + 1; block * kBlockValues < count - 1; ++block) {
    size_t blockStart = toStarts[block - 1];
    for (size_t i = (block - 1) * kBlockValues; i < block * kBlockValues; ++i) {
      blockStart += shifted.lengthAt(i);
    }
    toStarts[block] = static_cast<uint32_t>(blockStart);
  }
}

namespace {

// The lengths of the values between count + 1 offsets, each as a Length, from `to` on.
template <typename Length, typename Offset>
void putLengths(unsigned char* to, const Offset* offsets, size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) {
    const auto length = static_cast<Length>(offsets[i + 1] - offsets[i]);
    std::memcpy(to + i * sizeof(Length), &length, sizeof(Length));
  }
}

// Writes the `count` values between count + 1 offsets into data as values at, at + 1, ... of
// buffers whose room is made, their bytes from offset `end`: the bytes in one copy, the lengths
// `width` bytes each, and the offsets of the blocks that begin among them.
template <typename Offset>
void putOffsetRun(const char* data, const Offset* offsets, size_t count, char* toBytes,
                  unsigned char* toLengths, unsigned width, uint32_t* toStarts, size_t at,
                  size_t end) noexcept {
  const Offset first = offsets[0];
  const auto valueBytes = static_cast<size_t>(offsets[count] - first);
  if (valueBytes != 0) std::memcpy(toBytes + end, data + first, valueBytes);
  unsigned char* const lengthsAt = toLengths + at * width;
  if (width == 1) {
    putLengths<uint8_t>(lengthsAt, offsets, count);
  } else if (width == 2) {
    putLengths<uint16_t>(lengthsAt, offsets, count);
  } else {
    putLengths<uint32_t>(lengthsAt, offsets, count);
  }
  constexpr size_t kBlock = ColumnStore::kBlockValues;
  for (size_t value = (kBlock - at % kBlock) % kBlock; value < count; value += kBlock) {
    toStarts[(at + value) / kBlock] = static_cast<uint32_t>(end + (offsets[value] - first));
  }
}

}  // namespace

// Fresh large pages cost far more than small ones where a virtual machine's host takes back the
// free memory it is not using (bench/README.md, "Fresh memory on this machine"): from_arrow of
// 1M rows of three short text columns took 30-38 ms with its bytes mapped with large pages asked
// for, 7.3-7.4 ms from the C allocator (python_bench.py --import-only, 2 cores). Where the pages
// were given back a moment before, as in arrow_bench's BM_ArrowImport/1000000, each table
// destroyed before the next: 3.06-3.08 ms with large pages, 2.74-2.77 ms from the C allocator
// (one core).
void ColumnStore::reserveBytes(size_t valueBytes) {
  if (valueBytes > kMostBytes - bytes.size()) throw std::bad_alloc();
  bytes.reserve(bytes.size() + valueBytes, 64, kMostBytes, false);
}

template <typename Offset>
void ColumnStore::addOffsetRun(const char* data, const Offset* offsets, size_t count,
                               size_t longest) {
  const size_t valueBytes = static_cast<size_t>(offsets[count] - offsets[0]);
  reserveBytes(valueBytes);
  reserveMore(count, valueBytes, longest);
  const size_t at = valueCount();
  const size_t end = bytes.size();
  putOffsetRun(data, offsets, count, bytes.as<char>(), lengths.as<unsigned char>(), lengthWidth,
               starts.as<uint32_t>(), at, end);
  setExtent(at + count, end + valueBytes);
}

void ColumnStore::addOffsetValues(const char* data, const int32_t* offsets, size_t count,
                                  size_t longest) {
  addOffsetRun(data, offsets, count, longest);
}

void ColumnStore::addOffsetValues(const char* data, const int64_t* offsets, size_t count,
                                  size_t longest) {
  addOffsetRun(data, offsets, count, longest);
}

void addValuesAt(std::vector<Attribute>& columns, const std::vector<Attribute>& sources,
                 const std::vector<int>& positions, unsigned limit) {
  if (positions.empty()) return;
  const unsigned threads =
      platform::threadsFor(limit, positions.size() * columns.size(), kValuesPerCopyThread);
  if (threads <= 1) {
    for (size_t k = 0; k < columns.size(); ++k) columns[k].addValuesAt(sources[k], positions);
    return;
  }
  const size_t total = positions.size();
  // extents[k * threads + t]: range t of column k.
  std::vector<ColumnStore::Extent> extents(columns.size() * threads);
  platform::runPieces(threads, [&](size_t t) {
    const platform::Range range = platform::rangeOf(total, threads, t);
    for (size_t k = 0; k < columns.size(); ++k) {
      extents[k * threads + t] = ColumnStore::extentAt(
          ColumnStore::viewOf(sources[k]), positions.data() + range.begin, range.size());
    }
  });
  // Every column's room is made before any value is written, so that a failure changes none.
  // A source that is one of the columns is read through its view after that.
  std::vector<size_t> counts(columns.size());
  std::vector<size_t> bytesBefore(columns.size() * threads);
  for (size_t k = 0; k < columns.size(); ++k) {
    ColumnStore& column = ColumnStore::made(columns[k]);
    size_t bytes = column.byteSize();
    size_t longest = 0;
    for (size_t t = 0; t < threads; ++t) {
      bytesBefore[k * threads + t] = bytes;
      bytes += extents[k * threads + t].bytes;
      longest = std::max(longest, extents[k * threads + t].longest);
    }
    column.reserveMore(total, bytes - column.byteSize(), longest);
    counts[k] = column.valueCount();
  }
  std::vector<ColumnStore::View> from(columns.size());
  for (size_t k = 0; k < columns.size(); ++k) from[k] = ColumnStore::viewOf(sources[k]);
  platform::runPieces(threads, [&](size_t t) {
    const platform::Range range = platform::rangeOf(total, threads, t);
    for (size_t k = 0; k < columns.size(); ++k) {
      ColumnStore::made(columns[k])
          .putAt(counts[k] + range.begin, bytesBefore[k * threads + t], from[k],
                 positions.data() + range.begin, range.size());
    }
  });
  for (size_t k = 0; k < columns.size(); ++k) {
    const size_t last = k * threads + threads - 1;
    ColumnStore::made(columns[k])
        .setExtent(counts[k] + total, bytesBefore[last] + extents[last].bytes);
  }
}

Attribute emptyColumnLike(const Attribute& column) {
  return Attribute(column.getName(), column.getType(), column.isKey(), column.getWidth());
}

}  // namespace detail

}  // namespace dbms
