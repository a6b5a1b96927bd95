// One column of a table: a name, a type text, a primary-key flag that is recorded but never
// enforced, a declared width, and the column's values in row order. Every value is text; nothing
// here interprets values or type texts, except the column display, which appends the width to a
// type text that is exactly "VARCHAR".
//
// The values are kept by the engine in a form of its own, which this header does not show: a
// column made without values holds no memory for them, and a column holds at most 2^31 - 1
// values and 2^32 - 1 bytes of values; a value past either limit is refused like an allocation
// that cannot be met, with std::bad_alloc.
//
// Columns are plain values: copies are independent of the column they were made from. Every
// mutator gives the strong guarantee: when it throws (std::bad_alloc), the column is as it was.
#pragma once

#include "Export.h"
// Export.h first: it stops an older standard before anything else.

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dbms {

namespace detail {
class ColumnStore;
}  // namespace detail

class DBMS_API Attribute {
 public:
  // The values of a column as views into its memory, in row order; valid until the column next
  // changes or goes (a move of the column keeps them valid).
  class Values {
   public:
    // Walks the values in order, at constant cost per value. A forward iterator whose reference
    // is the view itself, as a value.
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = std::string_view;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = std::string_view;

      iterator() = default;
      std::string_view operator*() const;
      iterator& operator++();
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
      friend class Values;
      iterator(const detail::ColumnStore* store, size_t index) : store(store), index(index) {}

      const detail::ColumnStore* store = nullptr;
      size_t index = 0;
      size_t offset = 0;  // where the value begins in the column's memory
    };

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    // The value at index; the caller keeps index < size().
    std::string_view operator[](size_t index) const;
    iterator begin() const { return iterator(store, 0); }
    iterator end() const { return iterator(store, count); }

   private:
    friend class Attribute;
    Values(const detail::ColumnStore* store, size_t count) : store(store), count(count) {}

    const detail::ColumnStore* store;
    size_t count;
  };

  Attribute();
  Attribute(std::string name, std::string type, bool key);
  Attribute(std::string name, std::string type, bool key, int width);
  Attribute(const Attribute& other);
  Attribute(Attribute&& other) noexcept;
  // Copy and swap: memberwise assignment could fail after some members had been replaced.
  Attribute& operator=(const Attribute& other);
  Attribute& operator=(Attribute&& other) noexcept;
  ~Attribute();

  // Appends a value after the last one. Strong guarantee.
  void addCell(std::string value) { addValue(value); }
  // Removes the value at index; later values move up. The caller keeps 0 <= index < getSize().
  // Strong guarantee.
  void removeCell(int index);
  // The value at index (a copy). The caller keeps 0 <= index < getSize().
  std::string operator[](int index) const { return std::string(viewValue(index)); }

  std::vector<std::string> getValues() const;
  // The value at index without a copy; valid until the column next changes. Views of a column
  // that is about to go (a temporary, such as the copy Relation::operator[] returns) would
  // dangle at once, so they are not offered: keep the column first.
  std::string_view viewValue(size_t index) const& { return viewValues()[index]; }
  std::string_view viewValue(size_t index) const&& = delete;
  Values viewValues() const&;
  Values viewValues() const&& = delete;
  // The number of bytes of all values together.
  size_t getByteSize() const;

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
  int getSize() const;
  int getWidth() const;

  // Prints the column: hyphens, name, type line, an empty line, one line per value, hyphens.
  // Written in pieces, so that it costs no memory that grows with the column.
  void display() const;
  // Removes every value and gives back their memory; name, type, key flag and width stay. Never
  // throws.
  void clearAllValues() noexcept;

 private:
  // The engine's own code reads and fills the store directly.
  friend class detail::ColumnStore;

  // The values; null while the column has none (and may stay so after they are removed).
  std::unique_ptr<detail::ColumnStore> store;
  std::string name;
  std::string type;
  bool key = false;
  int width = 0;  // fixed at construction; adding or removing values never changes it
};

}  // namespace dbms
