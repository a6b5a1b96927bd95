// The text of a table and of its columns, written in pieces through a platform::PieceWriter: the
// display that SHOW prints (Relation::display and Attribute::display, defined in TableText.cpp)
// and the table file that SAVE writes. Each value is copied from the column's buffer straight into
// the writer's, so that neither costs memory that grows with the table. Internal to the project
// (not installed).
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>

#include "platform/Platform.h"

namespace dbms {
class Attribute;
class Relation;
}  // namespace dbms

namespace dbms::detail {

// The two forms of a table's text. kDisplay: hyphens, the name, each column's block, hyphens, each
// line with its line end. kFile: the same with an empty line after the name and one before the
// closing hyphens, which have no line end.
enum class Layout { kDisplay, kFile };

// A column's block: hyphens, name, type line, an empty line, one line per value, hyphens.
void writeColumn(platform::PieceWriter& out, const Attribute& column);
void writeTable(platform::PieceWriter& out, const Relation& table, Layout layout);

// Prints table's display on out; once *stop (when given) is set, prints no more of it.
void displayTable(std::ostream& out, const Relation& table, const std::atomic<bool>* stop);

// The type line of a column: the type text, with "(width)" appended only when the type text is
// exactly "VARCHAR". The column display, the table file and INSERT's listing of expected types
// all print it this way.
std::string typeLine(const std::string& type, int width);

}  // namespace dbms::detail
