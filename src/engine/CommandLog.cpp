#include "engine/CommandLog.h"

// ZSTD_customMem and the functions that take it are in the part of zstd.h that this opens.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "engine/ColumnStore.h"
#include "platform/Platform.h"

namespace dbms {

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

struct FreeDecompression {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Whether zstd failed for lack of memory.
bool outOfMemory(size_t result) {
  return ZSTD_isError(result) && ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation;
}

// Room for `needed` bytes in the open block: a whole block, or when memory is short twice its
// room (within a block) or just `needed`, so that a block made small grows as lines come.
void reserveOpen(std::string& block, size_t needed) {
  if (block.capacity() >= needed) return;
  try {
    block.reserve(kBlockBytes);
    return;
  } catch (const std::bad_alloc&) {
  }
  const size_t twice = std::min(kBlockBytes, 2 * block.capacity());
  if (twice > needed) {
    try {
      block.reserve(twice);
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  block.reserve(needed);
}

// Room for one more element, the list grown by doubling: reserving size() + 1 moved the whole
// list at each new table (10,000 tables of 10 rows: 0.75 s against main's 0.08 s).
template <typename T>
void reserveOneMore(std::vector<T>& list) {
  if (list.size() == list.capacity()) list.reserve(2 * list.size() + 1);
}

}  // namespace

namespace detail {

// One column of a source: the column itself while it is watched, then the values the log kept
// of it when it changed. A slot does not move while it watches.
class CommandLog::Slot final : public ColumnStore::Watch {
 public:
  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() override {
    if (live != nullptr) live->endWatch();
  }

  // Watches the values of column, which has some. Strong guarantee.
  void watch(const Attribute& column) {
    const ColumnStore& values = *ColumnStore::of(column);
    values.setWatch(this);
    live = &values;
  }
  bool watches(const Attribute& column) const { return live == ColumnStore::of(column); }
  std::string_view value(size_t row) const {
    return (live != nullptr ? live : kept.get())->view()[row];
  }
  size_t keptSize() const { return kept ? kept->byteSize() : 0; }

  void beforeChange(const ColumnStore& values) override {
    kept = std::make_unique<ColumnStore>(values);
    live = nullptr;
  }
  void takeValues(std::unique_ptr<ColumnStore> values) noexcept override {
    kept = std::move(values);
    live = nullptr;
  }

 private:
  const ColumnStore* live = nullptr;
  std::unique_ptr<ColumnStore> kept;
};

CommandLog::Source::Source(size_t columns) : slots(new Slot[columns]), columns(columns) {}

void CommandLog::FreeCompression::operator()(ZSTD_CCtx_s* context) const { ZSTD_freeCCtx(context); }

CommandLog::CommandLog()
    : context(ZSTD_createCCtx_advanced(kZstdMemory)), room(new char[kBlockBytes]) {
  if (context == nullptr) throw std::bad_alloc();
  const std::pair<ZSTD_cParameter, int> settings[] = {
      {ZSTD_c_compressionLevel, kLevel}, {ZSTD_c_hashLog, kHashLog}, {ZSTD_c_minMatch, kMinMatch}};
  for (const auto& [parameter, value] : settings) {
    ZSTD_CCtx_setParameter(context.get(), parameter, value);
  }
}

std::optional<std::string> CommandLog::compressed(std::string_view text, bool quick) {
  // zstd stops coding the literals once the step is set, unless told to go on; 0 and auto are
  // zstd's defaults.
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_targetLength, quick ? kQuickStep : 0);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_literalCompressionMode,
                         quick ? ZSTD_ps_enable : ZSTD_ps_auto);
  // Room for the text's own size only: a result that needs more is not worth keeping.
  const size_t size = ZSTD_compress2(context.get(), room.get(), std::min(text.size(), kBlockBytes),
                                     text.data(), text.size());
  if (ZSTD_isError(size)) return std::nullopt;
  try {
    return std::string(room.get(), size);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

CommandLog::~CommandLog() = default;

void CommandLog::appendHeld(std::string_view line) {
  settle();
  const size_t total = line.size() + 1;
  if (total > kBlockBytes - open.size()) return append(line);
  reserveOpen(open, open.size() + total);
  held = line;
  holding = true;
  textBytes += total;
  lastLine = total;
}

void CommandLog::settle() noexcept {
  if (!holding) return;
  // Within the room appendHeld made: no allocation.
  open.append(held);
  open += '\n';
  holding = false;
}

void CommandLog::append(std::string_view line) {
  settle();
  // The bytes from `from` to `end` of the line followed by its line end, appended to a block.
  auto appendPart = [line](std::string& block, size_t from, size_t end) {
    if (from < line.size()) block.append(line.substr(from, std::min(end, line.size()) - from));
    if (end > line.size()) block += '\n';
  };
  const size_t total = line.size() + 1;
  lastLine = 0;
  const size_t room = kBlockBytes - open.size();
  if (total <= room) {
    reserveOpen(open, open.size() + total);
    appendPart(open, 0, total);
    textBytes += total;
    lastLine = total;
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
    // A new open block only when the old one is kept as a full block.
    std::string next;
    if (openKept) reserveOpen(next, total - taken);
    if (full.capacity() < full.size() + filled.size()) {
      full.reserve(std::max(full.size() + filled.size(), 2 * full.capacity()));
    }
    // Nothing below allocates.
    if (openKept) filled.front().bytes = std::move(open);
    for (Block& block : filled) full.push_back(std::move(block));
    if (openKept) {
      open = std::move(next);
    } else {
      open.clear();
    }
    appendPart(open, taken, total);
    textBytes += total;
    lastLine = taken == 0 ? total : 0;
  } catch (...) {
    open.resize(before);
    throw;
  }
}

bool CommandLog::fills(const Shape& shape, std::string_view line,
                       const std::vector<std::string_view>& values) const {
  if (shape.ends.size() != values.size() + 1) return false;
  const std::string_view pieces = shape.pieces;
  size_t at = 0;     // in line
  size_t piece = 0;  // start of the piece in pieces
  for (size_t k = 0; k <= values.size(); ++k) {
    const std::string_view part = pieces.substr(piece, shape.ends[k] - piece);
    piece = shape.ends[k];
    if (!platform::sameBytes(line.substr(at, part.size()), part)) return false;
    at += part.size();
    if (k == values.size()) break;
    if (!platform::sameBytes(line.substr(at, values[k].size()), values[k])) return false;
    at += values[k].size();
  }
  return at == line.size();
}

bool CommandLog::fillsInPlace(const Shape& shape, std::string_view line,
                              const std::vector<std::string_view>& values) {
  const size_t n = values.size();
  if (shape.ends.size() != n + 1) return false;
  const char* const pieces = shape.pieces.data();
  const uint32_t* const ends = shape.ends.data();
  const auto base = reinterpret_cast<std::uintptr_t>(line.data());
  size_t from = 0;   // in line: the end of the last value
  size_t piece = 0;  // in pieces: the start of the next piece
  for (size_t k = 0; k < n; ++k) {
    // Unsigned, so that a value before `from`, or before the line, is found out too.
    const size_t gap = reinterpret_cast<std::uintptr_t>(values[k].data()) - base - from;
    const size_t length = ends[k] - piece;
    if (gap != length || line.size() - from < length + values[k].size()) return false;
    if (!platform::sameBytes({line.data() + from, length}, {pieces + piece, length})) return false;
    from += length + values[k].size();
    piece = ends[k];
  }
  const size_t length = ends[n] - piece;
  return line.size() - from == length &&
         platform::sameBytes({line.data() + from, length}, {pieces + piece, length});
}

std::optional<CommandLog::Shape> CommandLog::shapeOf(std::string_view line,
                                                     const std::vector<std::string_view>& values) {
  size_t at = line.find('(');
  if (at == std::string_view::npos) return std::nullopt;
  ++at;
  Shape shape;
  size_t from = 0;  // the start of the piece being cut
  for (std::string_view value : values) {
    const size_t found = line.find(value, at);
    if (found == std::string_view::npos) return std::nullopt;
    shape.pieces.append(line.substr(from, found - from));
    shape.ends.push_back(static_cast<uint32_t>(shape.pieces.size()));
    from = at = found + value.size();
  }
  shape.pieces.append(line.substr(from));
  shape.ends.push_back(static_cast<uint32_t>(shape.pieces.size()));
  return shape;
}

uint32_t CommandLog::sourceFor(size_t table, const std::vector<Attribute>& columns) {
  if (table < sourceOfTable.size() && sourceOfTable[table] != 0) {
    const Source& source = *sources[sourceOfTable[table] - 1];
    bool watching = source.columns == columns.size();
    for (size_t c = 0; watching && c < columns.size(); ++c) {
      watching = source.slots[c].watches(columns[c]);
    }
    if (watching) return sourceOfTable[table] - 1;
  }
  // A new source; a column that an older one still watches lets it copy the values first.
  if (sourceOfTable.size() <= table) sourceOfTable.resize(table + 1);
  reserveOneMore(sources);
  auto source = std::make_unique<Source>(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) source->slots[c].watch(columns[c]);
  sources.push_back(std::move(source));
  sourceOfTable[table] = static_cast<uint32_t>(sources.size());
  return static_cast<uint32_t>(sources.size() - 1);
}

void CommandLog::referLastLine(size_t table, const std::vector<Attribute>& columns,
                               const std::vector<std::string_view>& values) noexcept {
  if (lastLine == 0 || values.empty() || columns.size() != values.size()) return;
  const size_t row = ColumnStore::countOf(columns.front()) - 1;
  for (const Attribute& column : columns) {
    if (ColumnStore::countOf(column) != row + 1) return;  // a ragged table
  }
  const std::string_view line =
      holding ? held : std::string_view(open.data() + open.size() - lastLine, lastLine - 1);
  try {
    // The shape of the last run, which nearly every line of a long session shares, is tried
    // before the table of shapes: by the bytes between the values alone when the values are views
    // into the held line (W3 under callgrind: 326 instructions a line against 366), else on the
    // whole line.
    uint32_t shape = 0;
    if (!runs.empty() && (fillsInPlace(shapes[runs.back().shape], line, values) ||
                          fills(shapes[runs.back().shape], line, values))) {
      shape = runs.back().shape;
    } else {
      std::optional<Shape> made = shapeOf(line, values);
      if (!made || !fills(*made, line, values)) return;
      std::string key(reinterpret_cast<const char*>(made->ends.data()),
                      made->ends.size() * sizeof(uint32_t));
      key += made->pieces;
      auto found = shapeKeys.find(key);
      if (found == shapeKeys.end()) {
        reserveOneMore(shapes);
        found = shapeKeys.emplace(std::move(key), static_cast<uint32_t>(shapes.size())).first;
        shapes.push_back(std::move(*made));
      }
      shape = found->second;
    }
    const uint32_t source = sourceFor(table, columns);
    const size_t textAt = textBytes - lastLine;
    const bool extends = !runs.empty() && runs.back().textAt == textAt &&
                         runs.back().shape == shape && runs.back().source == source &&
                         size_t{runs.back().first} + runs.back().count == row;
    if (!extends) {
      runs.push_back({textAt, shape, source, static_cast<uint32_t>(row), 0});
    }
    // Nothing below can fail.
    ++runs.back().count;
  } catch (...) {
    return;
  }
  if (holding) {
    holding = false;
  } else {
    open.resize(open.size() - lastLine);
  }
  textBytes -= lastLine;
  referredBytes += lastLine;
  lastLine = 0;
}

void CommandLog::writeRun(platform::PieceWriter& out, const Run& run) const {
  const Shape& shape = shapes[run.shape];
  const Source& source = *sources[run.source];
  const std::string_view pieces = shape.pieces;
  for (size_t row = run.first; row < size_t{run.first} + run.count; ++row) {
    size_t piece = 0;
    for (size_t k = 0; k < shape.ends.size(); ++k) {
      out.write(pieces.substr(piece, shape.ends[k] - piece));
      piece = shape.ends[k];
      if (k < source.columns) out.write(source.slots[k].value(row));
    }
    out.put('\n');
  }
}

bool CommandLog::writeText(platform::PieceWriter& out) const {
  // Block by block through one block's room, so that reading the log costs a block, not the text.
  std::unique_ptr<char[]> room(new char[kBlockBytes]);
  std::unique_ptr<ZSTD_DCtx, FreeDecompression> context(ZSTD_createDCtx_advanced(kZstdMemory));
  if (context == nullptr) throw std::bad_alloc();
  size_t at = 0;    // the text's bytes written so far, references aside
  size_t next = 0;  // the first run not yet written
  // Writes bytes, which stand from byte `at` of the text, with the runs that stand among them.
  const auto writeBytes = [&](std::string_view bytes) {
    size_t from = 0;
    for (; next < runs.size() && runs[next].textAt <= at + bytes.size(); ++next) {
      const size_t cut = runs[next].textAt - at;
      out.write(bytes.substr(from, cut - from));
      from = cut;
      writeRun(out, runs[next]);
    }
    out.write(bytes.substr(from));
    at += bytes.size();
  };
  for (const Block& block : full) {
    if (!block.compressed) {
      writeBytes(block.bytes);
      continue;
    }
    const size_t made = ZSTD_decompressDCtx(context.get(), room.get(), block.textSize,
                                            block.bytes.data(), block.bytes.size());
    if (outOfMemory(made)) throw std::bad_alloc();
    if (made != block.textSize) return false;
    writeBytes(std::string_view(room.get(), made));
  }
  writeBytes(open);
  if (holding) {
    writeBytes(held);
    writeBytes("\n");
  }
  return true;
}

std::optional<std::string> CommandLog::text() const {
  std::string content;
  content.reserve(textSize());
  // The string has its room, so the drain never allocates.
  platform::PieceWriter out(
      [](void* target, const char* data, size_t count) {
        static_cast<std::string*>(target)->append(data, count);
        return true;
      },
      &content);
  if (!writeText(out)) return std::nullopt;
  out.flush();
  return content;
}

bool CommandLog::writeTo(const char* path) const {
  return platform::writeFileAtomically(path,
                                       [&](platform::PieceWriter& out) { return writeText(out); });
}

size_t CommandLog::textSize() const { return textBytes + referredBytes; }

size_t CommandLog::storedSize() const {
  size_t size = open.size() + (holding ? held.size() + 1 : 0) + runs.size() * sizeof(Run);
  for (const Block& block : full) size += block.bytes.size();
  for (const Shape& shape : shapes) size += shape.pieces.size() + shape.ends.size() * 4;
  for (const auto& source : sources) {
    for (size_t c = 0; c < source->columns; ++c) size += source->slots[c].keptSize();
  }
  return size;
}

}  // namespace detail

}  // namespace dbms
