// The value bytes of a column lent without a copy: the store's byte buffer is shared
// (ColumnBuffer::share), and the column takes a block of its own before it would change or give
// back the shared one.
#include "engine/SharedBytes.h"

#include <mutex>

#include "engine/ColumnStore.h"

namespace dbms::detail {

namespace {

// Making a buffer's owner changes a const column: two threads sharing one column's bytes at once
// take turns. Nothing else reads what it changes.
std::mutex sharing;

const char kNoBytes[] = "";

}  // namespace

SharedBytes shareValueBytes(const Attribute& column) {
  const ColumnStore* store = ColumnStore::of(column);
  if (store == nullptr || store->byteSize() == 0) return {nullptr, kNoBytes, 0};
  const std::lock_guard<std::mutex> lock(sharing);
  return {store->shareBytes(), store->view().bytes, store->byteSize()};
}

}  // namespace dbms::detail
