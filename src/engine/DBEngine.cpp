#include "dbms/DBEngine.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "dbms/Condition.h"
#include "engine/ColumnStore.h"
#include "engine/CommandLog.h"
#include "engine/Equality.h"
#include "engine/FailureTexts.h"
#include "engine/LineBuffers.h"
#include "engine/UnionRows.h"
#include "platform/Platform.h"
#include "platform/Threads.h"

namespace dbms {

using detail::kNoSuchAttribute;
using detail::kNoSuchRelation;
using detail::kNotUnionCompatible;
using detail::kRenameCountMismatch;
using detail::kRenameUnknownNames;
using detail::kSizesDoNotMatch;

using dbms::detail::ColumnStore;
using dbms::detail::CommandLog;
using dbms::detail::emptyColumnLike;

namespace {

const char kLogFileName[] = "savefile.txt";

// A failure that the program carries on after: prints message, or under throwAlways throws it
// with the details that `describe` gives, made only then, so that printing allocates nothing.
template <class Describe>
void reportFailure(dbms::FailureMode mode, std::ostream& out, ErrorKind kind, const char* message,
                   Describe describe) {
  if (mode == dbms::FailureMode::throwAlways) throw dbms::Error(kind, message, describe());
  out << message;
}

// Throws ErrorKind::interrupted when the program has set the engine's interrupt flag.
void stopIfInterrupted(const std::atomic<bool>* flag) {
  if (flag != nullptr && flag->load(std::memory_order_relaxed)) {
    throw dbms::Error(ErrorKind::interrupted, "interrupted");
  }
}

// A table the engine hands back, carrying the engine's failure mode.
Relation withMode(Relation table, dbms::FailureMode mode) {
  table.setFailureMode(mode);
  return table;
}

// The details of a failure about the table named table, with the counts given and taken.
ErrorDetails aboutTable(std::string table, size_t given = 0, size_t taken = 0) {
  ErrorDetails details;
  details.table = std::move(table);
  details.given = given;
  details.taken = taken;
  return details;
}

}  // namespace

DBEngine::DBEngine()
    : log(std::make_unique<CommandLog>()),
      lineBuffers(std::make_unique<detail::LineBuffers>()),
      output(&std::cout) {}

DBEngine::~DBEngine() = default;

// Out of line, so that a program built against the shared library does not hold the engine's
// layout in its own code.
void DBEngine::setFailureMode(dbms::FailureMode mode) {
  failureMode = mode;
  for (Relation& table : relations) table.setFailureMode(mode);
}

void DBEngine::setOutput(std::ostream& out) noexcept { output = &out; }

std::ostream& DBEngine::getOutput() const noexcept { return *output; }

void DBEngine::setInterruptFlag(const std::atomic<bool>* flag) noexcept { interrupt = flag; }

unsigned DBEngine::threads() const noexcept {
  return platform::threadsFor(threadLimit, ~size_t{0}, 1);
}

dbms::FailureMode DBEngine::getFailureMode() const { return failureMode; }

void DBEngine::setThreads(unsigned threads) noexcept { threadLimit = threads; }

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
  relation.setFailureMode(failureMode);
  relations.push_back(std::move(relation));
  ++relationCount;
}

size_t DBEngine::NameHash::operator()(const std::string& name) const noexcept {
  return detail::KeyedTextHash()(name);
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
  if (found != nullptr) {
    insertRowAt(*found, name, row);
  } else if (failureMode == dbms::FailureMode::throwAlways) {
    throw dbms::Error(ErrorKind::noSuchTable, kNoSuchRelation, aboutTable(name));
  }
}

