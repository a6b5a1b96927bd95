// One column of a table: a name, a type text, a primary-key flag that is recorded but never
// enforced, a declared width, and the column's values in row order. Every value is text; nothing
// here interprets values or type texts, except the column display, which appends the width to a
// type text that is exactly "VARCHAR".
//
// Columns are plain values: copies are independent of the column they were made from.
#pragma once

#include <string>
#include <utility>
#include <vector>

class Attribute {
 public:
  Attribute();
  Attribute(std::string name, std::string type, bool key);
  Attribute(std::string name, std::string type, bool key, int width);

  // Appends a value after the last one.
  void addCell(std::string value) { append(std::move(value)); }
  // Removes the value at index; later values move up. The caller keeps 0 <= index < getSize().
  void removeCell(int index);
  // The value at index (a copy). The caller keeps 0 <= index < getSize().
  std::string operator[](int index) const;

  std::vector<std::string> getValues() const;
  // The stored values without a copy, for code that only reads them; valid until the column
  // next changes.
  const std::vector<std::string>& viewValues() const { return values; }

  std::string getName() const;
  void setName(std::string name);
  std::string getType() const;
  // The type text without a copy.
  const std::string& viewType() const { return type; }
  bool isKey() const;
  int getSize() const;
  int getWidth() const;

  // Prints the column: hyphens, name, type line, an empty line, one line per value, hyphens.
  void display() const;
  // Removes every value; name, type, key flag and width stay.
  void clearAllValues();

 private:
  friend class Relation;  // appends whole rows through append()
  void append(std::string&& value);
  friend void appendColumnBlock(std::string& out, const Attribute& column);

  std::vector<std::string> values;
  std::string name;
  std::string type;
  bool key = false;
  int width = 0;  // fixed at construction; adding or removing values never changes it
};

// A column with the name, type text, key flag and width of column, and no values.
Attribute emptyColumnLike(const Attribute& column);

// Appends the column's display to out, byte for byte as display() prints it; the table file
// written by SAVE uses the same blocks.
void appendColumnBlock(std::string& out, const Attribute& column);

// The type line of a column: the type text, with "(width)" appended only when the type text is
// exactly "VARCHAR". The column display, the table file and INSERT's listing of expected types
// all print it this way.
std::string typeLine(const std::string& type, int width);
