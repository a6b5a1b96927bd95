#include "dbms/Condition.h"

#include <string_view>
#include <utility>
#include <vector>

#include "engine/Equality.h"

using dbms::detail::emptyColumnLike;

Relation equality(std::string columnName, std::string value, Relation table) {
  const std::vector<Attribute>& source = table.viewAttributes();
  std::vector<int> matches;
  const Attribute* scan = table.getAttributeByName(std::move(columnName));
  if (scan != nullptr) {
    const Attribute::Values scanValues = scan->viewValues();
    const std::string_view wanted = value;
    const int rows = table.getRowCount();
    // In order, which reads each value at constant cost.
    Attribute::Values::iterator next = scanValues.begin();
    for (int row = 0; row < rows; ++row, ++next) {
      if (*next == wanted) matches.push_back(row);
    }
  }
  // The matching rows are found first, so that each column is filled at one growth.
  std::vector<Attribute> selected;
  selected.reserve(source.size());
  for (const Attribute& column : source) {
    selected.push_back(emptyColumnLike(column));
    selected.back().addValuesAt(column, matches);
  }
  return Relation("TEMP", std::move(selected));
}

Relation dbms::detail::selectEqual(std::string columnName, std::string value, Relation table) {
  return equality(std::move(columnName), std::move(value), std::move(table));
}
