#include "dbms/Attribute.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <utility>

#include "platform/Platform.h"

namespace {

const char kColumnRule[] = "-------------\n";

// The limits of getSize()'s int and of 32-bit block offsets.
const size_t kMostValues = INT_MAX;
const size_t kMostBytes = UINT32_MAX;

Attribute::Reallocate reallocateBlock = std::realloc;

// False while a test's reallocateBlock is installed: every block then comes from it.
bool systemBlocks() { return reallocateBlock == std::realloc; }

// A buffer that an append of many values, or a copy, makes 4 MiB or larger lives in pages
// mapped for it alone (platform::mapPages) and grows by remapping, so the values in it are not
// copied again when it grows: the C allocator keeps such blocks on its heap once large blocks
// have been freed, and its realloc then copies them. Union of 2 x 1M rows, which grows three
// such buffers of the first table: 61.1 ms against 69.4 when they were copied
// (relational_bench, 7 paired rounds, medians).
//
// With the system's usual 4 KiB pages each fresh page costs a fault when first written (3.7 us
// a page on the machine measured), so those mapped buffers are also asked for large pages: a
// fault for 2 MiB. A buffer grown a value at a time stays with realloc, and a mapped one grown
// so is remapped without new advice (its mapping keeps what it had): large pages would hold up
// to 2 MiB that no value uses yet. Mapping such buffers too, unadvised, made a million row inserts
// take 1.03 times as long instead of 0.97 (storage_bench InsertTuple, 9 paired rounds).
constexpr size_t kMappedBlockBytes = size_t{4} << 20;

// Gives back a block of `bytes` bytes that newBlock or growTo made.
void freeBlock(void* block, size_t bytes, bool mapped) noexcept {
  if (mapped) {
    platform::unmapPages(block, bytes);
  } else {
    std::free(block);
  }
}

// A fresh block of `bytes` bytes, or null when the memory cannot be had; `mapped` tells how it
// was made. `many`: the caller writes it whole at once.
void* newBlock(size_t bytes, bool& mapped, bool many) {
  mapped = systemBlocks() && many && bytes >= kMappedBlockBytes;
  if (!mapped) return reallocateBlock(nullptr, bytes);
  return platform::mapPages(bytes, true);
}

// Grows block, of which the first `kept` elements are in use, to hold at least `needed`
// elements (needed <= most), at least doubling it up to `most` so that appends cost amortised
// constant time. `many`: the caller writes many values into the room at once. On failure block,
// capacity and mapped are as they were.
template <typename T>
void growTo(T*& block, size_t& capacity, bool& mapped, size_t kept, size_t needed, size_t least,
            size_t most, bool many) {
  if (needed <= capacity) return;
  const size_t next = std::min(std::max({needed, 2 * capacity, least}), most);
  if (next > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  const size_t bytes = next * sizeof(T);
  void* grown = nullptr;
  bool grownMapped = mapped;
  if (mapped && systemBlocks()) {
    grown = platform::remapPages(block, capacity * sizeof(T), bytes, many);
  } else if (mapped || (systemBlocks() && many && bytes >= kMappedBlockBytes)) {
    // From the allocator's block to mapped pages, or back to a test's blocks.
    grown = newBlock(bytes, grownMapped, many);
    if (grown != nullptr) {
      if (kept != 0) std::memcpy(grown, block, kept * sizeof(T));
      freeBlock(block, capacity * sizeof(T), mapped);
    }
  } else {
    grown = reallocateBlock(block, bytes);
  }
  if (grown == nullptr) throw std::bad_alloc();
  block = static_cast<T*>(grown);
  capacity = next;
  mapped = grownMapped;
}

// A fresh block holding a copy of count elements of block, or null for none; `mapped` tells how
// it was made.
template <typename T>
T* copyOf(const T* block, size_t count, bool& mapped) {
  mapped = false;
  if (count == 0) return nullptr;
  const size_t bytes = count * sizeof(T);
  void* copy = newBlock(bytes, mapped, true);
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
  // Each capacity is set with its buffer, so that release() can give back the ones made.
  try {
    bytes = copyOf(other.bytes, other.used, bytesMapped);
    byteCapacity = other.used;
    lengths = copyOf(other.lengths, other.count * other.lengthWidth, lengthsMapped);
    lengthCapacity = other.count * other.lengthWidth;
    starts = copyOf(other.starts, blocksFor(other.count), startsMapped);
    startCapacity = blocksFor(other.count);
  } catch (const std::bad_alloc&) {
    release();
    throw;
  }
  used = other.used;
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
      bytesMapped(std::exchange(other.bytesMapped, false)),
      lengthsMapped(std::exchange(other.lengthsMapped, false)),
      startsMapped(std::exchange(other.startsMapped, false)),
      name(std::move(other.name)),
      type(std::move(other.type)),
      key(other.key),
      width(other.width),
      watch(std::exchange(other.watch, nullptr)) {
  if (watch != nullptr) watch->moved(*this);
}

Attribute& Attribute::operator=(const Attribute& other) {
  if (this != &other) *this = Attribute(other);
  return *this;
}

Attribute& Attribute::operator=(Attribute&& other) noexcept {
  if (this == &other) return *this;
  giveValuesToWatch();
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
  bytesMapped = std::exchange(other.bytesMapped, false);
  lengthsMapped = std::exchange(other.lengthsMapped, false);
  startsMapped = std::exchange(other.startsMapped, false);
  name = std::move(other.name);
  type = std::move(other.type);
  key = other.key;
  width = other.width;
  watch = std::exchange(other.watch, nullptr);
  if (watch != nullptr) watch->moved(*this);
  return *this;
}

Attribute::~Attribute() {
  giveValuesToWatch();
  release();
}

void Attribute::giveValuesToWatch() noexcept {
  if (watch == nullptr) return;
  Watch* const taker = std::exchange(watch, nullptr);
  Attribute values(std::move(*this));
  name = std::move(values.name);
  type = std::move(values.type);
  taker->takeValues(std::move(values));
}

void Attribute::setWatch(Watch* watcher) const {
  if (watch != nullptr && watcher != nullptr && watch != watcher) prepareChange();
  watch = watcher;
}

void Attribute::prepareChange() const {
  if (watch == nullptr) return;
  watch->beforeChange(*this);
  watch = nullptr;
}

void Attribute::release() noexcept {
  freeBlock(bytes, byteCapacity, bytesMapped);
  freeBlock(lengths, lengthCapacity, lengthsMapped);
  freeBlock(starts, startCapacity * sizeof(uint32_t), startsMapped);
  bytes = nullptr;
  lengths = nullptr;
  starts = nullptr;
  count = used = byteCapacity = lengthCapacity = startCapacity = 0;
  lengthWidth = 1;
  bytesMapped = lengthsMapped = startsMapped = false;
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
  growTo(bytes, byteCapacity, bytesMapped, used, used + valueBytes, 64, kMostBytes, many);
  growTo(starts, startCapacity, startsMapped, blocksFor(count), blocksFor(total), 4,
         blocksFor(kMostValues), many);
  const unsigned wider = widthFor(longest);
  if (wider <= lengthWidth) {
    growTo(lengths, lengthCapacity, lengthsMapped, count * lengthWidth, total * lengthWidth, 16,
           kMostValues * lengthWidth, many);
    return;
  }
  // A longer value than the present form holds: every length moves to the wider form, in a
  // buffer of its own, made before anything changes.
  const size_t capacity = std::max({total, 2 * count, size_t{16}}) * wider;
  bool widerMapped = false;
  void* block = newBlock(capacity, widerMapped, many);
  if (block == nullptr) throw std::bad_alloc();
  const Values old = viewValues();
  unsigned char* narrow = lengths;
  const size_t narrowCapacity = lengthCapacity;
  const bool narrowMapped = lengthsMapped;
  lengths = static_cast<unsigned char*>(block);
  lengthCapacity = capacity;
  lengthsMapped = widerMapped;
  lengthWidth = wider;
  for (size_t i = 0; i < count; ++i) setLength(i, old.lengthAt(i));
  freeBlock(narrow, narrowCapacity, narrowMapped);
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

void Attribute::removeCell(int index) {
  prepareChange();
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

void Attribute::clearAllValues() noexcept {
  giveValuesToWatch();
  release();
}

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
