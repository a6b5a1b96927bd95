// Reading a column from a row onward, for work cut into ranges of rows, each range read in
// order by a thread of its own. Internal to the project.
#pragma once

#include <cstddef>

#include "dbms/Attribute.h"

namespace dbms::detail {

// An iterator at value `index` of values (index < values.size()), walking on in row order at
// constant cost per value, as values.begin() walks from the first.
inline Attribute::Values::iterator valuesFrom(const Attribute::Values& values, size_t index) {
  // A value's offset is where its view begins in the buffer, whose first value begins at 0.
  const size_t offset = static_cast<size_t>(values[index].data() - values[0].data());
  return Attribute::Values::iterator(&values, index, offset);
}

}  // namespace dbms::detail
