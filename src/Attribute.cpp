#include "Attribute.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <utility>

#include "Platform.h"

namespace {

const char kColumnRule[] = "-------------\n";

// The limits of getSize()'s int and of 32-bit block offsets.
const size_t kMostValues = INT_MAX;
const size_t kMostBytes = UINT32_MAX;

Attribute::Reallocate reallocateBlock = std::realloc;

// An append of many values writes the room it grows at once. With the system's usual 4 KiB
// pages each fresh page costs a fault when first written (3.7 us a page on the machine
// measured), so a large block that such an append grows, or that a copy makes, is asked for
// large pages: a fault for 2 MiB. The C allocator would copy a growing block into fresh pages
// before the advice could be given, so such a block is moved by hand, the values in use copied
// into a fresh block once it is advised: the union of 2 x 1M rows took 66.7 ms against 76.8
// with realloc alone, the product of 3,000 x 3,000 rows 207.9 against 378.6 (relational_bench,
// 4 paired rounds). Blocks grown a value at a time are left to realloc: their large pages would
// hold up to 2 MiB that no value uses yet.
constexpr size_t kLargeBlockBytes = size_t{4} << 20;

// A fresh block of `bytes` bytes for a buffer about to be written whole, or null when the
// memory cannot be had.
void* freshBlock(size_t bytes) {
  void* block = reallocateBlock(nullptr, bytes);
  if (block != nullptr && bytes >= kLargeBlockBytes) platform::adviseLargePages(block, bytes);
  return block;
}

// Grows block, of which the first `kept` elements are in use, to hold at least `needed`
// elements (needed <= most), at least doubling it up to `most` so that appends cost amortised
// constant time. `many`: the caller writes many values into the room at once. On failure block
// and capacity are as they were.
template <typename T>
void growTo(T*& block, size_t& capacity, size_t kept, size_t needed, size_t least, size_t most,
            bool many) {
  if (needed <= capacity) return;
  const size_t next = std::min(std::max({needed, 2 * capacity, least}), most);
  if (next > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  const size_t bytes = next * sizeof(T);
  void* grown = nullptr;
  if (many && bytes >= kLargeBlockBytes) {
    grown = freshBlock(bytes);
    if (grown == nullptr) throw std::bad_alloc();
    if (kept != 0) std::memcpy(grown, block, kept * sizeof(T));
    std::free(block);
  } else {
    grown = reallocateBlock(block, bytes);
    if (grown == nullptr) throw std::bad_alloc();
  }
  block = static_cast<T*>(grown);
  capacity = next;
}

// A fresh block holding a copy of count elements of block, or null for none.
template <typename T>
T* copyOf(const T* block, size_t count) {
  if (count == 0) return nullptr;
  const size_t bytes = count * sizeof(T);
  void* copy = freshBlock(bytes);
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, block, bytes);
  return static_cast<T*>(copy);
}

// The bytes a length takes in the narrowest form that holds it.
unsigned widthFor(size_t length) {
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

Attribute::Attribute(const Attribute& other)
    : name(other.name), type(other.type), key(other.key), width(other.width) {
  const size_t lengthBytes = other.count * other.lengthWidth;
  const size_t blocks = blocksFor(other.count);
  try {
    bytes = copyOf(other.bytes, other.used);
    lengths = copyOf(other.lengths, lengthBytes);
    starts = copyOf(other.starts, blocks);
  } catch (const std::bad_alloc&) {
    release();
    throw;
  }
  byteCapacity = used = other.used;
  lengthCapacity = lengthBytes;
  startCapacity = blocks;
  lengthWidth = other.lengthWidth;
  count = other.count;
}

Attribute::Attribute(Attribute&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)),
      lengths(std::exchange(other.lengths, nullptr)),
      starts(std::exchange(other.starts, nullptr)),
      count(std::exchange(other.count, 0)),
      used(std::exchange(other.used, 0)),
      byteCapacity(std::exchange(other.byteCapacity, 0)),
      lengthCapacity(std::exchange(other.lengthCapacity, 0)),
      startCapacity(std::exchange(other.startCapacity, 0)),
      lengthWidth(std::exchange(other.lengthWidth, 1)),
      name(std::move(other.name)),
      type(std::move(other.type)),
      key(other.key),
      width(other.width) {}

Attribute& Attribute::operator=(const Attribute& other) {
  if (this != &other) *this = Attribute(other);
  return *this;
}

Attribute& Attribute::operator=(Attribute&& other) noexcept {
  if (this == &other) return *this;
  release();
  bytes = std::exchange(other.bytes, nullptr);
  lengths = std::exchange(other.lengths, nullptr);
  starts = std::exchange(other.starts, nullptr);
  count = std::exchange(other.count, 0);
  used = std::exchange(other.used, 0);
  byteCapacity = std::exchange(other.byteCapacity, 0);
  lengthCapacity = std::exchange(other.lengthCapacity, 0);
  startCapacity = std::exchange(other.startCapacity, 0);
  lengthWidth = std::exchange(other.lengthWidth, 1);
  name = std::move(other.name);
  type = std::move(other.type);
  key = other.key;
  width = other.width;
  return *this;
}

Attribute::~Attribute() { release(); }

void Attribute::release() noexcept {
  std::free(bytes);
  std::free(lengths);
  std::free(starts);
  bytes = nullptr;
  lengths = nullptr;
  starts = nullptr;
  count = used = byteCapacity = lengthCapacity = startCapacity = 0;
  lengthWidth = 1;
}

void Attribute::setReallocate(Reallocate reallocate) noexcept {
  reallocateBlock = reallocate == nullptr ? std::realloc : reallocate;
}

size_t Attribute::longestHeld() const {
  if (lengthWidth == 1) return UINT8_MAX;
  if (lengthWidth == 2) return UINT16_MAX;
  return UINT32_MAX;
}

void Attribute::setLength(size_t index, size_t length) noexcept {
  if (lengthWidth == 1) {
    lengths[index] = static_cast<unsigned char>(length);
  } else if (lengthWidth == 2) {
    const auto narrow = static_cast<uint16_t>(length);
    std::memcpy(lengths + 2 * index, &narrow, 2);
  } else {
    const auto wide = static_cast<uint32_t>(length);
    std::memcpy(lengths + 4 * index, &wide, 4);
  }
}

void Attribute::reserveMore(size_t values, size_t valueBytes, size_t longest) {
  if (values > kMostValues - count || valueBytes > kMostBytes - used) throw std::bad_alloc();
  const size_t total = count + values;
  const bool many = values > 1;
  growTo(bytes, byteCapacity, used, used + valueBytes, 64, kMostBytes, many);
  growTo(starts, startCapacity, blocksFor(count), blocksFor(total), 4, blocksFor(kMostValues),
         many);
  const unsigned wider = widthFor(longest);
  if (wider <= lengthWidth) {
    growTo(lengths, lengthCapacity, count * lengthWidth, total * lengthWidth, 16,
           kMostValues * lengthWidth, many);
    return;
  }
  // A longer value than the present form holds: every length moves to the wider form, in a
  // buffer of its own, made before anything changes.
  const size_t capacity = std::max({total, 2 * count, size_t{16}}) * wider;
  void* block = reallocateBlock(nullptr, capacity);
  if (block == nullptr) throw std::bad_alloc();
  const Values old = viewValues();
  unsigned char* narrow = lengths;
  lengths = static_cast<unsigned char*>(block);
  lengthCapacity = capacity;
  lengthWidth = wider;
  for (size_t i = 0; i < count; ++i) setLength(i, old.lengthAt(i));
  std::free(narrow);
}

void Attribute::appendReserved(std::string_view value) noexcept {
  if (count % kBlockValues == 0) starts[count / kBlockValues] = static_cast<uint32_t>(used);
  setLength(count, value.size());
  value.copy(bytes + used, value.size());
  used += value.size();
  ++count;
}

void Attribute::dropLast() noexcept {
  if (count == 0) return;
  --count;
  used -= viewValues().lengthAt(count);
}

void Attribute::addValue(std::string_view value, size_t times) {
  if (times == 0) return;
  if (!value.empty() && times > kMostBytes / value.size()) throw std::bad_alloc();
  // A view into this column's own bytes would not survive their growth: keep its offset.
  const std::less_equal<const char*> notAfter;
  const bool own = bytes != nullptr && notAfter(bytes, value.data()) &&
                   notAfter(value.data(), bytes + used) && !value.empty();
  const size_t offset = own ? static_cast<size_t>(value.data() - bytes) : 0;
  reserveMore(times, value.size() * times, value.size());
  if (own) value = std::string_view(bytes + offset, value.size());
  for (size_t i = 0; i < times; ++i) appendReserved(value);
}

void Attribute::addValuesOf(const Attribute& source, size_t rows, size_t times) {
  if (times == 0 || rows == 0) return;
  const size_t values = rows;
  const size_t valueBytes = rows == source.count ? source.used : source.viewValues().startOf(rows);
  if (times > kMostValues / values || (valueBytes != 0 && times > kMostBytes / valueBytes)) {
    throw std::bad_alloc();
  }
  reserveMore(values * times, valueBytes * times, source.longestHeld());
  // Read through source only now: when it is this column, its buffers may have moved.
  const Values from = source.viewValues();
  for (size_t t = 0; t < times; ++t) appendRun(from, 0, rows);
}

void Attribute::addValuesAt(const Attribute& source, const std::vector<int>& positions) {
  size_t valueBytes = 0;
  size_t longest = 0;
  const Values from = source.viewValues();
  for (int position : positions) {
    const size_t length = from.lengthAt(static_cast<size_t>(position));
    valueBytes += length;
    longest = std::max(longest, length);
  }
  reserveMore(positions.size(), valueBytes, longest);
  // A run of consecutive positions is copied whole, as addValuesOf copies one: the union of
  // 2 x 1M rows, whose added rows are one run, took 66.7 ms against 85.1 value by value
  // (relational_bench, 4 paired rounds). A lone position goes in value by value; for two
  // columns of one-byte lengths without the tests of the length's form: selection of a million
  // rows went from 1.28 to 0.98 times the time of 32-bit end offsets (relational_bench, 5
  // paired rounds).
  const Values moved = source.viewValues();
  const bool narrow = lengthWidth == 1 && moved.width == 1;
  const size_t total = positions.size();
  for (size_t i = 0; i < total;) {
    const size_t at = static_cast<size_t>(positions[i]);
    size_t run = 1;
    while (i + run < total && static_cast<size_t>(positions[i + run]) == at + run) ++run;
    i += run;
    if (run > 1) {
      appendRun(moved, at, run);
    } else if (narrow) {
      const size_t length = moved.lengths[at];
      if (count % kBlockValues == 0) starts[count / kBlockValues] = static_cast<uint32_t>(used);
      lengths[count++] = static_cast<unsigned char>(length);
      if (length != 0) std::memcpy(bytes + used, moved.bytes + moved.startOf(at), length);
      used += length;
    } else {
      appendReserved(moved[at]);
    }
  }
}

void Attribute::appendRun(const Values& from, size_t at, size_t run) noexcept {
  if (from.width == lengthWidth) {
    std::memcpy(lengths + count * lengthWidth, from.lengths + at * lengthWidth, run * lengthWidth);
  } else {
    for (size_t i = 0; i < run; ++i) setLength(count + i, from.lengthAt(at + i));
  }
  const size_t start = from.startOf(at);
  size_t end = used;
  for (size_t i = 0; i < run; ++i) {
    if ((count + i) % kBlockValues == 0) {
      starts[(count + i) / kBlockValues] = static_cast<uint32_t>(end);
    }
    end += from.lengthAt(at + i);
  }
  if (end != used) std::memcpy(bytes + used, from.bytes + start, end - used);
  count += run;
  used = end;
}

void Attribute::removeCell(int index) noexcept {
  const size_t at = static_cast<size_t>(index);
  const Values values = viewValues();
  const size_t start = values.startOf(at);
  const size_t length = values.lengthAt(at);
  if (used > start + length) {
    std::memmove(bytes + start, bytes + start + length, used - start - length);
  }
  std::memmove(lengths + at * lengthWidth, lengths + (at + 1) * lengthWidth,
               (count - at - 1) * lengthWidth);
  --count;
  used -= length;
  // The blocks after the one that held the value begin one value later than before.
  const Values shifted = viewValues();
  for (size_t block = at / kBlockValues + 1; block * kBlockValues < count; ++block) {
    size_t start = starts[block - 1];
    for (size_t i = (block - 1) * kBlockValues; i < block * kBlockValues; ++i) {
      start += shifted.lengthAt(i);
    }
    starts[block] = static_cast<uint32_t>(start);
  }
}

std::vector<std::string> Attribute::getValues() const {
  std::vector<std::string> values;
  values.reserve(count);
  for (std::string_view value : viewValues()) values.emplace_back(value);
  return values;
}

std::string Attribute::getName() const { return name; }

void Attribute::setName(std::string newName) noexcept { name = std::move(newName); }

std::string Attribute::getType() const { return type; }

bool Attribute::isKey() const { return key; }

int Attribute::getWidth() const { return width; }

void Attribute::display() const {
  std::string text;
  appendColumnBlock(text, *this);
  std::cout << text;
}

void Attribute::clearAllValues() noexcept { release(); }

Attribute emptyColumnLike(const Attribute& column) {
  return Attribute(column.getName(), column.getType(), column.isKey(), column.getWidth());
}

void appendColumnBlock(std::string& out, const Attribute& column) {
  out += kColumnRule;
  out += column.name;
  out += '\n';
  out += typeLine(column.type, column.width);
  out += "\n\n";
  // Every value and its line end, copied straight from the column's buffer.
  const size_t start = out.size();
  out.resize(start + column.used + column.count);
  char* next = &out[start];
  for (std::string_view value : column.viewValues()) {
    if (!value.empty()) std::memcpy(next, value.data(), value.size());
    next += value.size();
    *next++ = '\n';
  }
  out += kColumnRule;
}

std::string typeLine(const std::string& type, int width) {
  if (type != "VARCHAR") return type;
  return type + "(" + std::to_string(width) + ")";
}
