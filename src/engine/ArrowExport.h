// The export to the Arrow C stream with its two dependencies given: the seam that lends each
// column's bytes, and the byte count past which a column takes 64-bit offsets. The tests pass
// their own to see the bytes handed over as lent, and the large forms on small columns. Not
// installed.
#pragma once

#include <cstddef>

#include "dbms/Arrow.h"
#include "engine/ArrowFields.h"
#include "engine/SharedBytes.h"

namespace dbms::detail {

// The largest byte count a column exported with 32-bit offsets may have.
inline constexpr std::size_t kArrowNarrowBytes = 2147483647;

// exportArrowStream, each column's bytes lent by share, 64-bit offsets for a column of more than
// narrowBytes bytes.
void exportArrowStreamWith(const Relation& table, ArrowArrayStream* out, ArrowExportOptions options,
                           SharedBytes (*share)(const Attribute& column), std::size_t narrowBytes);

}  // namespace dbms::detail
