#include "dbms/Relation.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "engine/ColumnStore.h"
#include "engine/FailureTexts.h"

namespace dbms {

using detail::ColumnStore;
using detail::kAttributesDoNotMatch;
using detail::kIndexOutOfBounds;
using detail::kNoSuchAttribute;
using detail::kSizesDoNotMatch;

Relation::Relation(std::string name) : name(std::move(name)) {}

Relation::Relation(std::string name, std::vector<Attribute> attributes)
    : name(std::move(name)), attributes(std::move(attributes)) {}

void Relation::insertAttributes(std::vector<Attribute> more) {
  // The room is made first; moving a column in cannot fail.
  attributes.reserve(attributes.size() + more.size());
  for (Attribute& column : more) attributes.push_back(std::move(column));
}

std::string Relation::getTableName() const { return name; }

Attribute Relation::operator[](int index) const { return attributes[index]; }

std::vector<std::string> Relation::getTuple(int index) const {
  std::vector<std::string> tuple;
  tuple.reserve(attributes.size());
  for (const Attribute& column : attributes)
    tuple.emplace_back(ColumnStore::viewOf(column)[static_cast<size_t>(index)]);
  return tuple;
}

std::vector<Attribute> Relation::getAttributes() const { return attributes; }

std::vector<std::string> Relation::getAttributeNames() const {
  std::vector<std::string> names;
  names.reserve(attributes.size());
  for (const Attribute& column : attributes) names.push_back(column.getName());
  return names;
}

const Attribute* Relation::findAttribute(const std::string& wanted) const {
  for (const Attribute& column : attributes) {
    if (column.getName() == wanted) return &column;
  }
  return nullptr;
}

Attribute* Relation::findAttribute(const std::string& wanted) {
  return const_cast<Attribute*>(std::as_const(*this).findAttribute(wanted));
}

void Relation::refuse(ErrorKind kind, const char* text, ErrorDetails details) const {
  if (failureMode == FailureMode::throwAlways) throw Error(kind, text, std::move(details));
  std::cout << text;
}

const Attribute* Relation::getAttributeByName(std::string wanted) const {
  const Attribute* column = findAttribute(wanted);
  if (column == nullptr) {
    ErrorDetails details;
    details.table = name;
    details.column = std::move(wanted);
    refuse(ErrorKind::noSuchColumn, kNoSuchAttribute, std::move(details));
  }
  return column;
}

Attribute* Relation::getAttributeByName(std::string wanted) {
  return const_cast<Attribute*>(std::as_const(*this).getAttributeByName(std::move(wanted)));
}

void Relation::renameAttribute(std::string oldName, std::string newName) {
  Attribute* column = getAttributeByName(std::move(oldName));
  if (column != nullptr) column->setName(std::move(newName));
}

int Relation::getSize() const { return static_cast<int>(attributes.size()); }

int Relation::getRowCount() const {
  if (attributes.empty()) return 0;
  size_t rows = ColumnStore::countOf(attributes.front());
  for (const Attribute& column : attributes) rows = std::min(rows, ColumnStore::countOf(column));
  return static_cast<int>(rows);
}

// display() is defined in TableText.cpp, with the table file's text that it shares its blocks
// with.

void Relation::insertTuple(std::vector<std::string> tuple) {
  insertRow(std::vector<std::string_view>(tuple.begin(), tuple.end()));
}

void Relation::insertRow(const std::vector<std::string_view>& row) {
  if (row.size() != attributes.size()) {
    ErrorDetails details;
    details.table = name;
    details.given = row.size();
    details.taken = attributes.size();
    refuse(ErrorKind::sizesDoNotMatch, kSizesDoNotMatch, std::move(details));
    return;
  }
  for (size_t i = 0; i < attributes.size(); ++i) {
    ColumnStore::made(attributes[i]).reserveOne(row[i].size());
  }
  // Every column has its store now.
  for (size_t i = 0; i < attributes.size(); ++i) {
    ColumnStore::made(attributes[i]).appendReserved(row[i]);
  }
}

void Relation::dropLastTuple() noexcept {
  for (Attribute& column : attributes) {
    if (ColumnStore::of(column) != nullptr) ColumnStore::made(column).dropLast();
  }
}

void Relation::insertFromRelation(Relation other) {
  if (other.getSize() != getSize()) {
    ErrorDetails details;
    details.table = other.name;
    details.given = other.attributes.size();
    details.taken = attributes.size();
    refuse(ErrorKind::sizesDoNotMatch, kSizesDoNotMatch, std::move(details));
    return;
  }
  if (other.getAttributeNames() != getAttributeNames()) {
    ErrorDetails details;
    details.table = other.name;
    refuse(ErrorKind::attributesDoNotMatch, kAttributesDoNotMatch, std::move(details));
    return;
  }
  // other is this function's own copy, so appending a table to itself reads a frozen source.
  // Every column grows before any is written, so a failure leaves each as it was.
  for (size_t i = 0; i < attributes.size(); ++i) {
    const ColumnStore* from = ColumnStore::of(other.attributes[i]);
    if (from == nullptr) continue;
    ColumnStore::made(attributes[i])
        .reserveMore(from->valueCount(), from->byteSize(), from->longestHeld());
  }
  for (size_t i = 0; i < attributes.size(); ++i) {
    const Attribute& from = other.attributes[i];
    attributes[i].addValuesOf(from, static_cast<size_t>(from.getSize()));
  }
}

void Relation::removeTuple(int index) {
  if (index < 0 || index >= getRowCount()) {
    ErrorDetails details;
    details.table = name;
    details.given = static_cast<size_t>(index);
    details.taken = static_cast<size_t>(getRowCount());
    refuse(ErrorKind::indexOutOfBounds, kIndexOutOfBounds, std::move(details));
    return;
  }
  // A column whose rows the command log refers to lets the log copy them first, every column
  // before any changes, so that a failure leaves the table as it was.
  for (const Attribute& column : attributes) ColumnStore::of(column)->prepareChange();
  for (Attribute& column : attributes) column.removeCell(index);
}

}  // namespace dbms