void DBEngine::insertRowAt(const std::vector<size_t>& positions, const std::string& name,
                           const std::vector<std::string_view>& row) {
  if (failureMode == dbms::FailureMode::throwAlways) {
    for (size_t position : positions) {
      const Relation& table = relations[position];
      const size_t taken = static_cast<size_t>(table.getSize());
      if (taken != row.size()) {
        throw dbms::Error(ErrorKind::sizesDoNotMatch, kSizesDoNotMatch,
                          aboutTable(name, row.size(), taken));
      }
    }
  }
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

void DBEngine::logCommand(std::string_view command) { log->append(command); }

void DBEngine::save() {
  if (!log->writeTo(kLogFileName)) {
    reportFailure(failureMode, *output, ErrorKind::fileNotWritten, detail::kFileNotWritten,
                  [] { return ErrorDetails(); });
  }
}

std::vector<Relation> DBEngine::getRelations() const { return relations; }

Relation DBEngine::selectionOf(const Relation& table, const std::string& columnName,
                               const std::string& value) const {
  const std::vector<Attribute>& columns = table.viewAttributes();
  if (std::none_of(columns.begin(), columns.end(), [&columnName](const Attribute& column) {
        return column.getName() == columnName;
      })) {
    if (failureMode == dbms::FailureMode::throwAlways) {
      ErrorDetails details = aboutTable(table.getTableName());
      details.column = columnName;
      throw dbms::Error(ErrorKind::noSuchColumn, kNoSuchAttribute, std::move(details));
    }
    *output << kNoSuchAttribute;
  }
  stopIfInterrupted(interrupt);
  Relation result = dbms::detail::selectEqual(table, columnName, value, threadLimit);
  stopIfInterrupted(interrupt);
  return withMode(std::move(result), failureMode);
}

Relation* DBEngine::findTable(const std::string& name) {
  const std::vector<size_t>* positions = positionsOf(name);
  return positions == nullptr ? nullptr : &relations[positions->front()];
}

const Relation* DBEngine::findTable(const std::string& name) const {
  const std::vector<size_t>* positions = positionsOf(name);
  return positions == nullptr ? nullptr : &relations[positions->front()];
}

namespace {

// getTableFromName's failure, out of line, so that the lookup needs no frame for it (W1 under
// callgrind: 2 instructions a line fewer).
[[noreturn, gnu::noinline, gnu::cold]] void noSuchTable(dbms::FailureMode mode, std::ostream& out,
                                                        const std::string& name) {
  if (mode != dbms::FailureMode::printAndExit) {
    throw dbms::Error(ErrorKind::noSuchTable, kNoSuchRelation, aboutTable(name));
  }
  out << kNoSuchRelation;
  platform::endProcess(1);
}

}  // namespace

const Relation& DBEngine::getTableFromName(std::string name) const {
  const Relation* table = findTable(name);
  if (table == nullptr) noSuchTable(failureMode, *output, name);
  return *table;
}

Relation DBEngine::selection(std::string columnName, std::string value, Relation table) const {
  return selectionOf(table, columnName, value);
}

Relation DBEngine::projectionOf(const Relation& table,
                                const std::vector<std::string>& names) const {
  const std::vector<Attribute>& source = table.viewAttributes();
  std::vector<Attribute> columns;
  for (const std::string& wanted : names) {
    bool found = false;
    for (const Attribute& column : source) {
      if (column.getName() != wanted) continue;
      columns.push_back(column);
      found = true;
    }
    if (!found && failureMode == dbms::FailureMode::throwAlways) {
      ErrorDetails details = aboutTable(table.getTableName());
      details.column = wanted;
      throw dbms::Error(ErrorKind::noSuchColumn, kNoSuchAttribute, std::move(details));
    }
  }
  return withMode(Relation(table.getTableName() + " Projection", std::move(columns)), failureMode);
}

Relation DBEngine::projection(std::vector<std::string> names, Relation table) const {
  const std::string tableName = table.getTableName();
  const std::string name = tableName + " Projection";
  // The table is this call's own copy, so the last pick of each column may take the column
  // itself instead of copying its values.
  std::vector<Attribute> source = std::move(table).takeAttributes();
  std::vector<size_t> picks;  // column positions, in result order
  std::vector<size_t> lastPick(source.size());
  for (const std::string& wanted : names) {
    bool found = false;
    for (size_t j = 0; j < source.size(); ++j) {
      if (source[j].getName() != wanted) continue;
      lastPick[j] = picks.size();
      picks.push_back(j);
      found = true;
    }
    if (!found && failureMode == dbms::FailureMode::throwAlways) {
      ErrorDetails details = aboutTable(tableName);
      details.column = wanted;
      throw dbms::Error(ErrorKind::noSuchColumn, kNoSuchAttribute, std::move(details));
    }
  }
  std::vector<Attribute> columns;
  columns.reserve(picks.size());
  for (size_t k = 0; k < picks.size(); ++k) {
    Attribute& column = source[picks[k]];
    columns.push_back(lastPick[picks[k]] == k ? std::move(column) : column);
  }
  return withMode(Relation(name, std::move(columns)), failureMode);
}

void DBEngine::rename(Relation& table, std::vector<std::string> oldNames,
                      std::vector<std::string> newNames) const {
  if (oldNames.size() != newNames.size()) {
    reportFailure(failureMode, *output, ErrorKind::renameCountMismatch, kRenameCountMismatch, [&] {
      return aboutTable(table.getTableName(), newNames.size(), oldNames.size());
    });
    return;
  }
  if (oldNames != table.getAttributeNames()) {
    reportFailure(failureMode, *output, ErrorKind::renameUnknownNames, kRenameUnknownNames,
                  [&table] { return aboutTable(table.getTableName()); });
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

// The union's search cut among threads against one (relational_bench Union, paired, 7 cores):
// 2 x 100,000 rows 7.7 ms on 2 threads against 6.3, 2 x 200,000 rows 8.4 on 4 against 11.9.
const size_t kRowsPerUnionThread = 250000;

// How many values the product writes into a column between two looks at the interrupt flag.
const size_t kValuesBetweenLooks = size_t{1} << 20;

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

Relation DBEngine::unite(Relation first, const Relation& second) const {
  if (first.getAttributeNames() != second.getAttributeNames()) {
    reportFailure(failureMode, *output, ErrorKind::notUnionCompatible, kNotUnionCompatible,
                  [&first] { return aboutTable(first.getTableName()); });
    return withMode(std::move(first), failureMode);
  }
  stopIfInterrupted(interrupt);
  Relation held = wholeRowsOf(std::move(first));
  // The rows of second to append are found first, and each column then grows once: until the
  // last step, held is this call's own copy, so a failure leaves the caller's tables alone.
  const size_t firstRows = static_cast<size_t>(held.getRowCount());
  const size_t secondRows = static_cast<size_t>(second.getRowCount());
  const std::vector<int> added = detail::rowsToAdd(
      held.viewAttributes(), firstRows, second.viewAttributes(), secondRows, detail::hashValue,
      platform::threadsFor(threadLimit, firstRows + secondRows, kRowsPerUnionThread), interrupt);
  stopIfInterrupted(interrupt);
  const std::vector<Attribute>& incoming = second.viewAttributes();
  const std::string name = held.getTableName();
  std::vector<Attribute> columns = std::move(held).takeAttributes();
  dbms::detail::addValuesAt(columns, incoming, added, threadLimit);
  return withMode(Relation(name, std::move(columns)), failureMode);
}

Relation DBEngine::unionOf(const Relation& first, const Relation& second) const {
  return unite(first, second);
}

Relation DBEngine::setUnion(Relation first, Relation second) const {
  return unite(std::move(first), second);
}

Relation DBEngine::productOf(const std::string& name, const Relation& first,
                             const Relation& second) const {
  const size_t firstRows = static_cast<size_t>(first.getRowCount());
  const size_t secondRows = static_cast<size_t>(second.getRowCount());
  const std::vector<Attribute>& left = first.viewAttributes();
  const std::vector<Attribute>& right = second.viewAttributes();
  std::vector<Attribute> columns;
  columns.reserve(left.size() + right.size());
  for (const Attribute& column : left) columns.push_back(emptyColumnLike(column));
  for (const Attribute& column : right) columns.push_back(emptyColumnLike(column));
  stopIfInterrupted(interrupt);
  // The interrupt flag is looked at every kRowsBetweenLooks rows of first on each thread; a
  // thread that sees it stops, and the first thread's Error goes to the caller.
  const std::atomic<bool>* const flag = interrupt;
  // Row (i, j) of the product is row i of first beside row j of second, i outer and j inner:
  // a column of first holds each of its values secondRows times over, a column of second its
  // whole rows firstRows times over. Each column is filled on a thread of its own.
  platform::runEach(
      columns.size(),
      platform::threadsForColumns(threadLimit, columns.size(), firstRows * secondRows),
      [&](size_t k) {
        Attribute& combined = columns[k];
        // Without a flag, each column in one call, as large as it comes.
        const size_t step =
            flag == nullptr
                ? std::max<size_t>(firstRows, 1)
                : std::max<size_t>(1, kValuesBetweenLooks / std::max<size_t>(secondRows, 1));
        if (k < left.size()) {
          for (size_t i = 0; i < firstRows; ++i) {
            if (i % step == 0) stopIfInterrupted(flag);
            combined.addValue(ColumnStore::viewOf(left[k])[i], secondRows);
          }
        } else {
          for (size_t i = 0; i < firstRows; i += step) {
            stopIfInterrupted(flag);
            combined.addValuesOf(right[k - left.size()], secondRows, std::min(step, firstRows - i));
          }
        }
      });
  Relation result(name);
  result.insertAttributes(std::move(columns));
  return withMode(std::move(result), failureMode);
}

Relation DBEngine::product(std::string name, Relation first, Relation second) const {
  return productOf(name, first, second);
}

std::vector<std::string> DBEngine::getTableNames() const {
  std::vector<std::string> names;
  names.reserve(relations.size());
  for (const Relation& table : relations) names.push_back(table.getTableName());
  return names;
}

// The non-const forms, which programs built against the first release call.
Relation& DBEngine::getTableFromName(std::string name) {
  return const_cast<Relation&>(std::as_const(*this).getTableFromName(std::move(name)));
}

Relation DBEngine::selection(std::string columnName, std::string value, Relation table) {
  return std::as_const(*this).selection(std::move(columnName), std::move(value), std::move(table));
}

Relation DBEngine::projection(std::vector<std::string> names, Relation table) {
  return std::as_const(*this).projection(std::move(names), std::move(table));
}

void DBEngine::rename(Relation& table, std::vector<std::string> oldNames,
                      std::vector<std::string> newNames) {
  std::as_const(*this).rename(table, std::move(oldNames), std::move(newNames));
}

Relation DBEngine::setUnion(Relation first, Relation second) {
  return std::as_const(*this).setUnion(std::move(first), std::move(second));
}

Relation DBEngine::product(std::string name, Relation first, Relation second) {
  return std::as_const(*this).product(std::move(name), std::move(first), std::move(second));
}

}  // namespace dbms
