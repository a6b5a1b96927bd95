// The memory of a column's buffers (Attribute::ColumnBuffer, whose shape Attribute.h holds since
// every column holds three): a block from the C allocator, or pages mapped for the block alone
// once many values at a time make it large. Internal to the project (not installed). The calls
// that get the memory are a seam of their own, so that a test can put failing ones in their
// place and fail any growth, mapped or not, on the path it takes in production.
#pragma once

#include <cstddef>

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

}  // namespace dbms::detail

// The project's own sources call these detail::...; the symbols are in the library's
// namespace.
