// shareValueBytes as a copy of the column's bytes: correct, since the copy belongs to its owner
// alone, but not zero-copy. The column store's own version, which shares the column's buffer and
// copies it only when the column later changes, replaces this file.
#include <cstring>
#include <new>

#include "engine/SharedBytes.h"

namespace dbms::detail {

SharedBytes shareValueBytes(const Attribute& column) {
  const Attribute::Values values = column.viewValues();
  const std::size_t size = column.getByteSize();
  // One byte at least, so that data is never null.
  std::shared_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), values[0].data(), size);
  const char* data = copy.get();
  return SharedBytes{std::shared_ptr<const void>(copy, data), data, size};
}

}  // namespace dbms::detail
