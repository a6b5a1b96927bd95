#include "Attribute.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <utility>

namespace {

const char kColumnRule[] = "-------------\n";

// The limits of getSize()'s int and of 32-bit end offsets.
const size_t kMostValues = INT_MAX;
const size_t kMostBytes = UINT32_MAX;

Attribute::Reallocate reallocateBlock = std::realloc;

// Grows block to hold at least `needed` elements (needed <= most), at least doubling it up to
// `most` so that appends cost amortised constant time. A large block is moved by the
// allocator's page remapping rather than copied. On failure block and capacity are as they were.
template <typename T>
void growTo(T*& block, size_t& capacity, size_t needed, size_t least, size_t most) {
  if (needed <= capacity) return;
  const size_t next = std::min(std::max({needed, 2 * capacity, least}), most);
  if (next > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  void* grown = reallocateBlock(block, next * sizeof(T));
  if (grown == nullptr) throw std::bad_alloc();
  block = static_cast<T*>(grown);
  capacity = next;
}

// A fresh block holding a copy of count elements of block, or null for none.
template <typename T>
T* copyOf(const T* block, size_t count) {
  if (count == 0) return nullptr;
  void* copy = reallocateBlock(nullptr, count * sizeof(T));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, block, count * sizeof(T));
  return static_cast<T*>(copy);
}

}  // namespace

Attribute::Attribute() = default;

Attribute::Attribute(std::string name, std::string type, bool key)
    : name(std::move(name)), type(std::move(type)), key(key) {}

Attribute::Attribute(std::string name, std::string type, bool key, int width)
    : name(std::move(name)), type(std::move(type)), key(key), width(width) {}

Attribute::Attribute(const Attribute& other)
    : name(other.name), type(other.type), key(other.key), width(other.width) {
  bytes = copyOf(other.bytes, other.getByteSize());
  byteCapacity = other.getByteSize();
  try {
    ends = copyOf(other.ends, other.count);
  } catch (const std::bad_alloc&) {
    std::free(bytes);
    throw;
  }
  endCapacity = count = other.count;
}

Attribute::Attribute(Attribute&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)),
      ends(std::exchange(other.ends, nullptr)),
      count(std::exchange(other.count, 0)),
      byteCapacity(std::exchange(other.byteCapacity, 0)),
      endCapacity(std::exchange(other.endCapacity, 0)),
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
  ends = std::exchange(other.ends, nullptr);
  count = std::exchange(other.count, 0);
  byteCapacity = std::exchange(other.byteCapacity, 0);
  endCapacity = std::exchange(other.endCapacity, 0);
  name = std::move(other.name);
  type = std::move(other.type);
  key = other.key;
  width = other.width;
  return *this;
}

Attribute::~Attribute() { release(); }

void Attribute::release() noexcept {
  std::free(bytes);
  std::free(ends);
  bytes = nullptr;
  ends = nullptr;
  count = byteCapacity = endCapacity = 0;
}

void Attribute::setReallocate(Reallocate reallocate) noexcept {
  reallocateBlock = reallocate == nullptr ? std::realloc : reallocate;
}

void Attribute::reserveMore(size_t values, size_t valueBytes) {
  const size_t used = getByteSize();
  if (values > kMostValues - count || valueBytes > kMostBytes - used) throw std::bad_alloc();
  growTo(bytes, byteCapacity, used + valueBytes, 64, kMostBytes);
  growTo(ends, endCapacity, count + values, 16, kMostValues);
}

void Attribute::appendReserved(std::string_view value) noexcept {
  const size_t used = getByteSize();
  value.copy(bytes + used, value.size());
  ends[count++] = static_cast<uint32_t>(used + value.size());
}

void Attribute::dropLast() noexcept {
  if (count > 0) --count;
}

void Attribute::addValue(std::string_view value, size_t times) {
  if (times == 0) return;
  if (!value.empty() && times > kMostBytes / value.size()) throw std::bad_alloc();
  // A view into this column's own bytes would not survive their growth: keep its offset.
  const std::less_equal<const char*> notAfter;
  const bool own = bytes != nullptr && notAfter(bytes, value.data()) &&
                   notAfter(value.data(), bytes + getByteSize()) && !value.empty();
  const size_t offset = own ? static_cast<size_t>(value.data() - bytes) : 0;
  reserveMore(times, value.size() * times);
  if (own) value = std::string_view(bytes + offset, value.size());
  for (size_t i = 0; i < times; ++i) appendReserved(value);
}

void Attribute::addValuesOf(const Attribute& source, size_t rows, size_t times) {
  const size_t values = rows;
  const size_t valueBytes = rows == 0 ? 0 : source.ends[rows - 1];
  if (times == 0 || values == 0) return;
  if (times > kMostValues / values || (valueBytes != 0 && times > kMostBytes / valueBytes)) {
    throw std::bad_alloc();
  }
  reserveMore(values * times, valueBytes * times);
  // Read through source only now: when it is this column, its buffers may have moved.
  for (size_t t = 0; t < times; ++t) {
    const size_t base = getByteSize();
    if (valueBytes != 0) std::memcpy(bytes + base, source.bytes, valueBytes);
    for (size_t i = 0; i < values; ++i) {
      ends[count + i] = static_cast<uint32_t>(base + source.ends[i]);
    }
    count += values;
  }
}

void Attribute::addValuesAt(const Attribute& source, const std::vector<int>& positions) {
  size_t valueBytes = 0;
  const Values from = source.viewValues();
  for (int position : positions) valueBytes += from[static_cast<size_t>(position)].size();
  reserveMore(positions.size(), valueBytes);
  const Values moved = source.viewValues();
  for (int position : positions) appendReserved(moved[static_cast<size_t>(position)]);
}

void Attribute::removeCell(int index) noexcept {
  const size_t at = static_cast<size_t>(index);
  const uint32_t start = at == 0 ? 0 : ends[at - 1];
  const uint32_t end = ends[at];
  const uint32_t used = ends[count - 1];
  if (used > end) std::memmove(bytes + start, bytes + end, used - end);
  const uint32_t length = end - start;
  for (size_t i = at + 1; i < count; ++i) ends[i - 1] = ends[i] - length;
  --count;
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
  out.resize(start + column.getByteSize() + column.count);
  char* next = &out[start];
  uint32_t from = 0;
  for (size_t i = 0; i < column.count; ++i) {
    const uint32_t to = column.ends[i];
    if (to > from) std::memcpy(next, column.bytes + from, to - from);
    next += to - from;
    *next++ = '\n';
    from = to;
  }
  out += kColumnRule;
}

std::string typeLine(const std::string& type, int width) {
  if (type != "VARCHAR") return type;
  return type + "(" + std::to_string(width) + ")";
}
