// A column's values as the engine holds them, behind a pointer in each Attribute, so that their
// layout shows in no installed header. Internal to the project (not installed): the engine's own
// code reads values through View, whose decoding is inline, while a program reads them through
// Attribute::Values, whose calls are out of line.
//
// The values are kept back to back in one byte buffer. Beside it the store keeps each value's
// length, in one byte while every value is shorter than 256 bytes, in two while every value is
// shorter than 64 KiB, in four otherwise (the whole column takes the wider form when a longer value
// comes in), and the offset of the first value of every block of 16 values (32 bits): a short
// value costs its bytes and 1.25 more. Value i is found from its block's offset and the lengths
// before it in the block, so reading by index costs at most 15 additions, and reading in order
// one. Removing a value never needs a wider form, so it never allocates (but for a watch, or a
// shared byte buffer). Each of the three buffers is a ColumnBuffer. A column holds at most
// 2^31 - 1 values and 2^32 - 1 bytes of values; a value past either limit is refused like an
// allocation that cannot be met, with std::bad_alloc.
//
// A column without values may have no store at all (a null pointer); one is made at the first
// value.
//
// A store may have a watch (the command log, which rebuilds logged lines from rows it refers to):
// the watch is told before a value is removed or replaced, and is handed the store itself when
// the column lets it go (destroyed, assigned, cleared). A store does not move while its column
// lives, however the column moves, so the watch holds its address. Copies are not watched;
// appending tells the watch nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "dbms/Attribute.h"
#include "engine/ColumnBuffer.h"

namespace dbms::detail {

struct ArrowForm;

class ColumnStore {
 public:
  // The values of a block share one offset in starts.
  static constexpr size_t kBlockValues = 16;

  // The values of a store as views into its buffer, in row order; valid until the store next
  // changes. Everything inline: this is how the engine's scans read.
  class View {
   public:
    // Walks the values in order, keeping the offset of the current one.
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = std::string_view;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = std::string_view;

      iterator() = default;
      iterator(const View* values, size_t index, size_t offset)
          : values(values), index(index), offset(offset) {}
      std::string_view operator*() const {
        return std::string_view(values->bytes + offset, values->lengthAt(index));
      }
      iterator& operator++() {
        offset += values->lengthAt(index);
        ++index;
        return *this;
      }
      // NOLINTNEXTLINE(cert-dcl21-cpp): a plain copy, as the standard iterators give.
      iterator operator++(int) {
        iterator before = *this;
        ++*this;
        return before;
      }
      bool operator==(const iterator& other) const { return index == other.index; }
      bool operator!=(const iterator& other) const { return index != other.index; }
      size_t position() const { return index; }
      size_t byteOffset() const { return offset; }

     private:
      const View* values = nullptr;
      size_t index = 0;
      size_t offset = 0;
    };

    View() = default;
    View(const char* bytes, const unsigned char* lengths, unsigned width, const uint32_t* starts,
         size_t count)
        : bytes(bytes), lengths(lengths), width(width), starts(starts), count(count) {}

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    std::string_view operator[](size_t index) const {
      return std::string_view(bytes + startOf(index), lengthAt(index));
    }
    iterator begin() const { return iterator(this, 0, 0); }
    iterator end() const { return iterator(this, count, 0); }
    // An iterator at value index (index < size()), walking on at constant cost per value.
    iterator from(size_t index) const { return iterator(this, index, startOf(index)); }

    size_t lengthAt(size_t index) const {
      if (width == 1) return lengths[index];
      if (width == 2) {
        uint16_t length = 0;
        std::memcpy(&length, lengths + 2 * index, 2);
        return length;
      }
      uint32_t length = 0;
      std::memcpy(&length, lengths + 4 * index, 4);
      return length;
    }
    // The offset of value index (index < size()) in the byte buffer: its block's offset and the
    // lengths before it in the block.
    size_t startOf(size_t index) const {
      const size_t first = index - index % kBlockValues;
      size_t start = starts[index / kBlockValues];
      if (width == 1 && index >= 8) return start + narrowSum(first, index);
      for (size_t i = first; i < index; ++i) start += lengthAt(i);
      return start;
    }

    const char* bytes = nullptr;
    const unsigned char* lengths = nullptr;
    unsigned width = 1;
    const uint32_t* starts = nullptr;
    size_t count = 0;

   private:
    // The one-byte lengths of values first to index - 1 (first <= index < first + 16,
    // index >= 8). As two eight-byte words: relational_bench Selection/1000000 takes 1.30x as
    // long with a loop.
    size_t narrowSum(size_t first, size_t index) const {
      const size_t n = index - first;
      // The lengths of values index - 8 to index - 1, the last in the top byte.
      const uint64_t before = eightLengths(index - 8);
      if (n <= 8) return n == 0 ? 0 : byteSum(before >> (8 * (8 - n)));
      return byteSum(eightLengths(first)) + byteSum(before >> (8 * (16 - n)));
    }
    // The one-byte lengths of values from to from + 7, the first in the low byte.
    uint64_t eightLengths(size_t from) const {
      uint64_t word = 0;
      std::memcpy(&word, lengths + from, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      word = __builtin_bswap64(word);
#endif
      return word;
    }
    // The sum of the eight bytes of word, each read as an unsigned number.
    static size_t byteSum(uint64_t word) {
      const uint64_t pairs = (word & 0x00ff00ff00ff00ffULL) + ((word >> 8) & 0x00ff00ff00ff00ffULL);
      return static_cast<size_t>((pairs * 0x0001000100010001ULL) >> 48);
    }
  };

