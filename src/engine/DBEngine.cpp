#include "dbms/DBEngine.h"

// ZSTD_customMem and the functions that take it are in the part of zstd.h that this opens.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "dbms/Condition.h"
#include "engine/UnionRows.h"
#include "platform/Platform.h"
#include "platform/Threads.h"

namespace {
const char kNoSuchRelation[] = "No Relation with this name.\n";
const char kLogFileName[] = "savefile.txt";
const char kLogNotWritten[] = "Failure to save: the file could not be written.\n";
const char kRenameCountMismatch[] = "FAILURE TO RENAME: number of attributes do not match.\n";
const char kRenameUnknownNames[] =
    "FAILURE TO RENAME: the attributes to be renamed do not exist in the relation.\n";
const char kNotUnionCompatible[] =
    "Failure to union: the relations are not union-compatible.\nreturning the first relation.\n";
}  // namespace

DBEngine::DBEngine() = default;

void DBEngine::createTable(std::string name) { createTable(Relation(std::move(name))); }

void DBEngine::createTable(std::string name, std::vector<Attribute> attributes) {
  createTable(Relation(std::move(name), std::move(attributes)));
}

void DBEngine::createTable(Relation relation) {
  // Room in the catalog first, and the name's entry before the table goes in: the last step,
  // moving the table into reserved room, cannot fail, and each earlier one is undone.
  if (relations.size() == relations.capacity()) relations.reserve(2 * relations.size() + 2);
  auto [entry, added] = positionsByName.try_emplace(relation.getTableName());
  try {
    entry->second.push_back(relations.size());
  } catch (...) {
    if (added) positionsByName.erase(entry);
    throw;
  }
  relations.push_back(std::move(relation));
  ++relationCount;
}

const std::vector<size_t>* DBEngine::positionsOf(const std::string& name) const {
  auto found = positionsByName.find(name);
  return found == positionsByName.end() ? nullptr : &found->second;
}

void DBEngine::insertValues(std::string name, std::vector<std::string> values) {
  insertRow(name, std::vector<std::string_view>(values.begin(), values.end()));
}

void DBEngine::insertRow(const std::string& name, const std::vector<std::string_view>& row) {
  const std::vector<size_t>* found = positionsOf(name);
  if (found == nullptr) return;
  const std::vector<size_t>& positions = *found;
  // A table takes the row when the row has one value for each of its columns (insertRow).
  auto takes = [this, &row](size_t position) {
    return static_cast<size_t>(relations[position].getSize()) == row.size();
  };
  size_t done = 0;  // tables given the row so far, in catalog order
  try {
    for (; done < positions.size(); ++done) relations[positions[done]].insertRow(row);
  } catch (const std::bad_alloc&) {
    // The row goes into every table of the name or into none.
    for (size_t i = 0; i < done; ++i) {
      if (takes(positions[i])) relations[positions[i]].dropLastTuple();
    }
    throw;
  }
}

void DBEngine::storeCommands(std::string command) { logCommand(command); }

namespace {

// The command log's blocks and their compression, chosen by measurement (README, Performance):
// zstd's level 1 with a smaller hash table and longer shortest matches than its defaults, which
// compresses a log of varied values a third faster for 6% more bytes.
const size_t kLogBlockBytes = 1 << 18;
const int kLogLevel = 1;
const int kLogHashLog = 10;
const int kLogMinMatch = 7;
// A log whose last full block compressed to more than a quarter of its size (text of varied
// values, or a block kept as it is) has its next blocks compressed with quicker settings: the
// match search steps faster over text where it finds few matches (targetLength, the fast
// strategy's step), with the literals still Huffman-coded, which zstd otherwise stops doing once
// the step is set. On W3's log of random words 0.130 s against 0.195 s for 5% more bytes (37.3
// against 35.6 MB), the whole W3 run 0.911 of the time without it (median of 7 runs in turn);
// left uncoded, the literals would cost 55.0 MB. A log that compresses well, for which the step
// costs a fifth more bytes or more, keeps the settings above.
const size_t kLogPoorRatio = 4;
const int kLogQuickStep = 16;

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
  const std::pair<ZSTD_cParameter, int> settings[] = {{ZSTD_c_compressionLevel, kLogLevel},
                                                      {ZSTD_c_hashLog, kLogHashLog},
                                                      {ZSTD_c_minMatch, kLogMinMatch}};
  const std::pair<ZSTD_cParameter, int> quickSettings[] = {
      {ZSTD_c_targetLength, kLogQuickStep}, {ZSTD_c_literalCompressionMode, ZSTD_ps_enable}};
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
    block.reserve(kLogBlockBytes);
  } catch (const std::bad_alloc&) {
    block.reserve(needed);
  }
  return block;
}

}  // namespace

