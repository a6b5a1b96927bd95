// A table held column by column: a name and an ordered list of columns whose value lists run in
// parallel, row i being the i-th value of every column. A table does not store a row count; it
// has as many rows as its shortest column, which for a table filled through insertTuple is the
// length of every column, and none when it has no columns.
//
// Tables are plain values. Failures are reported by printing a fixed message without a line end,
// or, for a table whose failure mode is FailureMode::throwAlways, by throwing dbms::Error with
// nothing printed and nothing changed; no operation returns a status or ends the process. Every
// mutator gives the strong guarantee: when it throws (std::bad_alloc), the table is as it was.
#pragma once

#include "Export.h"
// Export.h first: it stops an older standard before anything else.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "Attribute.h"
#include "Error.h"

namespace dbms {

class DBMS_API Relation {
 public:
  explicit Relation(std::string name);
  Relation(std::string name, std::vector<Attribute> attributes);

  // Appends copies of the given columns after the existing ones. Strong guarantee.
  void insertAttributes(std::vector<Attribute> attributes);

  // How this table's own operations report a failure: printed (as at first, and for any mode
  // but throwAlways) or thrown. An engine gives its mode to the tables it holds and returns.
  void setFailureMode(FailureMode mode) noexcept { failureMode = mode; }
  FailureMode getFailureMode() const noexcept { return failureMode; }

  std::string getTableName() const;
  // The column at index (a copy). The caller keeps 0 <= index < getSize().
  Attribute operator[](int index) const;
  // The values of row index in column order. The caller keeps index < getRowCount().
  std::vector<std::string> getTuple(int index) const;
  std::vector<Attribute> getAttributes() const;
  // The stored columns without a copy, for code that only reads them; valid until the table
  // next changes.
  const std::vector<Attribute>& viewAttributes() const { return attributes; }
  std::vector<std::string> getAttributeNames() const;
  // The columns of a table that is no longer needed, without a copy.
  std::vector<Attribute> takeAttributes() && { return std::move(attributes); }

  // The first column of that name, inside this table: a change made through the pointer changes
  // the table. Valid until the column list next changes. Prints "Failure to return: ..." and
  // returns null when no column has the name.
  Attribute* getAttributeByName(std::string name);
  const Attribute* getAttributeByName(std::string name) const;
  // Gives newName to the first column named oldName; prints the lookup's message otherwise.
  // Strong guarantee.
  void renameAttribute(std::string oldName, std::string newName);

  // The number of columns.
  int getSize() const;
  // The number of whole rows: the length of the shortest column, 0 without columns.
  int getRowCount() const;

  // Prints hyphens, the name, each column's display (Attribute::display), hyphens. Written in
  // pieces, so that it costs no memory that grows with the table.
  void display() const;
  // The same on out.
  void display(std::ostream& out) const;

  // Appends one row. Prints "Failure to insert: the sizes do not match." and changes nothing when
  // the tuple's length is not the number of columns. Strong guarantee: every column grows
  // before any is written, so a failure leaves no column with the row.
  void insertTuple(std::vector<std::string> tuple);
  // insertTuple for a row given as views of its values, which are copied into the columns.
  void insertRow(const std::vector<std::string_view>& row);
  // Removes the last value of every column: takes back a row that insertTuple appended. Never
  // allocates.
  void dropLastTuple() noexcept;
  // Appends every column of other to the column in the same position. Refuses (with a message)
  // tables that differ in number of columns or in column names. Strong guarantee.
  void insertFromRelation(Relation other);
  // Removes row index from every column. Prints "Failure to delete: ..." when index is negative
  // or not below getRowCount(). Allocates only for the command log, when it refers to the table's
  // rows (it copies the columns first); strong guarantee.
  void removeTuple(int index);

 private:
  // The first column of that name, or null; prints nothing.
  DBMS_LOCAL Attribute* findAttribute(const std::string& name);
  DBMS_LOCAL const Attribute* findAttribute(const std::string& name) const;

  // Prints text, or under throwAlways throws it as an Error of kind with the details.
  DBMS_LOCAL void refuse(ErrorKind kind, const char* text, ErrorDetails details) const;

  std::string name;
  std::vector<Attribute> attributes;
  FailureMode failureMode = FailureMode::printAndExit;
};

}  // namespace dbms
