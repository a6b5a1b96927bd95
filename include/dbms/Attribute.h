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
// one. Removing a value never needs a wider form, so it never allocates. The buffers grow to at
// least twice their size, through realloc; a buffer that an append of many values, or a copy,
// makes 4 MiB or larger is pages mapped for it alone, asked for the system's large pages, which
// grow by remapping without copying the values (see Attribute.cpp). A column holds at most 2^31 - 1
// values and 2^32 - 1 bytes of values; a value past either limit is refused like an allocation that
// cannot be met, with std::bad_alloc.
//
// Columns are plain values: copies are independent of the column they were made from. Every
// mutator gives the strong guarantee: when it throws (std::bad_alloc), the column is as it was.
//
// A column may have a watch (the command log, which rebuilds logged lines from rows it refers
// to): the watch is told before a value is removed or replaced, or the values are lost, and when
// the column moves. Copies are not watched; appending tells the watch nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

class Attribute {
 public:
  // The values of a column as views into its buffer, in row order; valid until the column next
  // changes.
  class Values {
   public:
    // Walks the values in order, keeping the offset of the current one.
    class iterator {
     public:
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
      bool operator!=(const iterator& other) const { return index != other.index; }

     private:
      const Values* values;
      size_t index;
      size_t offset;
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
    // The one-byte lengths of values first to index - 1 (first <= index < first + 16, index >= 8)
    // added as two eight-byte words rather than one by one: with the plain loop, selection of a
    // million rows takes 1.30 times as long (relational_bench, 9 paired rounds) and the union of
    // 2 x 100,000 rows runs 22% more instructions (callgrind).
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

  Attribute();
  Attribute(std::string name, std::string type, bool key);
  Attribute(std::string name, std::string type, bool key, int width);
  Attribute(const Attribute& other);
  Attribute(Attribute&& other) noexcept;
  Attribute& operator=(const Attribute& other);
  Attribute& operator=(Attribute&& other) noexcept;
  ~Attribute();

  // Appends a value after the last one. Strong guarantee.
  void addCell(std::string value) { addValue(value); }
  // Told of a watched column's changes. Each call leaves the column unwatched except moved().
  class Watch {
   public:
    // The values are about to change in place: keep what is needed of them. May throw
    // std::bad_alloc; the column then stays as it was, and watched.
    virtual void beforeChange(const Attribute& column) = 0;
    // The values are about to go: values holds them (name and type aside), for the watch to keep.
    virtual void takeValues(Attribute&& values) noexcept = 0;
    // The column now lives at a new address.
    virtual void moved(const Attribute& column) noexcept = 0;
    virtual ~Watch() = default;
  };

  // Removes the value at index; later values move up. The caller keeps 0 <= index < getSize().
  // Allocates only for a watched column's watch (prepareChange); strong guarantee.
  void removeCell(int index);
  // The value at index (a copy). The caller keeps 0 <= index < getSize().
  std::string operator[](int index) const { return std::string(viewValue(index)); }

  std::vector<std::string> getValues() const;
  // The value at index without a copy; valid until the column next changes.
  std::string_view viewValue(size_t index) const { return viewValues()[index]; }
  Values viewValues() const { return Values(bytes, lengths, lengthWidth, starts, count); }
  // The number of bytes of all values together.
  size_t getByteSize() const { return used; }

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
  int getSize() const { return static_cast<int>(count); }
  int getWidth() const;

  // Prints the column: hyphens, name, type line, an empty line, one line per value, hyphens.
  void display() const;
  // Removes every value and gives back the buffers (to the watch, when there is one); name, type,
  // key flag and width stay. Never throws.
  void clearAllValues() noexcept;

  // Sets the column's watch (null: none). A column watched by another watch tells that one first,
  // as before a change (strong guarantee). Watching a column does not change its value.
  void setWatch(Watch* watcher) const;
  // Tells the watch, if any, that the values are about to change in place, and ends the watch;
  // a step that changes several columns calls it on each first. Strong guarantee.
  void prepareChange() const;

  // The allocation behind every column's buffers: realloc's contract, a null result being a
  // failure. std::realloc unless replaced; tests replace it to make a chosen growth fail. While
  // a replacement is installed every block, large ones too, comes from it, and a mapped buffer
  // that grows moves into one of its blocks.
  using Reallocate = void* (*)(void* block, size_t bytes);
  static void setReallocate(Reallocate reallocate) noexcept;

 private:
  friend class Relation;  // grows every column before it writes a row into any of them
  friend void appendColumnBlock(std::string& out, const Attribute& column);

  // The values of a block share one offset in starts.
  static constexpr size_t kBlockValues = 16;
  // The number of blocks that `values` values fill.
  static constexpr size_t blocksFor(size_t values) {
    return (values + kBlockValues - 1) / kBlockValues;
  }

  // Room for `values` more values holding `valueBytes` bytes in all, none longer than `longest`;
  // the values stay as they are whether it succeeds or throws.
  void reserveMore(size_t values, size_t valueBytes, size_t longest);
  // The longest value the lengths' present form can hold.
  size_t longestHeld() const;
  // Sets the length of value index, which the lengths' form can hold.
  void setLength(size_t index, size_t length) noexcept;
  // Appends within the room reserveMore made.
  void appendReserved(std::string_view value) noexcept;
  // Appends values at to at + run - 1 of from (run >= 1) within the room reserveMore made: their
  // bytes in one copy, their lengths copied or widened, and the offsets of the blocks that begin
  // among them. from may view this column, when the run lies within its values.
  void appendRun(const Values& from, size_t at, size_t run) noexcept;
  // Removes the last value, when there is one.
  void dropLast() noexcept;
  void release() noexcept;
  // Hands the values to the watch, if any, ending it; the column keeps its name and type.
  void giveValuesToWatch() noexcept;

  char* bytes = nullptr;
  unsigned char* lengths = nullptr;  // the length of each value, lengthWidth bytes each
  uint32_t* starts = nullptr;        // starts[b]: the offset of value b * kBlockValues in bytes
  size_t count = 0;
  size_t used = 0;  // bytes of all values
  size_t byteCapacity = 0;
  size_t lengthCapacity = 0;  // in bytes
  size_t startCapacity = 0;   // in blocks
  unsigned lengthWidth = 1;   // 1, 2 or 4
  // Whether each buffer is pages mapped for it alone rather than the C allocator's block.
  bool bytesMapped = false;
  bool lengthsMapped = false;
  bool startsMapped = false;
  std::string name;
  std::string type;
  bool key = false;
  int width = 0;  // fixed at construction; adding or removing values never changes it
  // Not part of the column's value: copies start unwatched, moves take the watch along.
  mutable Watch* watch = nullptr;
};

// A column with the name, type text, key flag and width of column, and no values.
Attribute emptyColumnLike(const Attribute& column);

// Appends the column's display to out, byte for byte as display() prints it; the table file
// written by SAVE uses the same blocks.
void appendColumnBlock(std::string& out, const Attribute& column);

// The type line of a column: the type text, with "(width)" appended only when the type text is
// exactly "VARCHAR". The column display, the table file and INSERT's listing of expected types
// all print it this way.
std::string typeLine(const std::string& type, int width);
