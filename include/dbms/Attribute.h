// One column of a table: a name, a type text, a primary-key flag that is recorded but never
// enforced, a declared width, and the column's values in row order. Every value is text; nothing
// here interprets values or type texts, except the column display, which appends the width to a
// type text that is exactly "VARCHAR".
//
// The values are kept back to back in one byte buffer. Beside it the column keeps each value's
// length, in one byte while every value is shorter than 256 bytes, in two while every value is
// shorter than 64 KiB, in four otherwise (the whole column takes the wider form when a longer value
// comes in), and the offset of the first value of every block of 16 values (32 bits): a short
// value costs its bytes and 1.25 more. Value i is found from its block's offset and the lengths
// before it in the block, so reading by index costs at most 15 additions, and reading in order
// one. Removing a value never needs a wider form, so it never allocates. Each of the three buffers
// is a ColumnBuffer, which grows to at least twice its size (by less when memory is short),
// through realloc or as pages mapped for it alone (see ColumnBuffer.cpp). A column holds at most
// 2^31 - 1 values and 2^32 - 1 bytes of values; a value past either limit is refused like an
// allocation that cannot be met, with std::bad_alloc.
//
// Columns are plain values: copies are independent of the column they were made from. Every
// mutator gives the strong guarantee: when it throws (std::bad_alloc), the column is as it was.
//
// A column may have a watch (the command log, which rebuilds logged lines from rows it refers
// to): the watch is told before a value is removed or replaced, or the values are lost, and when
// the column moves. Copies are not watched; appending tells the watch nothing.
#pragma once

#include "Export.h"
// Export.h first: it stops an older standard before anything else.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace dbms {

class Attribute;
namespace detail {
class CommandLog;
void addValuesAt(std::vector<Attribute>& columns, const std::vector<Attribute>& sources,
                 const std::vector<int>& positions, unsigned limit);
}  // namespace detail

class DBMS_API Attribute {
 public:
  // The values of a column as views into its buffer, in row order; valid until the column next
  // changes.
  class Values {
   public:
    // Walks the values in order, keeping the offset of the current one. A forward iterator whose
    // reference is the view itself, as a value.
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = std::string_view;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = std::string_view;

      iterator() = default;
      iterator(const Values* values, size_t index, size_t offset)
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
      // Iterators of the same Values compare by position.
      bool operator==(const iterator& other) const { return index == other.index; }
      bool operator!=(const iterator& other) const { return index != other.index; }

     private:
      const Values* values = nullptr;
      size_t index = 0;
      size_t offset = 0;
    };

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    std::string_view operator[](size_t index) const {
      return std::string_view(bytes + startOf(index), lengthAt(index));
    }
    iterator begin() const { return iterator(this, 0, 0); }
    iterator end() const { return iterator(this, count, 0); }

   private:
    friend class Attribute;
    Values(const char* bytes, const unsigned char* lengths, unsigned width, const uint32_t* starts,
           size_t count)
        : bytes(bytes), lengths(lengths), width(width), starts(starts), count(count) {}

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
    // The one-byte lengths of values first to index - 1 (first <= index < first + 16, index >= 8).
    // As two eight-byte words: relational_bench Selection/1000000 takes 1.30x as long with a loop.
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

