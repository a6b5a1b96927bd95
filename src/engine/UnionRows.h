// The search behind DBEngine::setUnion: which rows of one table another table does not hold.
// Internal to the project (not installed); in a unit of its own so that tests can hand it a
// hash of their own, one under which rows collide, and walk the paths that real data reaches
// too rarely to test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dbms/Attribute.h"

namespace dbms::detail {

// A hash of one value: any function of the value's bytes alone will do.
using ValueHash = uint64_t (*)(std::string_view value);

// The secret that keyed hashes of values mix in, so that no one who cannot read the process's
// memory can choose values that all hash alike (a table of them would make the union take time
// quadratic in its rows).
struct HashKey {
  uint64_t first;
  uint64_t second;
};

// The key of this process, drawn from the system's random source the first time it is asked for
// and the same afterwards. Safe to call from several threads.
const HashKey& processKey() noexcept;

// 64 bits from every byte of value, its length and key. A value of up to 8 bytes is one word,
// masked with the key and multiplied by an odd constant (no two values of one length collide);
// a longer one goes 16 bytes at a time (the last ones overlapping those before) through a
// 64 x 64 -> 128-bit multiplication of two words masked with the key, whose halves are folded
// together, each product masking the next pair. Not a cryptographic function: it keeps values
// chosen without the key from hashing alike, as a table's hash needs.
uint64_t hashValueWith(std::string_view value, const HashKey& key) noexcept;

// The hash used unless another is given: hashValueWith under processKey().
uint64_t hashValue(std::string_view value) noexcept;

// Names of tables and other short texts of the engine hashed under processKey(), for the
// standard library's unordered containers.
struct KeyedTextHash {
  size_t operator()(std::string_view text) const noexcept {
    return static_cast<size_t>(hashValue(text));
  }
};

// The positions, in ascending order, of the rows of second (below secondRows) to append to the
// first firstRows rows of first for their union: each row of second that equals no row of first
// and no earlier row of second. Rows are equal when every column's values are the same bytes.
// first and second hold the same number of columns, every column at least as many values as
// its table's row count; firstRows + secondRows is below 2^32 - 1.
//
// The result does not depend on valueHash, only the time does: rows with equal hashes are
// compared value by value, so a hash under which every row collides gives the same answer, in
// time quadratic in the rows; nor does it depend on threads, the number of threads that share
// the search (at least 1; 1 searches on the calling thread alone). Reads the columns only;
// throws std::bad_alloc and nothing else.
std::vector<int> rowsToAdd(const std::vector<Attribute>& first, size_t firstRows,
                           const std::vector<Attribute>& second, size_t secondRows,
                           ValueHash valueHash = hashValue, unsigned threads = 1);
// The same under hashValueWith(value, key): the rows and their order are those of any other key.
std::vector<int> rowsToAdd(const std::vector<Attribute>& first, size_t firstRows,
                           const std::vector<Attribute>& second, size_t secondRows,
                           const HashKey& key, unsigned threads = 1);

}  // namespace dbms::detail

// The project's own sources call these detail::...; the symbols are in the library's namespace.
