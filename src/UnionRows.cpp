#include "UnionRows.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace unionrows {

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

// Each row's hash into out[0, rows), computed a block of rows at a time and, within the block,
// column by column: each column is read in order, and the block's hashes stay in the L1 cache.
template <typename Hash>
void hashRows(const std::vector<Attribute>& columns, size_t rows, Hash hash, uint64_t* out) {
  const size_t kBlock = 1024;
  for (size_t start = 0; start < rows; start += kBlock) {
    const size_t end = std::min(rows, start + kBlock);
    std::fill(out + start, out + end, columns.size());
    for (const Attribute& column : columns) {
      const Attribute::Values values = column.viewValues();
      for (size_t i = start; i < end; ++i) out[i] = (out[i] + hash(values[i])) * kMultiplier;
    }
    for (size_t i = start; i < end; ++i) out[i] = finish(out[i]);
  }
}

template <typename Hash>
void hashBoth(const Tables& tables, Hash hash, uint64_t* out) {
  hashRows(tables.first, tables.firstRows, hash, out);
  hashRows(tables.second, tables.secondRows, hash, out + tables.firstRows);
}

// An entry of a partition: the upper half of the row's hash (its tag) above the row's position.
// The lower half chose the partition; the tag's low bits choose the slot within it.
uint64_t entryOf(uint64_t hash, size_t position) {
  return (hash & ~0xffffffffULL) | static_cast<uint64_t>(position);
}

uint32_t positionOf(uint64_t entry) { return static_cast<uint32_t>(entry); }

size_t slotsFor(size_t rows) {
  size_t slots = 16;
  while (slots < 2 * rows) slots *= 2;
  return slots;
}

// Settles one partition: its firstCount entries of first, then its secondCount entries of
// second, each run in ascending position. An open-addressed table of the partition's rows holds
// one entry plus one per slot (zero: empty). A row of second takes the position of the row
// it meets in matches (by its index in second), or kNew and a slot of its own.
//
// With Exact false, rows whose tags are equal count as equal, and the pairs so matched are
// verified afterwards; with Exact true, they are compared value by value as well.
template <bool Exact>
void settle(const Tables& tables, const uint64_t* entries, size_t firstCount, size_t secondCount,
            uint64_t* slots, uint32_t* matches) {
  const size_t capacity = slotsFor(firstCount + secondCount);
  const size_t mask = capacity - 1;
  std::fill(slots, slots + capacity, 0);
  // The slot of a row equal to entry's, or the empty slot where it would go.
  auto find = [&](uint64_t entry) -> uint64_t& {
    const uint64_t tag = entry >> 32;
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
      uint64_t& slot = slots[i];
      if (slot == 0) return slot;
      if (slot >> 32 != tag) continue;
      if (!Exact || tables.rowsEqual(positionOf(slot - 1), positionOf(entry))) return slot;
    }
  };
  for (size_t j = 0; j < firstCount; ++j) {
    // A row the first table holds twice: the table needs to find only one of them.
    uint64_t& slot = find(entries[j]);
    if (slot == 0) slot = entries[j] + 1;
  }
  for (size_t j = firstCount; j < firstCount + secondCount; ++j) {
    uint64_t& slot = find(entries[j]);
    uint32_t& match = matches[positionOf(entries[j]) - tables.firstRows];
    if (slot == 0) {
      slot = entries[j] + 1;
      match = kNew;
    } else {
      match = positionOf(slot - 1);
    }
  }
}

unsigned partitionBits(size_t rows) {
  // Partitions of at most this many rows: a partition's table then fits in the L2 cache.
  const size_t kPartitionRows = 8192;
  unsigned bits = 0;
  while (bits < 12 && (rows >> bits) > kPartitionRows) ++bits;
  return bits;
}

template <typename Hash>
std::vector<int> search(const Tables& tables, Hash hash) {
  const size_t firstRows = tables.firstRows;
  const size_t secondRows = tables.secondRows;
  const size_t rows = firstRows + secondRows;
  std::unique_ptr<uint64_t[]> hashes(new uint64_t[rows]);
  hashBoth(tables, hash, hashes.get());

  // Radix partitioning on the hashes' low bits, first's rows before second's in each partition
  // and each in ascending order: equal rows fall into one partition, which holds them in the
  // order the union considers them.
  const unsigned bits = partitionBits(rows);
  const size_t partitions = size_t{1} << bits;
  const uint64_t partitionMask = partitions - 1;
  std::vector<size_t> firstCount(partitions), secondCount(partitions);
  for (size_t p = 0; p < firstRows; ++p) ++firstCount[hashes[p] & partitionMask];
  for (size_t p = firstRows; p < rows; ++p) ++secondCount[hashes[p] & partitionMask];
  std::vector<size_t> begin(partitions + 1);
  std::vector<size_t> firstNext(partitions), secondNext(partitions);
  size_t largest = 0;
  for (size_t q = 0; q < partitions; ++q) {
    begin[q + 1] = begin[q] + firstCount[q] + secondCount[q];
    firstNext[q] = begin[q];
    secondNext[q] = begin[q] + firstCount[q];
    largest = std::max(largest, firstCount[q] + secondCount[q]);
  }
  std::unique_ptr<uint64_t[]> entries(new uint64_t[rows]);
  for (size_t p = 0; p < firstRows; ++p) {
    entries[firstNext[hashes[p] & partitionMask]++] = entryOf(hashes[p], p);
  }
  for (size_t p = firstRows; p < rows; ++p) {
    entries[secondNext[hashes[p] & partitionMask]++] = entryOf(hashes[p], p);
  }

  std::unique_ptr<uint64_t[]> slots(new uint64_t[slotsFor(largest)]);
  std::unique_ptr<uint32_t[]> matches(new uint32_t[secondRows]);
  for (size_t q = 0; q < partitions; ++q) {
    settle<false>(tables, entries.get() + begin[q], firstCount[q], secondCount[q], slots.get(),
                  matches.get());
  }

  // The rows matched by their tags alone, compared column by column; a partition in which some
  // pair differs is settled again comparing values.
  std::vector<bool> unsure(partitions);
  bool anyUnsure = false;
  for (size_t k = 0; k < tables.first.size(); ++k) {
    const Attribute::Values values = tables.second[k].viewValues();
    for (size_t row = 0; row < secondRows; ++row) {
      const uint32_t match = matches[row];
      if (match == kNew || tables.value(k, match) == values[row]) continue;
      unsure[hashes[firstRows + row] & partitionMask] = true;
      anyUnsure = true;
    }
  }
  if (anyUnsure) {
    for (size_t q = 0; q < partitions; ++q) {
      if (!unsure[q]) continue;
      settle<true>(tables, entries.get() + begin[q], firstCount[q], secondCount[q], slots.get(),
                   matches.get());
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

}  // namespace unionrows
