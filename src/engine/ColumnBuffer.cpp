#include "engine/ColumnBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "dbms/Attribute.h"
#include "platform/Platform.h"

namespace dbms::columnbuffer {

Memory systemMemory() noexcept {
  return Memory{std::realloc, platform::mapPages, platform::remapPages};
}

namespace {

Memory memory = systemMemory();

}  // namespace

Memory setMemory(Memory next) noexcept { return std::exchange(memory, next); }

}  // namespace dbms::columnbuffer

Attribute::ColumnBuffer::ColumnBuffer(const ColumnBuffer& other) {
  if (other.used == 0) return;
  reserve(other.used, 0, other.used, true);
  std::memcpy(block, other.block, other.used);
  used = other.used;
}

Attribute::ColumnBuffer::ColumnBuffer(ColumnBuffer&& other) noexcept
    : block(std::exchange(other.block, nullptr)),
      used(std::exchange(other.used, 0)),
      capacity(std::exchange(other.capacity, 0)),
      mapped(std::exchange(other.mapped, false)) {}

Attribute::ColumnBuffer& Attribute::ColumnBuffer::operator=(ColumnBuffer other) noexcept {
  swap(other);
  return *this;
}

Attribute::ColumnBuffer::~ColumnBuffer() {
  if (mapped) {
    platform::unmapPages(block, capacity);
  } else {
    std::free(block);
  }
}

void Attribute::ColumnBuffer::swap(ColumnBuffer& other) noexcept {
  std::swap(block, other.block);
  std::swap(used, other.used);
  std::swap(capacity, other.capacity);
  std::swap(mapped, other.mapped);
}

// Mapped, grown by remapping: relational_bench Union/1000000 61.1 ms, 69.4 when copied.
// Mapped only when many values come at once: storage_bench InsertTuple 0.97x, 1.03x if always.
void Attribute::ColumnBuffer::grow(size_t bytes, size_t least, size_t most, bool many) {
  const size_t next = std::min(std::max({bytes, 2 * capacity, least}), most);
  const columnbuffer::Memory& memory = columnbuffer::memory;
  void* grown = nullptr;
  bool grownMapped = mapped;
  if (mapped) {
    // A block grown a value at a time keeps the advice its mapping had.
    grown = memory.remapPages(block, capacity, next, many);
  } else if (many && next >= columnbuffer::kMappedBlockBytes) {
    grown = memory.mapPages(next, true);
    grownMapped = true;
    if (grown != nullptr) {
      if (used != 0) std::memcpy(grown, block, used);
      std::free(block);
    }
  } else {
    grown = memory.reallocate(block, next);
  }
  if (grown == nullptr) throw std::bad_alloc();
  block = grown;
  capacity = next;
  mapped = grownMapped;
}
