#include "engine/CommandLog.h"

// ZSTD_customMem and the functions that take it are in the part of zstd.h that this opens.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "platform/Platform.h"

namespace {

// Blocks of 256 KiB, not 1 MiB: W1 holds 0.75 MiB less, its log 2.53 against 2.51 MB at level 1.
const size_t kBlockBytes = 1 << 18;
// Level 1, hash table 2^10, matches of 7 bytes or more: W3's log 0.194 s against 0.277 s, 35.55
// against 33.51 MB, at level 1's defaults (blocks compressed alone, fastest of 3 runs).
const int kLevel = 1;
const int kHashLog = 10;
const int kMinMatch = 7;
// A log whose last full block compressed to more than a quarter of its size, or was kept as it
// is, has its next blocks compressed with the quick settings below; a log that compresses well
// keeps the settings above.
const size_t kPoorRatio = 4;
// Quick search, step 16, literals still Huffman-coded: W3 0.911 of the time without it (paired).
const int kQuickStep = 16;

// zstd allocates through the program's operator new, so that memory it cannot get fails like any
// other allocation (and the tests that fail allocations reach it); it is told of a failure by a
// null result.
void* allocateForZstd(void*, size_t size) { return ::operator new(size, std::nothrow); }
void freeForZstd(void*, void* block) { ::operator delete(block); }
const ZSTD_customMem kZstdMemory = {allocateForZstd, freeForZstd, nullptr};

struct FreeCompression {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct FreeDecompression {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Whether zstd failed for lack of memory.
bool outOfMemory(size_t result) {
  return ZSTD_isError(result) && ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation;
}

// The text compressed, when that makes it smaller; nothing when zstd reports an error (a text
// that does not shrink among them). Throws std::bad_alloc when memory runs short.
std::optional<std::string> compressed(std::string_view text, bool quick) {
  std::unique_ptr<ZSTD_CCtx, FreeCompression> context(ZSTD_createCCtx_advanced(kZstdMemory));
  if (context == nullptr) throw std::bad_alloc();
  // Room for the text's own size only: a result that needs more is not worth keeping. The room
  // is not filled beforehand, so only the pages that zstd writes are touched.
  std::unique_ptr<char[]> room(new char[text.size()]);
  const std::pair<ZSTD_cParameter, int> settings[] = {
      {ZSTD_c_compressionLevel, kLevel}, {ZSTD_c_hashLog, kHashLog}, {ZSTD_c_minMatch, kMinMatch}};
  // zstd stops coding the literals once the step is set, unless told to go on.
  const std::pair<ZSTD_cParameter, int> quickSettings[] = {
      {ZSTD_c_targetLength, kQuickStep}, {ZSTD_c_literalCompressionMode, ZSTD_ps_enable}};
  for (const auto& [parameter, value] : settings) {
    if (ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), parameter, value))) return std::nullopt;
  }
  if (quick) {
    for (const auto& [parameter, value] : quickSettings) {
      if (ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), parameter, value))) {
        return std::nullopt;
      }
    }
  }
  const size_t size =
      ZSTD_compress2(context.get(), room.get(), text.size(), text.data(), text.size());
  if (outOfMemory(size)) throw std::bad_alloc();
  if (ZSTD_isError(size)) return std::nullopt;
  return std::string(room.get(), size);
}

// An empty block with room for a whole block, or for `needed` bytes when memory is short: the
// session goes on logging its short lines after a large one has failed.
std::string emptyBlock(size_t needed) {
  std::string block;
  try {
    block.reserve(kBlockBytes);
  } catch (const std::bad_alloc&) {
    block.reserve(needed);
  }
  return block;
}

}  // namespace

