// The project's own sources call these detail::...; the symbols are in the library's
// namespace.
#include "engine/ColumnBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/Platform.h"

namespace dbms::detail {

Memory systemMemory() noexcept {
  return Memory{std::realloc, platform::mapPages, platform::remapPages};
}

namespace {

Memory memory = systemMemory();

// Gives back a block as it was got.
void freeBlock(void* block, size_t capacity, bool mapped) noexcept {
  if (mapped) {
    platform::unmapPages(block, capacity);
  } else {
    std::free(block);
  }
}

}  // namespace

Memory setMemory(Memory next) noexcept { return std::exchange(memory, next); }

// A shared block, given back when the last holder lets it go.
class ColumnBuffer::Owner {
 public:
  Owner(void* block, size_t capacity, bool mapped) noexcept
      : block(block), capacity(capacity), mapped(mapped) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() { freeBlock(block, capacity, mapped); }

 private:
  void* block;
  size_t capacity;
  bool mapped;
};

ColumnBuffer::ColumnBuffer(const ColumnBuffer& other) {
  if (other.used == 0) return;
  reserve(other.used, 0, other.used, true);
  std::memcpy(block, other.block, other.used);
  used = other.used;
}

ColumnBuffer::ColumnBuffer(ColumnBuffer&& other) noexcept
    : block(std::exchange(other.block, nullptr)),
      used(std::exchange(other.used, 0)),
      capacity(std::exchange(other.capacity, 0)),
      mapped(std::exchange(other.mapped, false)),
      owner(std::move(other.owner)) {}

ColumnBuffer& ColumnBuffer::operator=(ColumnBuffer other) noexcept {
  swap(other);
  return *this;
}

ColumnBuffer::~ColumnBuffer() {
  if (!owner) freeBlock(block, capacity, mapped);
}

void ColumnBuffer::swap(ColumnBuffer& other) noexcept {
  std::swap(block, other.block);
  std::swap(used, other.used);
  std::swap(capacity, other.capacity);
  std::swap(mapped, other.mapped);
  owner.swap(other.owner);
}

std::shared_ptr<const void> ColumnBuffer::share() const {
  if (block == nullptr) return nullptr;
  if (!owner) owner = std::make_shared<Owner>(block, capacity, mapped);
  return owner;
}

namespace {

// The block grown to `next` bytes (block having `capacity`, of which `used` in use, `mapped` or
// not): mapped when it is or when many values come at once into a large block, else through
// realloc. Null when the memory cannot be had; block is then as it was.
void* grownBlock(void* block, size_t used, size_t capacity, size_t next, bool many, bool& mapped) {
  // A block grown a value at a time keeps the advice its mapping had.
  if (mapped) return memory.remapPages(block, capacity, next, many);
  if (!many || next < kMappedBlockBytes) return memory.reallocate(block, next);
  void* grown = memory.mapPages(next, true);
  if (grown == nullptr) return nullptr;
  if (used != 0) std::memcpy(grown, block, used);
  std::free(block);
  mapped = true;
  return grown;
}

}  // namespace

void ColumnBuffer::copyOut(size_t room) {
  bool fresh = false;
  void* copy = grownBlock(nullptr, 0, 0, room, room >= kMappedBlockBytes, fresh);
  if (copy == nullptr) throw std::bad_alloc();
  if (used != 0) std::memcpy(copy, block, used);
  block = copy;
  capacity = room;
  mapped = fresh;
  owner.reset();
}

// Mapped, grown by remapping: relational_bench Union/1000000 61.1 ms, 69.4 when copied.
// Mapped only when many values come at once: storage_bench InsertTuple 0.97x, 1.03x if always.
void ColumnBuffer::grow(size_t bytes, size_t least, size_t most, bool many) {
  const size_t next = std::min(std::max({bytes, 2 * capacity, least}), most);
  // A shared block stays where it is, for its holders: the bytes move to a new one.
  if (owner) {
    copyOut(next);
    return;
  }
  // When memory is short, smaller steps: the bytes asked for and an eighth of the present size,
  // then the bytes asked for alone, so that a column near the limit still takes its rows.
  const size_t some = std::min(bytes + capacity / 8, next);
  const size_t sizes[] = {next, some, bytes};
  size_t tried = 0;  // the last size tried; each next one is smaller
  for (size_t size : sizes) {
    if (tried != 0 && size >= tried) continue;
    tried = size;
    void* grown = grownBlock(block, used, capacity, size, many, mapped);
    if (grown == nullptr) continue;
    block = grown;
    capacity = size;
    return;
  }
  throw std::bad_alloc();
}

}  // namespace dbms::detail