    const char* bytes;
    const unsigned char* lengths;
    unsigned width;
    const uint32_t* starts;
    size_t count;
  };

 private:
  // One block of memory and the bytes of it in use, which it alone owns and gives back. A copy
  // holds just the bytes in use. How blocks are made, grown and given back, and the seam through
  // which tests fail them, are the engine's ColumnBuffer unit (not installed).
  class ColumnBuffer {
   public:
    ColumnBuffer() noexcept = default;
    ColumnBuffer(const ColumnBuffer& other);
    ColumnBuffer(ColumnBuffer&& other) noexcept;
    // Copy and move alike; a copy is made before anything changes.
    ColumnBuffer& operator=(ColumnBuffer other) noexcept;
    ~ColumnBuffer();

    template <typename T>
    T* as() const noexcept {
      return static_cast<T*>(block);
    }
    size_t size() const noexcept { return used; }
    // Room for `bytes` bytes in all, the bytes in use kept: when there is less, the block grows
    // to at least twice its size and `least`, at most `most` (bytes <= most); when that memory
    // cannot be had, to `bytes` and an eighth of its size, then to `bytes`. `many`: the caller
    // writes many values into the room at once. Throws std::bad_alloc, the buffer as it was.
    void reserve(size_t bytes, size_t least, size_t most, bool many) {
      if (bytes > capacity) grow(bytes, least, most, many);
    }
    // Sets the bytes in use, within the room reserve made.
    void resize(size_t bytes) noexcept { used = bytes; }
    void swap(ColumnBuffer& other) noexcept;

   private:
    void grow(size_t bytes, size_t least, size_t most, bool many);

    void* block = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    bool mapped = false;  // pages mapped for this block alone rather than the C allocator's
  };

 public:
  Attribute();
  Attribute(std::string name, std::string type, bool key);
  Attribute(std::string name, std::string type, bool key, int width);
  Attribute(const Attribute& other) = default;
  Attribute(Attribute&& other) noexcept = default;
  // Copy and swap: memberwise assignment could fail after some buffers had been replaced.
  Attribute& operator=(const Attribute& other) { return *this = Attribute(other); }
  Attribute& operator=(Attribute&& other) noexcept = default;
  ~Attribute() = default;

  // Appends a value after the last one. Strong guarantee.
  void addCell(std::string value) { addValue(value); }
  // Removes the value at index; later values move up. The caller keeps 0 <= index < getSize().
  // Allocates only for a watched column's watch (prepareChange); strong guarantee.
  void removeCell(int index);
  // The value at index (a copy). The caller keeps 0 <= index < getSize().
  std::string operator[](int index) const { return std::string(viewValue(index)); }

  std::vector<std::string> getValues() const;
  // The value at index without a copy; valid until the column next changes.
  std::string_view viewValue(size_t index) const { return viewValues()[index]; }
  Values viewValues() const { return held.view(); }
  // The number of bytes of all values together.
  size_t getByteSize() const { return held.byteSize(); }

  // Appends value `times` times. Strong guarantee.
  void addValue(std::string_view value, size_t times = 1);
  // Appends the first `rows` values of source in row order (rows <= source.getSize()), the whole
  // run `times` times. Strong guarantee; source may be this column.
  void addValuesOf(const Attribute& source, size_t rows, size_t times = 1);
  // Appends the values of source at the given positions, in the order given; each position is
  // below source.getSize(). Strong guarantee; source may be this column.
  void addValuesAt(const Attribute& source, const std::vector<int>& positions);

  std::string getName() const;
  // Replaces the name. Never throws.
  void setName(std::string name) noexcept;
  std::string getType() const;
  // The type text without a copy.
  std::string_view viewType() const { return type; }
  bool isKey() const;
  int getSize() const { return static_cast<int>(valueCount()); }
  int getWidth() const;

  // Prints the column: hyphens, name, type line, an empty line, one line per value, hyphens.
  // Written in pieces, so that it costs no memory that grows with the column.
  void display() const;
  // Removes every value and gives back the buffers (to the watch, when there is one); name, type,
  // key flag and width stay. Never throws.
  void clearAllValues() noexcept;

 private:
  friend class Relation;  // grows every column before it writes a row into any of them
  // Watches the columns whose rows it refers to (Held, Watch).
  friend class dbms::detail::CommandLog;
  // Fills the columns' room in ranges of rows, a thread to a range.
  friend void dbms::detail::addValuesAt(std::vector<Attribute>& columns,
                                        const std::vector<Attribute>& sources,
                                        const std::vector<int>& positions, unsigned limit);

  class Held;
  // Told of a watched column's changes. Each call leaves the column unwatched except moved().
  class DBMS_LOCAL Watch {
   public:
    // The values are about to change in place: keep what is needed of them. May throw
    // std::bad_alloc; the column then stays as it was, and watched.
    virtual void beforeChange(const Held& values) = 0;
    // The values are about to go: values holds them, for the watch to keep.
    virtual void takeValues(Held&& values) noexcept = 0;
    // The values now live at a new address (the column moved).
    virtual void moved(const Held& values) noexcept = 0;
    virtual ~Watch() = default;
  };

  // A column's values and the watch on them. Not part of the column's value, the watch: a copy
  // starts unwatched, a move takes the watch along and tells it, and values about to go (the
  // column destroyed, assigned or cleared) are handed to the watch first.
  class Held {
   public:
    Held() noexcept = default;
    Held(const Held& other);
    Held(Held&& other) noexcept;
    Held& operator=(const Held& other) = delete;
    Held& operator=(Held&& other) noexcept;
    ~Held();

    Values view() const {
      return Values(bytes.as<char>(), lengths.as<unsigned char>(), lengthWidth,
                    starts.as<uint32_t>(), lengths.size() >> (lengthWidth / 2));
    }
    // The number of bytes of all values together.
    size_t byteSize() const noexcept { return bytes.size(); }
    // Ends the watch, the watch's own call when it goes.
    void endWatch() const noexcept { watch = nullptr; }

   private:
    friend class Attribute;
    DBMS_LOCAL void setWatch(Watch* watcher) const;
    DBMS_LOCAL void prepareChange() const;
    // Hands the values to the watch, if any, ending it.
    DBMS_LOCAL void handOver() noexcept;

    ColumnBuffer bytes;
    ColumnBuffer lengths;  // the length of each value, lengthWidth bytes each
    ColumnBuffer starts;   // 32-bit offsets: the one of block b is that of value b * kBlockValues
    unsigned lengthWidth = 1;  // 1, 2 or 4
    mutable Watch* watch = nullptr;
  };

  // The values and their watch (see Held).
  const Held& viewHeld() const { return held; }
  // Sets the column's watch (null: none). A column watched by another watch tells that one first,
  // as before a change (strong guarantee). Watching a column does not change its value.
  void setWatch(Watch* watcher) const { held.setWatch(watcher); }
  // Tells the watch, if any, that the values are about to change in place, and ends the watch;
  // a step that changes several columns calls it on each first. Strong guarantee.
  void prepareChange() const { held.prepareChange(); }

  // The values of a block share one offset in starts.
  static constexpr size_t kBlockValues = 16;
  // The number of blocks that `values` values fill.
  static constexpr size_t blocksFor(size_t values) {
    return (values + kBlockValues - 1) / kBlockValues;
  }

  // The number of values: lengthWidth is 1, 2 or 4, so shifting by half of it divides by it.
  size_t valueCount() const noexcept { return held.lengths.size() >> (held.lengthWidth / 2); }
  // Sets the buffers' bytes in use for `values` values of `valueBytes` bytes in all.
  DBMS_LOCAL void setExtent(size_t values, size_t valueBytes) noexcept;
  // Room for `values` more values holding `valueBytes` bytes in all, none longer than `longest`;
  // the values stay as they are whether it succeeds or throws.
  DBMS_LOCAL void reserveMore(size_t values, size_t valueBytes, size_t longest);
  // The longest value the lengths' present form can hold.
  DBMS_LOCAL size_t longestHeld() const;
  // Sets the length of value index, which the lengths' form can hold.
  DBMS_LOCAL void setLength(size_t index, size_t length) noexcept;
  // Writes value as value `at`, its bytes from offset `end`, within the room reserveMore made;
  // the caller sets the extent.
  DBMS_LOCAL void putValue(size_t at, size_t end, std::string_view value) noexcept;
  // Appends within the room reserveMore made.
  DBMS_LOCAL void appendReserved(std::string_view value) noexcept;
  // Writes values from to from + run - 1 of `source` (run >= 1) as values at, at + 1, ..., their
  // bytes from offset `end`, within the room reserveMore made: their bytes in one copy, their
  // lengths copied or widened, and the offsets of the blocks that begin among them. Returns the
  // offset after them; the caller sets the extent. source may view this column, when the run
  // lies within its values.
  DBMS_LOCAL size_t putRun(size_t at, size_t end, const Values& source, size_t from,
                           size_t run) noexcept;
  // The bytes of the values of `values` at positions[0] to positions[count - 1], and the longest.
  struct Extent {
    size_t bytes = 0;
    size_t longest = 0;
  };
  DBMS_LOCAL static Extent extentAt(const Values& values, const int* positions,
                                    size_t count) noexcept;
  // Writes the values of source at positions[0] to positions[count - 1] as values at, at + 1,
  // ..., their bytes from offset `end`, within the room reserveMore made. Returns the offset
  // after them; the caller sets the extent.
  DBMS_LOCAL size_t putAt(size_t at, size_t end, const Values& source, const int* positions,
                          size_t count) noexcept;
  // Removes the last value, when there is one.
  DBMS_LOCAL void dropLast() noexcept;

  Held held;
  std::string name;
  std::string type;
  bool key = false;
  int width = 0;  // fixed at construction; adding or removing values never changes it
};

// The engine's own helpers over columns, which the engine and the statement handlers call: not
// part of the programming interface, and not exported by the shared library.
namespace detail {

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

// The type line of a column: the type text, with "(width)" appended only when the type text is
// exactly "VARCHAR". The column display, the table file and INSERT's listing of expected types
// all print it this way.
std::string typeLine(const std::string& type, int width);

}  // namespace detail

}  // namespace dbms
