// Helpers shared by the unit tests: capturing what the code prints, the sample tables, and a
// one-line picture of a table that one assertion can compare whole.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DBApp.h"

// Collects everything printed to std::cout while it lives.
class CaptureOutput {
 public:
  CaptureOutput() : saved(std::cout.rdbuf(captured.rdbuf())) {}
  ~CaptureOutput() { std::cout.rdbuf(saved); }
  std::string text() const { return captured.str(); }

 private:
  std::ostringstream captured;
  std::streambuf* saved;
};

inline Attribute column(std::string name, std::string type, std::vector<std::string> values,
                        bool key = false, int width = 0) {
  Attribute result(std::move(name), std::move(type), key, width);
  for (std::string& value : values) result.addCell(std::move(value));
  return result;
}

inline Relation foodTable() {
  return Relation("Food",
                  {column("Breakfast", "VARCHAR(20)", {"Pancakes", "Waffles", "Biscuits"}, true),
                   column("Lunch", "VARCHAR(20)", {"Turkey Sandwich", "Caesar Salad", "Pizza"}),
                   column("Dinner", "VARCHAR(20)", {"Steak", "Shrimp", "Ribs"})});
}

inline Relation moarFoodTable() {
  return Relation("MoarFood",
                  {column("Breakfast", "VARCHAR(20)", {"Pancakes", "Bacon", "Eggs"}, true),
                   column("Lunch", "VARCHAR(20)", {"Turkey Sandwich", "Pasta Salad", "Taco"}),
                   column("Dinner", "VARCHAR(20)", {"Steak", "Fajitas", "Spaghetti"})});
}

// "name(col:type*:width,...)|v,v|v,v": "*" marks a key column; then each column's values,
// column by column, so a ragged table shows as it is.
inline std::string describe(const Relation& table) {
  std::string text = table.getTableName() + "(";
  const std::vector<Attribute>& columns = table.viewAttributes();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) text += ",";
    text += columns[i].getName() + ":" + columns[i].getType() + (columns[i].isKey() ? "*" : "") +
            ":" + std::to_string(columns[i].getWidth());
  }
  text += ")";
  for (const Attribute& c : columns) {
    text += "|";
    for (size_t j = 0; j < c.viewValues().size(); ++j) {
      text += j ? "," : "";
      text += c.viewValues()[j];
    }
  }
  return text;
}
