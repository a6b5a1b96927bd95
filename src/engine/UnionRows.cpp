#include "engine/UnionRows.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

#include "engine/ColumnStore.h"
#include "platform/Platform.h"
#include "platform/Threads.h"

namespace dbms {

namespace detail {

namespace {

// Rows are numbered together: position p is row p of first for p < firstRows, and row
// p - firstRows of second otherwise. Positions fit in 32 bits.
struct Tables {
  const std::vector<Attribute>& first;
  size_t firstRows;
  const std::vector<Attribute>& second;
  size_t secondRows;

  std::string_view value(size_t column, uint32_t position) const {
    return position < firstRows ? ColumnStore::viewOf(first[column])[position]
                                : ColumnStore::viewOf(second[column])[position - firstRows];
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

// Hands add(row, hash) the hash of each of rows [begin, end) of columns, in order. The
// hashes are computed a block of rows at a time and, within the block, column by column: each
// column is read in order through an iterator of its own, and the block's hashes stay in the
// L1 cache.
// Iterator, not index: union of 2 x 1M rows, step driver, hashing 31 ms against 42 (paired).
template <typename Hash, typename Add>
void hashRows(const std::vector<Attribute>& columns, size_t begin, size_t end, Hash hash, Add add) {
  if (begin == end) return;
  std::vector<ColumnStore::View> values;
  values.reserve(columns.size());
  for (const Attribute& column : columns) values.push_back(ColumnStore::viewOf(column));
  std::vector<ColumnStore::View::iterator> next;
  next.reserve(columns.size());
  for (const ColumnStore::View& column : values) next.push_back(valuesFrom(column, begin));
  const size_t kBlock = 1024;
  uint64_t hashes[kBlock];
  for (size_t start = begin; start < end; start += kBlock) {
    const size_t count = std::min(end - start, kBlock);
    std::fill(hashes, hashes + count, columns.size());
    for (ColumnStore::View::iterator& column : next) {
      ColumnStore::View::iterator value = column;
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
  for (const Attribute& column : columns)
    h = (h + hash(ColumnStore::viewOf(column)[row])) * kMultiplier;
  return finish(h);
}

// An entry of a partition: the upper half of the row's hash (its tag) above the row's position.
// The lower half chose the partition; the tag's low bits choose the slot within it.
uint64_t entryOf(uint64_t hash, size_t position) {
  return (hash & ~0xffffffffULL) | static_cast<uint64_t>(position);
}

uint32_t positionOf(uint64_t entry) { return static_cast<uint32_t>(entry); }

// Rows radix-partitioned on their hashes' low bits, each partition holding its entries in the
// order they were added, in chunks taken in turn from a block: the rows are partitioned as they
// are hashed, with no array of every row's hash. Each partition's chunks but its last are full,
// so the block needs room for rows / chunk chunks and one more per partition (entriesFor). The
// chunk is 4 KiB of entries, or less where the rows are few for the partitions (a range of rows
// among threads), so that the part-filled last chunks hold no more memory than the entries.
class Partitions {
 public:
  // Takes entriesFor(bits, rows) entries from *entries and that many / chunk links from *links,
  // moving both on past them.
  Partitions(unsigned bits, size_t rows, uint64_t** entries, uint32_t** links)
      : mask((size_t{1} << bits) - 1),
        parts(size_t{1} << bits),
        chunk(chunkFor(rows, parts.size())),
        entries(*entries),
        nextChunk(*links) {
    const size_t chunks = rows / chunk + parts.size();
    *entries += chunks * chunk;
    *links += chunks;
  }

  static size_t entriesFor(unsigned bits, size_t rows) {
    const size_t partitions = size_t{1} << bits;
    const size_t chunk = chunkFor(rows, partitions);
    return (rows / chunk + partitions) * chunk;
  }
  static size_t linksFor(unsigned bits, size_t rows) {
    return entriesFor(bits, rows) / chunkFor(rows, size_t{1} << bits);
  }

  size_t size() const { return parts.size(); }
  size_t of(uint64_t hash) const { return hash & mask; }

  void add(uint64_t hash, size_t position) {
    Part& part = parts[of(hash)];
    if (part.fill >= chunk) {
      if (part.count == 0) {
        part.head = used;
      } else {
        nextChunk[part.tail] = used;
      }
      part.tail = used++;
      part.fill = 0;
    }
    entries[part.tail * chunk + part.fill++] = entryOf(hash, position);
    ++part.count;
  }

  size_t count(size_t q) const { return parts[q].count; }
  // visit(entry) for each entry of partition q, in the order added.
  template <typename Visit>
  void forEach(size_t q, Visit visit) const {
    const Part& part = parts[q];
    uint32_t at = part.head;
    for (size_t left = part.count; left > 0;) {
      const uint64_t* from = entries + size_t{at} * chunk;
      const size_t n = std::min(left, chunk);
      for (size_t i = 0; i < n; ++i) visit(from[i]);
      left -= n;
      // The tail chunk has no next one.
      if (left > 0) at = nextChunk[at];
    }
  }

 private:
  static constexpr size_t kLargestChunk = 512;  // 4 KiB of entries
  // The largest power of two up to kLargestChunk entries, from 32, that is at most a quarter of
  // the rows a partition holds on average.
  static size_t chunkFor(size_t rows, size_t partitions) {
    size_t size = kLargestChunk;
    while (size > 32 && size * 4 > rows / partitions) size /= 2;
    return size;
  }
  struct Part {
    uint32_t head = 0;
    uint32_t tail = 0;
    size_t fill = SIZE_MAX;  // entries in the tail chunk; none yet
    size_t count = 0;
  };
  size_t mask;
  std::vector<Part> parts;
  size_t chunk;
  uint64_t* entries;    // in Pieces' block
  uint32_t* nextChunk;  // in Pieces' links
  uint32_t used = 0;    // chunks handed out
};

size_t slotsFor(size_t rows) {
  size_t slots = 16;
  while (slots < 2 * rows) slots *= 2;
  return slots;
}

// The rows cut into pieces, one for each thread: piece t holds range t of first's rows and range
// t of second's, each partitioned on its own. Partition q of the whole is partition q of every
// piece's first rows, in piece order, then of every piece's second rows: first's rows before
// second's, each in ascending order. Equal rows fall into one partition, which holds them in
// the order the union considers them.
// Every piece's entries are in one block, and their links in one more: one mapping, given back
// when the search ends, rather than blocks of a few MiB the allocator's heap would keep.
// Union of 2 x 10M rows on 15 threads: peak 1,379 MiB against 1,493 with a block a piece.
struct Pieces {
  Pieces(unsigned bits, size_t firstRows, size_t secondRows, unsigned threads) {
    size_t entries = 0;
    size_t links = 0;
    for (unsigned t = 0; t < threads; ++t) {
      for (const size_t rows : {platform::rangeOf(firstRows, threads, t).size(),
                                platform::rangeOf(secondRows, threads, t).size()}) {
        entries += Partitions::entriesFor(bits, rows);
        links += Partitions::linksFor(bits, rows);
      }
    }
    block.reset(new uint64_t[entries]);
    // With the matches' hint below: union of 2 x 1M rows, step driver, 68 ms against 77 (paired).
    platform::adviseLargePages(block.get(), entries * sizeof(uint64_t));
    chunkLinks.reset(new uint32_t[links]);
    uint64_t* nextEntries = block.get();
    uint32_t* nextLinks = chunkLinks.get();
    first.reserve(threads);
    second.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      first.emplace_back(bits, platform::rangeOf(firstRows, threads, t).size(), &nextEntries,
                         &nextLinks);
      second.emplace_back(bits, platform::rangeOf(secondRows, threads, t).size(), &nextEntries,
                          &nextLinks);
    }
  }

  std::unique_ptr<uint64_t[]> block;
  std::unique_ptr<uint32_t[]> chunkLinks;
  std::vector<Partitions> first;
  std::vector<Partitions> second;

  size_t size() const { return first.front().size(); }
  size_t of(uint64_t hash) const { return first.front().of(hash); }
  size_t firstCount(size_t q) const {
    size_t count = 0;
    for (const Partitions& piece : first) count += piece.count(q);
    return count;
  }
  size_t count(size_t q) const {
    size_t count = firstCount(q);
    for (const Partitions& piece : second) count += piece.count(q);
    return count;
  }
  size_t largest() const {
    size_t most = 0;
    for (size_t q = 0; q < size(); ++q) most = std::max(most, count(q));
    return most;
  }
  template <typename Visit>
  void forEach(size_t q, Visit visit) const {
    for (const Partitions& piece : first) piece.forEach(q, visit);
    for (const Partitions& piece : second) piece.forEach(q, visit);
  }
};

// Settles partition q: an open-addressed table of its rows holds one entry plus one per slot
// (zero: empty), first's rows going in before second's. A row of second takes the position of
// the row it meets in matches (by its index in second), or kNew and a slot of its own.
//
// With Exact false, rows whose tags are equal count as equal, and the pairs so matched are
// verified afterwards; with Exact true, they are compared value by value as well.
template <bool Exact>
void settle(const Tables& tables, const Pieces& pieces, size_t q, uint64_t* slots,
            uint32_t* matches) {
  const size_t firstCount = pieces.firstCount(q);
  const size_t capacity = slotsFor(pieces.count(q));
  const size_t mask = capacity - 1;
  std::fill(slots, slots + capacity, 0);
  size_t seen = 0;
  pieces.forEach(q, [&](uint64_t entry) {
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

// Settles the partitions for which chosen(q) holds, the partitions cut into one range for each
// of `threads` threads, each with a table of its own; each thread writes the matches of its
// partitions' rows only.
template <bool Exact, typename Chosen>
void settleAll(const Tables& tables, const Pieces& pieces, unsigned threads, uint32_t* matches,
               Chosen chosen) {
  const size_t capacity = slotsFor(pieces.largest());
  std::vector<std::unique_ptr<uint64_t[]>> slots(threads);
  for (std::unique_ptr<uint64_t[]>& table : slots) table.reset(new uint64_t[capacity]);
  platform::runPieces(threads, [&](size_t t) {
    const platform::Range range = platform::rangeOf(pieces.size(), threads, t);
    for (size_t q = range.begin; q < range.end; ++q) {
      if (chosen(q)) settle<Exact>(tables, pieces, q, slots[t].get(), matches);
    }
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
std::vector<int> search(const Tables& tables, Hash hash, unsigned threads) {
  const size_t firstRows = tables.firstRows;
  const size_t secondRows = tables.secondRows;
  const unsigned bits = partitionBits(firstRows + secondRows);
  Pieces pieces(bits, firstRows, secondRows, threads);
  platform::runPieces(threads, [&](size_t t) {
    const platform::Range fromFirst = platform::rangeOf(firstRows, threads, t);
    const platform::Range fromSecond = platform::rangeOf(secondRows, threads, t);
    Partitions& first = pieces.first[t];
    Partitions& second = pieces.second[t];
    hashRows(tables.first, fromFirst.begin, fromFirst.end, hash,
             [&](size_t row, uint64_t h) { first.add(h, row); });
    hashRows(tables.second, fromSecond.begin, fromSecond.end, hash,
             [&](size_t row, uint64_t h) { second.add(h, firstRows + row); });
  });

  std::unique_ptr<uint32_t[]> matches(new uint32_t[secondRows]);
  platform::adviseLargePages(matches.get(), secondRows * sizeof(uint32_t));
  settleAll<false>(tables, pieces, threads, matches.get(), [](size_t) { return true; });

  // The rows matched by their tags alone, compared column by column, each thread over a range
  // of second's rows; a partition in which some pair differs is settled again comparing values.
  std::vector<std::vector<bool>> unsure(threads, std::vector<bool>(pieces.size()));
  std::vector<char> anyUnsure(threads);
  platform::runPieces(threads, [&](size_t t) {
    const platform::Range range = platform::rangeOf(secondRows, threads, t);
    if (range.begin == range.end) return;
    for (size_t k = 0; k < tables.first.size(); ++k) {
      const ColumnStore::View values = ColumnStore::viewOf(tables.second[k]);
      ColumnStore::View::iterator value = valuesFrom(values, range.begin);
      for (size_t row = range.begin; row < range.end; ++row, ++value) {
        const uint32_t match = matches[row];
        if (match == kNew || tables.value(k, match) == *value) continue;
        unsure[t][pieces.of(hashRow(tables.second, row, hash))] = true;
        anyUnsure[t] = 1;
      }
    }
  });
  if (std::find(anyUnsure.begin(), anyUnsure.end(), 1) != anyUnsure.end()) {
    settleAll<true>(tables, pieces, threads, matches.get(), [&](size_t q) {
      for (const std::vector<bool>& part : unsure) {
        if (part[q]) return true;
      }
      return false;
    });
  }

  // The positions of the new rows, each thread writing those of its range of second's rows.
  std::vector<size_t> before(threads + 1);
  platform::runPieces(threads, [&](size_t t) {
    const platform::Range range = platform::rangeOf(secondRows, threads, t);
    size_t added = 0;
    for (size_t row = range.begin; row < range.end; ++row) added += matches[row] == kNew;
    before[t + 1] = added;
  });
  for (unsigned t = 0; t < threads; ++t) before[t + 1] += before[t];
  std::vector<int> positions(before[threads]);
  platform::runPieces(threads, [&](size_t t) {
    const platform::Range range = platform::rangeOf(secondRows, threads, t);
    int* to = positions.data() + before[t];
    for (size_t row = range.begin; row < range.end; ++row) {
      if (matches[row] == kNew) *to++ = static_cast<int>(row);
    }
  });
  return positions;
}

}  // namespace

namespace {

// The high and low halves of a x b, folded into one word: every bit of the result depends on
// every bit of both, and neither can be steered without knowing what the key masked them with.
// The compilers' 128-bit integer (GCC and Clang on 64-bit targets), which ISO C++ lacks.
__extension__ using Wide = unsigned __int128;

inline uint64_t foldedProduct(uint64_t a, uint64_t b) noexcept {
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// A key when the system gives no random bytes: the time, the process and an address, which
// differ between runs but can be guessed by someone who watches the machine.
HashKey fallbackKey() noexcept {
  timespec now{};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t mixed = static_cast<uint64_t>(now.tv_nsec) ^
                         static_cast<uint64_t>(now.tv_sec) << 30 ^
                         static_cast<uint64_t>(getpid()) << 48 ^
                         static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(&now));
  return {foldedProduct(mixed, kMultiplier) ^ 0x243f6a8885a308d3ULL,
          foldedProduct(mixed ^ 0x13198a2e03707344ULL, 0xa4093822299f31d1ULL)};
}

HashKey drawKey() noexcept {
  HashKey key{};
  unsigned char* to = reinterpret_cast<unsigned char*>(&key);
  size_t got = 0;
  while (got < sizeof key) {
    const ssize_t n = getrandom(to + got, sizeof key - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fallbackKey();
    got += static_cast<size_t>(n);
  }
  return key;
}

}  // namespace

const HashKey& processKey() noexcept {
  static const HashKey key = drawKey();
  return key;
}

// Union of 2 x 1M rows, step driver: hashing 30 ms against 57 with std::hash<string_view> (paired,
// the unkeyed hash this one replaced).
uint64_t hashValueWith(std::string_view value, const HashKey& key) noexcept {
  const char* bytes = value.data();
  const size_t size = value.size();
  uint64_t h = key.first ^ size * kMultiplier;
  if (size <= 8) {
    // One word holds every byte, and multiplying by an odd number is a bijection: two values of
    // one length never hash alike, whatever the key. Half the cost of the folded product below
    // (union of 2 x 1M rows of such values, one thread).
    uint64_t word = 0;
    if (size == 8) {
      word = load64(bytes);
    } else if (size >= 4) {
      // Two overlapping halves cover every byte.
      word = load32(bytes) << 32 | load32(bytes + size - 4);
    } else if (size > 0) {
      word = static_cast<uint64_t>(static_cast<unsigned char>(bytes[0])) << 16 |
             static_cast<uint64_t>(static_cast<unsigned char>(bytes[size / 2])) << 8 |
             static_cast<unsigned char>(bytes[size - 1]);
    }
    return (h ^ word) * kMultiplier;
  }
  // A constant beside the key, so that no short key (all zeros) makes a factor 0 for every value.
  const uint64_t mask = key.second ^ 0xa4093822299f31d0ULL;
  // Whole pairs of words, each product chained into the next; the last 16 bytes follow,
  // overlapping the pair before them (or the first word, for 9 to 16 bytes).
  for (size_t i = 0; i + 16 < size; i += 16) {
    h = foldedProduct(load64(bytes + i) ^ h, load64(bytes + i + 8) ^ mask);
  }
  const uint64_t low = size > 16 ? load64(bytes + size - 16) : load64(bytes);
  return foldedProduct(low ^ h, load64(bytes + size - 8) ^ mask);
}

uint64_t hashValue(std::string_view value) noexcept { return hashValueWith(value, processKey()); }

std::vector<int> rowsToAdd(const std::vector<Attribute>& first, size_t firstRows,
                           const std::vector<Attribute>& second, size_t secondRows,
                           ValueHash valueHash, unsigned threads) {
  if (secondRows == 0) return {};
  const Tables tables{first, firstRows, second, secondRows};
  // The usual hash is called directly, where the compiler can inline it.
  if (valueHash == hashValue)
    return rowsToAdd(first, firstRows, second, secondRows, processKey(), threads);
  return search(tables, valueHash, threads);
}

std::vector<int> rowsToAdd(const std::vector<Attribute>& first, size_t firstRows,
                           const std::vector<Attribute>& second, size_t secondRows,
                           const HashKey& key, unsigned threads) {
  if (secondRows == 0) return {};
  const Tables tables{first, firstRows, second, secondRows};
  const HashKey held = key;
  return search(
      tables, [held](std::string_view value) { return hashValueWith(value, held); }, threads);
}

}  // namespace detail

}  // namespace dbms
