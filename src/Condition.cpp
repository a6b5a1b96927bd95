/*
 * Selects the rows whose value in one column equals a given text exactly, copying them cell by
 * cell into empty columns of the same shape.
 */
#include "Condition.h"

#include <utility>
#include <vector>

Relation equality(std::string columnName, std::string value, Relation table) {
  const std::vector<Attribute>& source = table.viewAttributes();
  std::vector<Attribute> selected;
  selected.reserve(source.size());
  for (const Attribute& column : source) selected.push_back(emptyColumnLike(column));

  // An unknown column skips the scan, so the result keeps every column but has no rows.
  const Attribute* scan = table.getAttributeByName(std::move(columnName));
  if (scan != nullptr) {
    const std::vector<std::string>& scanValues = scan->viewValues();
    const int rows = table.getRowCount();
    for (int row = 0; row < rows; ++row) {
      if (scanValues[row] != value) continue;
      for (size_t k = 0; k < source.size(); ++k) selected[k].addCell(source[k].viewValues()[row]);
    }
  }
  return Relation("TEMP", std::move(selected));
}
