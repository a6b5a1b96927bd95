#include "engine/UnionRows.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/Platform.h"

namespace dbms::unionrows {

namespace {

// Rows are numbered together: position p is row p of first for p < firstRows, and row
// p - firstRows of second otherwise. Positions fit in 32 bits.
struct Tables {
  const std::vector<Attribute>& first;
  size_t firstRows;
  const std::vector<Attribute>& second;
  size_t secondRows;

  std::string_view value(size_t column, uint32_t position) const {
    return position < firstRows ? first[column].viewValue(position)
                                : second[column].viewValue(position - firstRows);
  }
  bool rowsEqual(uint32_t left, uint32_t right) const {
    for (size_t k = 0; k < first.size(); ++k) {
      if (value(k, left) != value(k, right)) return false;
    }
    return true;
  }
};

// A second row's outcome, in place of the position of the row it equals.
const uint32_t kNew = UINT32_MAX;

const uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;

uint64_t load64(const char* bytes) {
  uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

uint64_t load32(const char* bytes) {
  uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The last step of a row's hash, after its columns: every bit of the result depends on every
// bit of h, so that the low bits (the partition) and the high bits (the tag) are both usable.
uint64_t finish(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Hands add(row, hash) the hash of each of the first `rows` rows of columns, in order. The
// hashes are computed a block of rows at a time and, within the block, column by column: each
// column is read in order through an iterator of its own, and the block's hashes stay in the
// L1 cache.
// Iterator, not index: union of 2 x 1M rows, step driver, hashing 31 ms against 42 (paired).
template <typename Hash, typename Add>
void hashRows(const std::vector<Attribute>& columns, size_t rows, Hash hash, Add add) {
  std::vector<Attribute::Values> values;
  values.reserve(columns.size());
  for (const Attribute& column : columns) values.push_back(column.viewValues());
  std::vector<Attribute::Values::iterator> next;
  next.reserve(columns.size());
  for (const Attribute::Values& column : values) next.push_back(column.begin());
  const size_t kBlock = 1024;
  uint64_t hashes[kBlock];
  for (size_t start = 0; start < rows; start += kBlock) {
    const size_t count = std::min(rows - start, kBlock);
    std::fill(hashes, hashes + count, columns.size());
    for (Attribute::Values::iterator& column : next) {
      Attribute::Values::iterator value = column;
      for (size_t i = 0; i < count; ++i, ++value) {
        hashes[i] = (hashes[i] + hash(*value)) * kMultiplier;
      }
      column = value;
    }
    for (size_t i = 0; i < count; ++i) add(start + i, finish(hashes[i]));
  }
}

// The hash of one row, as hashRows gives it.
template <typename Hash>
uint64_t hashRow(const std::vector<Attribute>& columns, size_t row, Hash hash) {
  uint64_t h = columns.size();
  for (const Attribute& column : columns) h = (h + hash(column.viewValue(row))) * kMultiplier;
  return finish(h);
}

// An entry of a partition: the upper half of the row's hash (its tag) above the row's position.
// The lower half chose the partition; the tag's low bits choose the slot within it.
uint64_t entryOf(uint64_t hash, size_t position) {
  return (hash & ~0xffffffffULL) | static_cast<uint64_t>(position);
}

uint32_t positionOf(uint64_t entry) { return static_cast<uint32_t>(entry); }

// The rows radix-partitioned on their hashes' low bits, each partition holding its entries in
// the order they were added, in chunks taken in turn from one block: the rows are partitioned
// as they are hashed, with no array of every row's hash. Each partition's chunks but its last
// are full, so the block needs room for rows / kChunk chunks and one more per partition.
class Partitions {
 public:
  Partitions(unsigned bits, size_t rows)
      : mask((size_t{1} << bits) - 1),
        parts(size_t{1} << bits),
        chunks(rows / kChunk + parts.size()),
        entries(new uint64_t[chunks * kChunk]),
        nextChunk(new uint32_t[chunks]) {
    // With the matches' hint below: union of 2 x 1M rows, step driver, 68 ms against 77 (paired).
    platform::adviseLargePages(entries.get(), chunks * kChunk * sizeof(uint64_t));
  }

  size_t size() const { return parts.size(); }
  size_t of(uint64_t hash) const { return hash & mask; }

  void add(uint64_t hash, size_t position) {
    Part& part = parts[of(hash)];
    if (part.fill == kChunk) {
      if (part.count == 0) {
        part.head = used;
      } else {
        nextChunk[part.tail] = used;
      }
      part.tail = used++;
      part.fill = 0;
    }
    entries[part.tail * kChunk + part.fill++] = entryOf(hash, position);
    ++part.count;
  }
  // Every entry added so far is one of first's rows.
  void endFirst() {
    for (Part& part : parts) part.firstCount = part.count;
  }

  size_t firstCount(size_t q) const { return parts[q].firstCount; }
  size_t secondCount(size_t q) const { return parts[q].count - parts[q].firstCount; }
  size_t largest() const {
    size_t most = 0;
    for (const Part& part : parts) most = std::max(most, part.count);
    return most;
  }
  // visit(entry) for each entry of partition q, in the order added.
  template <typename Visit>
  void forEach(size_t q, Visit visit) const {
    const Part& part = parts[q];
    uint32_t chunk = part.head;
    for (size_t left = part.count; left > 0;) {
      const uint64_t* from = entries.get() + size_t{chunk} * kChunk;
      const size_t n = std::min(left, kChunk);
      for (size_t i = 0; i < n; ++i) visit(from[i]);
      left -= n;
      // The tail chunk has no next one.
      if (left > 0) chunk = nextChunk[chunk];
    }
  }

 private:
  static constexpr size_t kChunk = 512;  // 4 KiB of entries
  struct Part {
    uint32_t head = 0;
    uint32_t tail = 0;
    size_t fill = kChunk;  // entries in the tail chunk
    size_t count = 0;
    size_t firstCount = 0;
  };
  size_t mask;
  std::vector<Part> parts;
  size_t chunks;
  std::unique_ptr<uint64_t[]> entries;
  std::unique_ptr<uint32_t[]> nextChunk;
  uint32_t used = 0;  // chunks handed out
};

size_t slotsFor(size_t rows) {
  size_t slots = 16;
  while (slots < 2 * rows) slots *= 2;
  return slots;
}

// Settles partition q: an open-addressed table of its rows holds one entry plus one per slot
// (zero: empty), first's rows going in before second's. A row of second takes the position of
// the row it meets in matches (by its index in second), or kNew and a slot of its own.
//
// With Exact false, rows whose tags are equal count as equal, and the pairs so matched are
// verified afterwards; with Exact true, they are compared value by value as well.
template <bool Exact>
void settle(const Tables& tables, const Partitions& partitions, size_t q, uint64_t* slots,
            uint32_t* matches) {
  const size_t firstCount = partitions.firstCount(q);
  const size_t capacity = slotsFor(firstCount + partitions.secondCount(q));
  const size_t mask = capacity - 1;
  std::fill(slots, slots + capacity, 0);
  size_t seen = 0;
  partitions.forEach(q, [&](uint64_t entry) {
    const uint64_t tag = entry >> 32;
    size_t i = tag & mask;
    for (;; i = (i + 1) & mask) {
      const uint64_t slot = slots[i];
      if (slot == 0) break;
      if (slot >> 32 != tag) continue;
      if (!Exact || tables.rowsEqual(positionOf(slot - 1), positionOf(entry))) break;
    }
    const uint64_t slot = slots[i];
    // A row the first table holds twice: the table needs to find only one of them.
    if (slot == 0) slots[i] = entry + 1;
    if (seen++ < firstCount) return;
    matches[positionOf(entry) - tables.firstRows] = slot == 0 ? kNew : positionOf(slot - 1);
  });
}

unsigned partitionBits(size_t rows) {
  // Enough partitions for at most this many rows each on average, so that a partition's table
  // (64 KiB) stays in the L2 cache.
  // Union of 2 x 1M rows, step driver: 64 ms, 69 at 8,192 and 73 at 16,384 (paired, medians).
  const size_t kPartitionRows = 4096;
  unsigned bits = 0;
  while (bits < 12 && (rows >> bits) > kPartitionRows) ++bits;
  return bits;
}

template <typename Hash>
std::vector<int> search(const Tables& tables, Hash hash) {
  const size_t firstRows = tables.firstRows;
  const size_t secondRows = tables.secondRows;
  Partitions partitions(partitionBits(firstRows + secondRows), firstRows + secondRows);
  // First's rows before second's in each partition, each in ascending order: equal rows fall
  // into one partition, which holds them in the order the union considers them.
  hashRows(tables.first, firstRows, hash, [&](size_t row, uint64_t h) { partitions.add(h, row); });
  partitions.endFirst();
  hashRows(tables.second, secondRows, hash,
           [&](size_t row, uint64_t h) { partitions.add(h, firstRows + row); });

  std::unique_ptr<uint64_t[]> slots(new uint64_t[slotsFor(partitions.largest())]);
  std::unique_ptr<uint32_t[]> matches(new uint32_t[secondRows]);
  platform::adviseLargePages(matches.get(), secondRows * sizeof(uint32_t));
  for (size_t q = 0; q < partitions.size(); ++q) {
    settle<false>(tables, partitions, q, slots.get(), matches.get());
  }

  // The rows matched by their tags alone, compared column by column; a partition in which some
  // pair differs is settled again comparing values.
  std::vector<bool> unsure(partitions.size());
  bool anyUnsure = false;
  for (size_t k = 0; k < tables.first.size(); ++k) {
    const Attribute::Values values = tables.second[k].viewValues();
    Attribute::Values::iterator value = values.begin();
    for (size_t row = 0; row < secondRows; ++row, ++value) {
      const uint32_t match = matches[row];
      if (match == kNew || tables.value(k, match) == *value) continue;
      unsure[partitions.of(hashRow(tables.second, row, hash))] = true;
      anyUnsure = true;
    }
  }
  if (anyUnsure) {
    for (size_t q = 0; q < partitions.size(); ++q) {
      if (unsure[q]) settle<true>(tables, partitions, q, slots.get(), matches.get());
    }
  }

  size_t added = 0;
  for (size_t row = 0; row < secondRows; ++row) added += matches[row] == kNew;
  std::vector<int> positions;
  positions.reserve(added);
  for (size_t row = 0; row < secondRows; ++row) {
    if (matches[row] == kNew) positions.push_back(static_cast<int>(row));
  }
  return positions;
}

}  // namespace

// Union of 2 x 1M rows, step driver: hashing 30 ms against 57 with std::hash<string_view> (paired).
uint64_t hashValue(std::string_view value) noexcept {
  const char* bytes = value.data();
  const size_t size = value.size();
  uint64_t h = size * kMultiplier;
  if (size >= 8) {
    // Whole words, the last one overlapping the one before it.
    for (size_t i = 0; i + 8 < size; i += 8) {
      h = (h ^ load64(bytes + i)) * kMultiplier;
      h ^= h >> 32;
    }
    return (h ^ load64(bytes + size - 8)) * kMultiplier;
  }
  uint64_t word = 0;
  if (size >= 4) {
    // Two overlapping halves cover every byte.
    word = load32(bytes) << 32 | load32(bytes + size - 4);
  } else if (size > 0) {
    word = static_cast<uint64_t>(static_cast<unsigned char>(bytes[0])) << 16 |
           static_cast<uint64_t>(static_cast<unsigned char>(bytes[size / 2])) << 8 |
           static_cast<unsigned char>(bytes[size - 1]);
  }
  return (h ^ word) * kMultiplier;
}

std::vector<int> rowsToAdd(const std::vector<Attribute>& first, size_t firstRows,
                           const std::vector<Attribute>& second, size_t secondRows,
                           ValueHash valueHash) {
  if (secondRows == 0) return {};
  const Tables tables{first, firstRows, second, secondRows};
  // The usual hash is called directly, where the compiler can inline it.
  if (valueHash == hashValue) {
    return search(tables, [](std::string_view value) { return hashValue(value); });
  }
  return search(tables, valueHash);
}

}  // namespace dbms::unionrows
