// The value bytes of a column lent without a copy: the store's byte buffer is shared
// (ColumnBuffer::share), and the column takes a block of its own before it would change or give
// back the shared one. The kept export form lives in the store, which drops it at every change.
#include "engine/SharedBytes.h"

#include <mutex>

#include "engine/ColumnStore.h"

namespace dbms::detail {

namespace {

// Making a buffer's owner, and keeping a form, change a const column: two threads exporting one
// column at once take turns. A change of the values needs the column to itself, so it drops the
// kept form without the lock.
std::mutex sharing;

const char kNoBytes[] = "";

}  // namespace

std::shared_ptr<const ArrowForm> keptArrowForm(const Attribute& column) {
  const ColumnStore* store = ColumnStore::of(column);
  if (store == nullptr) return nullptr;
  const std::lock_guard<std::mutex> lock(sharing);
  return store->arrowForm;
}

void keepArrowForm(const Attribute& column, std::shared_ptr<const ArrowForm> form) noexcept {
  const ColumnStore* store = ColumnStore::of(column);
  if (store == nullptr) return;
  const std::lock_guard<std::mutex> lock(sharing);
  store->arrowForm.swap(form);
  // The form given back is released past the lock, as form goes.
}

SharedBytes shareValueBytes(const Attribute& column) {
  const ColumnStore* store = ColumnStore::of(column);
  if (store == nullptr || store->byteSize() == 0) return {nullptr, kNoBytes, 0};
  const std::lock_guard<std::mutex> lock(sharing);
  return {store->shareBytes(), store->view().bytes, store->byteSize()};
}

}  // namespace dbms::detail