namespace dbms::detail {

CommandLog::CommandLog() = default;

CommandLog::~CommandLog() = default;

void CommandLog::append(std::string_view line) {
  // The bytes from `from` to `end` of the line followed by its line end, appended to a block.
  auto appendPart = [line](std::string& block, size_t from, size_t end) {
    if (from < line.size()) block.append(line.substr(from, std::min(end, line.size()) - from));
    if (end > line.size()) block += '\n';
  };
  const size_t total = line.size() + 1;
  if (open.capacity() < kBlockBytes && open.empty()) open = emptyBlock(total);
  const size_t room = std::min(open.capacity(), kBlockBytes) - open.size();
  if (total <= room) {
    appendPart(open, 0, total);
    return;
  }
  // The line completes the open block and may fill more; the blocks it fills are compressed and
  // the open block, emptied, takes the rest, so that its memory serves block after block.
  // Everything that can fail comes before the log changes: the open block, completed in place
  // within its room, is cut back to its old size on a failure.
  const size_t before = open.size();
  const bool quick =
      !full.empty() &&
      (!full.back().compressed || full.back().bytes.size() * kPoorRatio > full.back().textSize);
  try {
    std::vector<Block> filled;
    filled.reserve(1 + (total - room) / kBlockBytes);
    appendPart(open, 0, room);
    bool openKept = false;  // whether the open block becomes a full block as it is
    if (!open.empty()) {
      std::optional<std::string> bytes = compressed(open, quick);
      openKept = !bytes;
      filled.push_back({bytes ? std::move(*bytes) : std::string(), open.size(), !openKept});
    }
    size_t taken = room;
    for (; total - taken >= kBlockBytes; taken += kBlockBytes) {
      std::string block;
      block.reserve(kBlockBytes);
      appendPart(block, taken, taken + kBlockBytes);
      std::optional<std::string> bytes = compressed(block, quick);
      const bool shrank = bytes.has_value();
      filled.push_back({shrank ? std::move(*bytes) : std::move(block), kBlockBytes, shrank});
    }
    // A new open block only when the old one is kept as a full block, or is too small for a
    // whole block (made when memory was short).
    std::string next;
    const bool fresh = openKept || open.capacity() < kBlockBytes;
    if (fresh) next = emptyBlock(total - taken);
    full.reserve(full.size() + filled.size());
    // Nothing below allocates.
    if (openKept) filled.front().bytes = std::move(open);
    for (Block& block : filled) full.push_back(std::move(block));
    if (fresh) {
      open = std::move(next);
    } else {
      open.clear();
    }
    appendPart(open, taken, total);
  } catch (...) {
    open.resize(before);
    throw;
  }
}

std::optional<std::string> CommandLog::text() const {
  std::optional<std::string> content(std::in_place);
  content->reserve(textSize());
  std::unique_ptr<ZSTD_DCtx, FreeDecompression> context(ZSTD_createDCtx_advanced(kZstdMemory));
  if (context == nullptr) throw std::bad_alloc();
  for (const Block& block : full) {
    if (!block.compressed) {
      *content += block.bytes;
      continue;
    }
    const size_t at = content->size();
    content->resize(at + block.textSize);
    const size_t made = ZSTD_decompressDCtx(context.get(), &(*content)[at], block.textSize,
                                            block.bytes.data(), block.bytes.size());
    if (outOfMemory(made)) throw std::bad_alloc();
    if (made != block.textSize) return std::nullopt;
  }
  *content += open;
  return content;
}

bool CommandLog::writeTo(const char* path) const {
  // Block by block through one block's room, so that the save costs a block, not the text.
  std::unique_ptr<char[]> room(new char[kBlockBytes]);
  std::unique_ptr<ZSTD_DCtx, FreeDecompression> context(ZSTD_createDCtx_advanced(kZstdMemory));
  if (context == nullptr) throw std::bad_alloc();
  return platform::writeFileAtomically(path, [&](platform::PieceWriter& out) {
    for (const Block& block : full) {
      if (!block.compressed) {
        out.write(block.bytes);
        continue;
      }
      const size_t made = ZSTD_decompressDCtx(context.get(), room.get(), block.textSize,
                                              block.bytes.data(), block.bytes.size());
      if (outOfMemory(made)) throw std::bad_alloc();
      if (made != block.textSize) return false;
      out.write(std::string_view(room.get(), made));
    }
    out.write(open);
    return true;
  });
}

size_t CommandLog::textSize() const {
  size_t size = open.size();
  for (const Block& block : full) size += block.textSize;
  return size;
}

size_t CommandLog::storedSize() const {
  size_t size = open.size();
  for (const Block& block : full) size += block.bytes.size();
  return size;
}

}  // namespace dbms::detail