void DBEngine::logCommand(std::string_view command) {
  // The bytes from `from` to `end` of the text followed by its line end, appended to a block.
  auto appendPart = [command](std::string& block, size_t from, size_t end) {
    if (from < command.size()) {
      block.append(command.substr(from, std::min(end, command.size()) - from));
    }
    if (end > command.size()) block += '\n';
  };
  const size_t total = command.size() + 1;
  if (openBlock.capacity() < kLogBlockBytes && openBlock.empty()) openBlock = emptyBlock(total);
  const size_t room = std::min(openBlock.capacity(), kLogBlockBytes) - openBlock.size();
  if (total <= room) {
    appendPart(openBlock, 0, total);
    return;
  }
  // The text completes the open block and may fill more; the blocks it fills are compressed and
  // the open block, emptied, takes the rest, so that its memory serves block after block.
  // Everything that can fail comes before the log changes: the open block, completed in place
  // within its room, is cut back to its old size on a failure.
  const size_t before = openBlock.size();
  const bool quick = !commands.empty() &&
                     (!commands.back().compressed ||
                      commands.back().bytes.size() * kLogPoorRatio > commands.back().textSize);
  try {
    std::vector<LogBlock> full;
    full.reserve(1 + (total - room) / kLogBlockBytes);
    appendPart(openBlock, 0, room);
    bool openKept = false;  // whether the open block becomes a full block as it is
    if (!openBlock.empty()) {
      std::optional<std::string> bytes = compressed(openBlock, quick);
      openKept = !bytes;
      full.push_back({bytes ? std::move(*bytes) : std::string(), openBlock.size(), !openKept});
    }
    size_t taken = room;
    for (; total - taken >= kLogBlockBytes; taken += kLogBlockBytes) {
      std::string block;
      block.reserve(kLogBlockBytes);
      appendPart(block, taken, taken + kLogBlockBytes);
      std::optional<std::string> bytes = compressed(block, quick);
      const bool shrank = bytes.has_value();
      full.push_back({shrank ? std::move(*bytes) : std::move(block), kLogBlockBytes, shrank});
    }
    // A new open block only when the old one is kept as a full block, or is too small for a
    // whole block (made when memory was short).
    std::string next;
    const bool fresh = openKept || openBlock.capacity() < kLogBlockBytes;
    if (fresh) next = emptyBlock(total - taken);
    commands.reserve(commands.size() + full.size());
    // Nothing below allocates.
    if (openKept) full.front().bytes = std::move(openBlock);
    for (LogBlock& block : full) commands.push_back(std::move(block));
    if (fresh) {
      openBlock = std::move(next);
    } else {
      openBlock.clear();
    }
    appendPart(openBlock, taken, total);
  } catch (...) {
    openBlock.resize(before);
    throw;
  }
}

void DBEngine::save() {
  size_t size = openBlock.size();
  for (const LogBlock& block : commands) size += block.textSize;
  std::string content;
  content.reserve(size);
  std::unique_ptr<ZSTD_DCtx, FreeDecompression> context(ZSTD_createDCtx_advanced(kZstdMemory));
  if (context == nullptr) throw std::bad_alloc();
  for (const LogBlock& block : commands) {
    if (!block.compressed) {
      content += block.bytes;
      continue;
    }
    const size_t at = content.size();
    content.resize(at + block.textSize);
    const size_t made = ZSTD_decompressDCtx(context.get(), &content[at], block.textSize,
                                            block.bytes.data(), block.bytes.size());
    if (outOfMemory(made)) throw std::bad_alloc();
    // A block that does not give back its text cannot be written: the previous file stays.
    if (made != block.textSize) {
      std::cout << kLogNotWritten;
      return;
    }
  }
  content += openBlock;
  if (!platform::writeFileAtomically(kLogFileName, content)) std::cout << kLogNotWritten;
}

std::vector<Relation> DBEngine::getRelations() const { return relations; }

Relation* DBEngine::findTable(const std::string& name) {
  const std::vector<size_t>* positions = positionsOf(name);
  return positions == nullptr ? nullptr : &relations[positions->front()];
}

const Relation* DBEngine::findTable(const std::string& name) const {
  const std::vector<size_t>* positions = positionsOf(name);
  return positions == nullptr ? nullptr : &relations[positions->front()];
}

Relation& DBEngine::getTableFromName(std::string name) {
  Relation* table = findTable(name);
  if (table == nullptr) {
    std::cout << kNoSuchRelation;
    platform::endProcess(1);
  }
  return *table;
}

Relation DBEngine::selection(std::string columnName, std::string value, Relation table) const {
  return equality(std::move(columnName), std::move(value), std::move(table), threadLimit);
}

Relation DBEngine::projection(std::vector<std::string> names, Relation table) {
  const std::string name = table.getTableName() + " Projection";
  // The table is this call's own copy, so the last pick of each column may take the column
  // itself instead of copying its values.
  std::vector<Attribute> source = std::move(table).takeAttributes();
  std::vector<size_t> picks;  // column positions, in result order
  std::vector<size_t> lastPick(source.size());
  for (const std::string& wanted : names) {
    for (size_t j = 0; j < source.size(); ++j) {
      if (source[j].getName() != wanted) continue;
      lastPick[j] = picks.size();
      picks.push_back(j);
    }
  }
  std::vector<Attribute> columns;
  columns.reserve(picks.size());
  for (size_t k = 0; k < picks.size(); ++k) {
    Attribute& column = source[picks[k]];
    columns.push_back(lastPick[picks[k]] == k ? std::move(column) : column);
  }
  return Relation(name, std::move(columns));
}