  // Told of a watched store's changes. Each call leaves the store unwatched.
  class Watch {
   public:
    // The values are about to change in place: keep what is needed of them. May throw
    // std::bad_alloc; the store then stays as it was, and watched.
    virtual void beforeChange(const ColumnStore& values) = 0;
    // The column lets its store go: the watch keeps it.
    virtual void takeValues(std::unique_ptr<ColumnStore> values) noexcept = 0;
    virtual ~Watch() = default;
  };

  ColumnStore() noexcept = default;
  // A copy of the values, unwatched and sharing nothing.
  ColumnStore(const ColumnStore& other);
  ColumnStore& operator=(const ColumnStore&) = delete;
  ~ColumnStore() = default;

  // The store of column, null when it has none (no values).
  static const ColumnStore* of(const Attribute& column) noexcept { return column.store.get(); }
  // The store of column, made when it has none. Throws std::bad_alloc, the column as it was.
  static ColumnStore& made(Attribute& column) {
    if (!column.store) column.store = std::make_unique<ColumnStore>();
    return *column.store;
  }
  // The number of values of column.
  static size_t countOf(const Attribute& column) noexcept {
    const ColumnStore* store = of(column);
    return store == nullptr ? 0 : store->valueCount();
  }
  // The values of column (none when it has no store).
  static View viewOf(const Attribute& column) noexcept {
    const ColumnStore* store = of(column);
    return store == nullptr ? View() : store->view();
  }
  // Lets the store go: to its watch, if any, else destroyed. Never throws.
  static void release(std::unique_ptr<ColumnStore>& store) noexcept;

  View view() const {
    return View(bytes.as<char>(), lengths.as<unsigned char>(), lengthWidth, starts.as<uint32_t>(),
                valueCount());
  }
  // The number of values: lengthWidth is 1, 2 or 4, so shifting by half of it divides by it.
  size_t valueCount() const noexcept { return lengths.size() >> (lengthWidth / 2); }
  // The number of bytes of all values together.
  size_t byteSize() const noexcept { return bytes.size(); }
  // The owner of the byte buffer's block, from now on shared (ColumnBuffer::share).
  std::shared_ptr<const void> shareBytes() const { return bytes.share(); }

  // Sets the store's watch (null: none). A store watched by another watch tells that one first,
  // as before a change (strong guarantee). Watching does not change the values.
  void setWatch(Watch* watcher) const;
  // Tells the watch, if any, that the values are about to change in place, and ends the watch;
  // a step that changes several columns calls it on each first. Strong guarantee.
  void prepareChange() const;
  // Ends the watch, the watch's own call when it goes.
  void endWatch() const noexcept { watch = nullptr; }

  // Appends value `times` times. Strong guarantee.
  void addValue(std::string_view value, size_t times);
  // Appends the first `rows` values of source (1 <= rows <= its count), the whole run `times`
  // times.
  // Strong guarantee; source may be this store.
  void addValuesOf(const ColumnStore& source, size_t rows, size_t times);
  // Appends the values of source at the given positions, in the order given. Strong guarantee;
  // source may be this store.
  void addValuesAt(const ColumnStore& source, const std::vector<int>& positions);
  // Removes the value at index (index < valueCount()); later values move up. Strong guarantee.
  void removeAt(size_t index);

  // Room for `values` more values holding `valueBytes` bytes in all, none longer than `longest`;
  // the values stay as they are whether it succeeds or throws.
  void reserveMore(size_t values, size_t valueBytes, size_t longest);
  // Whether every buffer has the room for one more value of `length` bytes already, in the
  // lengths' present form (their room never passes the limits of a column).
  bool hasRoomForOne(size_t length) const noexcept {
    return bytes.hasRoom(bytes.size() + length) && lengths.hasRoom(lengths.size() + lengthWidth) &&
           starts.hasRoom((valueCount() / kBlockValues + 1) * sizeof(uint32_t)) &&
           (lengthWidth > 1 || length <= UINT8_MAX) && (lengthWidth > 2 || length <= UINT16_MAX);
  }
  // reserveMore(1, length, length), its common case inline.
  void reserveOne(size_t length) {
    if (!hasRoomForOne(length)) reserveMore(1, length, length);
  }
  // The longest value the lengths' present form can hold.
  size_t longestHeld() const;
  // Appends within the room reserveMore made.
  void appendReserved(std::string_view value) noexcept;
  // Removes the last value, when there is one.
  void dropLast() noexcept;

