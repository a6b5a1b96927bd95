// The memory of a column's buffers: one block, from the C allocator, or pages mapped for the
// block alone once many values at a time make it large, and the bytes of it in use. Internal to
// the project (not installed). The calls that get the memory are a seam of their own, so that a
// test can put failing ones in their place and fail any growth, mapped or not, on the path it
// takes in production.
#pragma once

#include <cstddef>
#include <memory>

namespace dbms::detail {

// A block that an append of many values, or a copy, makes this large or larger is pages mapped
// for it alone, asked for large pages, and grows by remapping; a block grown one value at a time
// stays with the C allocator.
constexpr std::size_t kMappedBlockBytes = std::size_t{4} << 20;

// The calls through which every column buffer gets memory, each with the contract of the call it
// stands for, null being a failure: reallocate is realloc (its blocks are given back with
// std::free), mapPages and remapPages are platform::mapPages and platform::remapPages (their
// mappings are given back with platform::unmapPages).
struct Memory {
  void* (*reallocate)(void* block, std::size_t bytes);
  void* (*mapPages)(std::size_t bytes, bool largePages);
  void* (*remapPages)(void* block, std::size_t oldBytes, std::size_t bytes, bool largePages);
};

// std::realloc, platform::mapPages and platform::remapPages.
Memory systemMemory() noexcept;
// Makes every column buffer use memory from now on; returns the calls used until now.
Memory setMemory(Memory memory) noexcept;

// One block of memory and the bytes of it in use, which it owns and gives back. A copy holds just
// the bytes in use, in a block of its own.
//
// The block may be shared (share()): it then belongs to an owner that others may hold too, and
// the bytes in use when it was shared stay as they are for as long as any holder keeps it. The
// buffer still appends in place past them while the block has room; a growth takes a new block,
// copying, and unshare() does so for a change in place; a shrink ends the room in place, so that
// the next append takes a new block rather than write over shared bytes.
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
  std::size_t size() const noexcept { return used; }
  // Room for `bytes` bytes in all, the bytes in use kept: when there is less, the block grows to
  // at least twice its size and `least`, at most `most` (bytes <= most); when that memory cannot
  // be had, to `bytes` and an eighth of its size, then to `bytes`. `many`: the caller writes many
  // values into the room at once. Throws std::bad_alloc, the buffer as it was.
  void reserve(std::size_t bytes, std::size_t least, std::size_t most, bool many) {
    if (bytes > capacity) grow(bytes, least, most, many);
  }
  // Whether the block holds `bytes` bytes in all without growing.
  bool hasRoom(std::size_t bytes) const noexcept { return bytes <= capacity; }
  // Sets the bytes in use, within the room reserve made. Bytes in use are never fewer than a
  // shared block's unless shrunk() follows.
  void resize(std::size_t bytes) noexcept { used = bytes; }
  // After a resize to fewer bytes: a shared block takes no more bytes in place.
  void shrunk() noexcept {
    if (owner) capacity = used;
  }
  void swap(ColumnBuffer& other) noexcept;

  // The owner of the block, shared from now on; null when there is no block. Throws
  // std::bad_alloc (for the owner's own record), the buffer as it was.
  std::shared_ptr<const void> share() const;
  // Gives the buffer a block of its own, copied, when its block is shared, before the bytes in
  // use change in place. Throws std::bad_alloc, the buffer as it was.
  void unshare() {
    if (owner) copyOut(capacity);
  }

 private:
  class Owner;

  void grow(std::size_t bytes, std::size_t least, std::size_t most, bool many);
  // Moves the bytes in use to a block of their own of `room` bytes (at least used), leaving the
  // shared one to its holders.
  void copyOut(std::size_t room);

  void* block = nullptr;
  std::size_t used = 0;
  // The room of the block, or while it is shared, the room that may still be written in place.
  std::size_t capacity = 0;
  bool mapped = false;  // pages mapped for this block alone rather than the C allocator's
  // Set while the block is shared: the owner gives the block back, not the buffer.
  mutable std::shared_ptr<Owner> owner;
};

}  // namespace dbms::detail
