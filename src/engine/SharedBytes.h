// The seam through which a column's value bytes are lent out for longer than the column may stay
// as it is (the Arrow export): a view of the bytes and an owner that keeps them alive and
// unchanged; and what the export built beside them, kept with the column until its values next
// change. Not installed.
#pragma once

#include <cstddef>
#include <memory>

#include "dbms/Attribute.h"

namespace dbms::detail {

// The bytes of all of column's values back to back in row order, and an owner that keeps them
// alive and unchanged for as long as it is held, whatever then happens to the column. data is
// never null, also when size is 0.
struct SharedBytes {
  std::shared_ptr<const void> owner;
  const char* data;
  std::size_t size;
};
// Throws std::bad_alloc.
SharedBytes shareValueBytes(const Attribute& column);

// What an export built for the first `rows` values of a column: their bytes lent, their offsets
// (rows + 1 of them, 64-bit when wide, else 32-bit), and whether they are valid UTF-8 when that
// was looked at. Never changed once made: exports hand out its buffers as they are.
struct ArrowForm {
  enum class Text { unknown, valid, invalid };
  SharedBytes bytes;
  std::shared_ptr<const void> offsets;
  std::size_t rows = 0;
  bool wide = false;
  Text text = Text::unknown;
};
// The form kept with column, null when there is none: none was kept, or the values changed since.
std::shared_ptr<const ArrowForm> keptArrowForm(const Attribute& column);
// Keeps form with column (which has values) until its values next change, in place of the one it
// kept. Never throws.
void keepArrowForm(const Attribute& column, std::shared_ptr<const ArrowForm> form) noexcept;

}  // namespace dbms::detail