void DBEngine::rename(Relation& table, std::vector<std::string> oldNames,
                      std::vector<std::string> newNames) {
  if (oldNames.size() != newNames.size()) {
    std::cout << kRenameCountMismatch;
    return;
  }
  if (oldNames != table.getAttributeNames()) {
    std::cout << kRenameUnknownNames;
    return;
  }
  // One step after another: a later step can land on a column that an earlier step renamed,
  // since each renames the first column bearing its old name at that moment. The steps are
  // worked out on a list of the names, where an allocation can fail freely; every step finds a
  // column (the table's names are oldNames, and each step before it took one column of a name
  // and left the later ones). The table then gets the final names by moves alone, which cannot
  // fail.
  std::vector<std::string> names = oldNames;
  for (size_t i = 0; i < oldNames.size(); ++i) {
    auto found = std::find(names.begin(), names.end(), oldNames[i]);
    if (found != names.end()) *found = std::move(newNames[i]);
  }
  std::string tableName = table.getTableName();
  std::vector<Attribute> columns = std::move(table).takeAttributes();
  for (size_t i = 0; i < columns.size(); ++i) columns[i].setName(std::move(names[i]));
  table = Relation(std::move(tableName), std::move(columns));
}

namespace {

// first's columns holding only its whole rows: a table whose columns differ in length keeps the
// rows that every column has, so rows appended after them line up.
Relation wholeRowsOf(Relation table) {
  const int rows = table.getRowCount();
  bool ragged = false;
  for (const Attribute& column : table.viewAttributes())
    ragged = ragged || column.getSize() != rows;
  if (!ragged) return table;
  std::vector<Attribute> columns;
  for (const Attribute& column : table.viewAttributes()) {
    Attribute trimmed = emptyColumnLike(column);
    trimmed.addValuesOf(column, static_cast<size_t>(rows));
    columns.push_back(std::move(trimmed));
  }
  return Relation(table.getTableName(), std::move(columns));
}

}  // namespace

Relation DBEngine::setUnion(Relation first, Relation second) const {
  if (first.getAttributeNames() != second.getAttributeNames()) {
    std::cout << kNotUnionCompatible;
    return first;
  }
  Relation held = wholeRowsOf(std::move(first));
  // The rows of second to append are found first, and each column then grows once: until the
  // last step, held is this call's own copy, so a failure leaves the caller's tables alone.
  const size_t firstRows = static_cast<size_t>(held.getRowCount());
  const size_t secondRows = static_cast<size_t>(second.getRowCount());
  const std::vector<int> added = unionrows::rowsToAdd(
      held.viewAttributes(), firstRows, second.viewAttributes(), secondRows, unionrows::hashValue,
      platform::threadsFor(threadLimit, firstRows + secondRows));
  const std::vector<Attribute>& incoming = second.viewAttributes();
  const std::string name = held.getTableName();
  std::vector<Attribute> columns = std::move(held).takeAttributes();
  // Each column grows on a thread of its own.
  platform::runEach(columns.size(), platform::threadsFor(threadLimit, added.size()),
                    [&](size_t k) { columns[k].addValuesAt(incoming[k], added); });
  return Relation(name, std::move(columns));
}

Relation DBEngine::product(std::string name, Relation first, Relation second) const {
  const size_t firstRows = static_cast<size_t>(first.getRowCount());
  const size_t secondRows = static_cast<size_t>(second.getRowCount());
  const std::vector<Attribute>& left = first.viewAttributes();
  const std::vector<Attribute>& right = second.viewAttributes();
  std::vector<Attribute> columns;
  columns.reserve(left.size() + right.size());
  for (const Attribute& column : left) columns.push_back(emptyColumnLike(column));
  for (const Attribute& column : right) columns.push_back(emptyColumnLike(column));
  // Row (i, j) of the product is row i of first beside row j of second, i outer and j inner:
  // a column of first holds each of its values secondRows times over, a column of second its
  // whole rows firstRows times over. Each column is filled on a thread of its own.
  platform::runEach(columns.size(), platform::threadsFor(threadLimit, firstRows * secondRows),
                    [&](size_t k) {
                      Attribute& combined = columns[k];
                      if (k < left.size()) {
                        for (size_t i = 0; i < firstRows; ++i) {
                          combined.addValue(left[k].viewValue(i), secondRows);
                        }
                      } else {
                        combined.addValuesOf(right[k - left.size()], secondRows, firstRows);
                      }
                    });
  Relation result(std::move(name));
  result.insertAttributes(std::move(columns));
  return result;
}

std::vector<std::string> DBEngine::getTableNames() const {
  std::vector<std::string> names;
  names.reserve(relations.size());
  for (const Relation& table : relations) names.push_back(table.getTableName());
  return names;
}
