#include "DBEngine.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <new>
#include <string_view>
#include <utility>

#include "Condition.h"
#include "Platform.h"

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

void DBEngine::logCommand(std::string_view command) {
  const size_t kBlockSize = 1 << 20;
  // A new block when the last has no room for the text and its line end, so that appending them
  // below never allocates. A block is about a mebibyte, or the text's size when memory was short.
  if (commands.empty() || commands.back().capacity() - commands.back().size() <= command.size()) {
    std::string block;
    try {
      block.reserve(std::max(kBlockSize, command.size() + 1));
    } catch (const std::bad_alloc&) {
      // When memory is short, a block of the text's own size may still be had: the session
      // goes on logging its short lines after a large one has failed.
      block.reserve(command.size() + 1);
    }
    commands.push_back(std::move(block));
  }
  commands.back() += command;
  commands.back() += '\n';
}

void DBEngine::save() {
  std::string content;
  for (const std::string& block : commands) content += block;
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

Relation DBEngine::selection(std::string columnName, std::string value, Relation table) {
  return equality(std::move(columnName), std::move(value), std::move(table));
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

size_t hashRow(const std::vector<Attribute>& columns, int row) {
  size_t hash = 0;
  for (const Attribute& column : columns) {
    // Mixing in each value separately keeps ("ab", "c") and ("a", "bc") apart.
    hash ^= std::hash<std::string_view>()(column.viewValue(static_cast<size_t>(row))) +
            0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  }
  return hash;
}

bool rowsEqual(const std::vector<Attribute>& left, int leftRow, const std::vector<Attribute>& right,
               int rightRow) {
  for (size_t k = 0; k < left.size(); ++k) {
    if (left[k].viewValue(static_cast<size_t>(leftRow)) !=
        right[k].viewValue(static_cast<size_t>(rightRow))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Relation DBEngine::setUnion(Relation first, Relation second) {
  if (first.getAttributeNames() != second.getAttributeNames()) {
    std::cout << kNotUnionCompatible;
    return first;
  }
  Relation held = wholeRowsOf(std::move(first));
  const std::vector<Attribute>& heldColumns = held.viewAttributes();
  const std::vector<Attribute>& incoming = second.viewAttributes();
  const int firstRows = held.getRowCount();
  const int secondRows = second.getRowCount();

  // The result's rows by content, in an open-addressed table: each slot holds a result row
  // position and the upper half of the row's hash, so that most probes cost one memory access
  // and whole rows are compared only when the hashes agree. Result row p is row p of held for
  // p < firstRows, and otherwise row added[p - firstRows] of second: the rows of second are
  // appended at the end, in one growth of each column. The outcome is that of comparing each
  // row of second with every row of the result in turn, without the quadratic search.
  std::vector<int> added;
  size_t capacity = 16;
  while (capacity < 2 * static_cast<size_t>(firstRows + secondRows)) capacity *= 2;
  const uint64_t kEmpty = 0;
  std::vector<uint64_t> slots(capacity, kEmpty);
  // The slot of a result row equal to row `row` of columns, or the empty slot where it would go.
  auto slotOf = [&](size_t hash, const std::vector<Attribute>& columns, int row) -> uint64_t& {
    const uint64_t tag = static_cast<uint64_t>(hash) >> 32 << 32;
    for (size_t i = hash & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
      uint64_t& slot = slots[i];
      if (slot == kEmpty) return slot;
      if ((slot & ~0xffffffffULL) != tag) continue;
      const int position = static_cast<int>((slot & 0xffffffffu) - 1);
      const bool equal = position < firstRows
                             ? rowsEqual(heldColumns, position, columns, row)
                             : rowsEqual(incoming, added[position - firstRows], columns, row);
      if (equal) return slot;
    }
  };
  auto entry = [](size_t hash, int position) {
    return (static_cast<uint64_t>(hash) >> 32 << 32) | (static_cast<uint64_t>(position) + 1);
  };

  for (int row = 0; row < firstRows; ++row) {
    const size_t hash = hashRow(heldColumns, row);
    uint64_t& slot = slotOf(hash, heldColumns, row);
    // A row the first table holds twice stays twice; the table needs to find only one of them.
    if (slot == kEmpty) slot = entry(hash, row);
  }
  for (int row = 0; row < secondRows; ++row) {
    const size_t hash = hashRow(incoming, row);
    uint64_t& slot = slotOf(hash, incoming, row);
    if (slot != kEmpty) continue;
    slot = entry(hash, firstRows + static_cast<int>(added.size()));
    added.push_back(row);
  }

  const std::string name = held.getTableName();
  std::vector<Attribute> columns = std::move(held).takeAttributes();
  for (size_t k = 0; k < columns.size(); ++k) columns[k].addValuesAt(incoming[k], added);
  return Relation(name, std::move(columns));
}

Relation DBEngine::product(std::string name, Relation first, Relation second) {
  const size_t firstRows = static_cast<size_t>(first.getRowCount());
  const size_t secondRows = static_cast<size_t>(second.getRowCount());
  std::vector<Attribute> columns;
  // Row (i, j) of the product is row i of first beside row j of second, i outer and j inner:
  // a column of first holds each of its values secondRows times over, a column of second its
  // whole rows firstRows times over.
  for (const Attribute& column : first.viewAttributes()) {
    Attribute combined = emptyColumnLike(column);
    for (size_t i = 0; i < firstRows; ++i) combined.addValue(column.viewValue(i), secondRows);
    columns.push_back(std::move(combined));
  }
  for (const Attribute& column : second.viewAttributes()) {
    Attribute combined = emptyColumnLike(column);
    combined.addValuesOf(column, secondRows, firstRows);
    columns.push_back(std::move(combined));
  }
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