  // Appends `count` values held back to back from data, as a columnar buffer of offsets lays
  // them out: value i is the bytes from data + offsets[i] to data + offsets[i + 1]. The offsets
  // (count + 1 of them) are at least 0 and never decrease, the first need not be 0, and no value
  // is longer than `longest`. Room is made once (for the bytes, as reserveBytes makes it), the
  // bytes go in one copy, the lengths come from the offsets' differences in the lengths' present
  // form (widened once, first, when `longest` needs it). Strong guarantee: throws std::bad_alloc
  // (memory, or past a column's limits), the store as it was.
  void addOffsetValues(const char* data, const int32_t* offsets, size_t count, size_t longest);
  void addOffsetValues(const char* data, const int64_t* offsets, size_t count, size_t longest);
  // Room for `valueBytes` more bytes of values, the byte buffer grown as a column grown a value
  // at a time grows it: a block from the C allocator stays with it, however large, rather than
  // move to pages mapped with large pages asked for (a block already mapped stays mapped). For a
  // new table's bytes, which are fresh memory. The values stay as they are whether it succeeds or
  // throws (std::bad_alloc, also past a column's limit).
  void reserveBytes(size_t valueBytes);

  // The bytes of the values of `values` at positions[0] to positions[count - 1], and the longest.
  struct Extent {
    size_t bytes = 0;
    size_t longest = 0;
  };
  static Extent extentAt(const View& values, const int* positions, size_t count) noexcept;
  // Writes the values of source at positions[0] to positions[count - 1] as values at, at + 1,
  // ..., their bytes from offset `end`, within the room reserveMore made. Returns the offset
  // after them; the caller sets the extent.
  size_t putAt(size_t at, size_t end, const View& source, const int* positions,
               size_t count) noexcept;
  // Sets the buffers' bytes in use for `values` values of `valueBytes` bytes in all, no fewer
  // than they hold.
  void setExtent(size_t values, size_t valueBytes) noexcept;

 private:
  // The number of blocks that `values` values fill.
  static constexpr size_t blocksFor(size_t values) {
    return (values + kBlockValues - 1) / kBlockValues;
  }
  // Sets the length of value index, which the lengths' form can hold.
  void setLength(size_t index, size_t length) noexcept;
  // Writes value as value `at`, its bytes from offset `end`, within the room reserveMore made;
  // the caller sets the extent.
  void putValue(size_t at, size_t end, std::string_view value) noexcept;
  // Writes values from to from + run - 1 of `source` (run >= 1) as values at, at + 1, ..., their
  // bytes from offset `end`, within the room reserveMore made: their bytes in one copy, their
  // lengths copied or widened, and the offsets of the blocks that begin among them. Returns the
  // offset after them; the caller sets the extent. source may view this store, when the run
  // lies within its values.
  size_t putRun(size_t at, size_t end, const View& source, size_t from, size_t run) noexcept;
  // addOffsetValues for either width of offsets.
  template <typename Offset>
  void addOffsetRun(const char* data, const Offset* offsets, size_t count, size_t longest);
  // setExtent for fewer values than the store holds.
  void shrinkTo(size_t values, size_t valueBytes) noexcept;

  friend std::shared_ptr<const ArrowForm> keptArrowForm(const Attribute& column);
  friend void keepArrowForm(const Attribute& column,
                            std::shared_ptr<const ArrowForm> form) noexcept;
  // Every change of the values ends in appendReserved or setExtent, which drop the form.
  void dropArrowForm() noexcept {
    if (arrowForm) arrowForm.reset();
  }

  ColumnBuffer bytes;
  ColumnBuffer lengths;      // the length of each value, lengthWidth bytes each
  ColumnBuffer starts;       // 32-bit offsets: the one of block b is that of value b * kBlockValues
  unsigned lengthWidth = 1;  // 1, 2 or 4
  mutable Watch* watch = nullptr;
  // What the Arrow export built for the present values (SharedBytes.h), kept so that an unchanged
  // column exported again builds nothing; not copied with the store.
  mutable std::shared_ptr<const ArrowForm> arrowForm;
};

// A column with the name, type text, key flag and width of column, and no values.
Attribute emptyColumnLike(const Attribute& column);

// columns[k].addValuesAt(sources[k], positions) for every k (columns and sources hold as many
// columns; a source may be one of the columns). Where the values are many enough to gain, on as
// many threads as the thread limit `limit` allows (0: the DBMS_THREADS setting, as the engine
// reads it): the positions cut into ranges in order, a thread to a range, each thread writing
// its range of every column, the offsets of its values' bytes from the sizes of the ranges
// before it. The result is the same whatever the number of threads, and each thread is the
// first to touch the fresh memory it writes. Strong guarantee: when it throws (std::bad_alloc),
// every column holds the values it held.
void addValuesAt(std::vector<Attribute>& columns, const std::vector<Attribute>& sources,
                 const std::vector<int>& positions, unsigned limit);

// An iterator at value `index` of values (index < values.size()), walking on in row order at
// constant cost per value, as values.begin() walks from the first. For work cut into ranges of
// rows, each range read in order by a thread of its own.
inline ColumnStore::View::iterator valuesFrom(const ColumnStore::View& values, size_t index) {
  return values.from(index);
}

}  // namespace dbms::detail
