// The seam through which a column's value bytes are lent out for longer than the column may stay
// as it is (the Arrow export): a view of the bytes and an owner that keeps them alive and
// unchanged. Not installed.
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

}  // namespace dbms::detail
