// The engine's own call of the equality filter (defined in Condition.cpp): a static link takes
// Condition.cpp for the engine's sake through it, so a program's own equality clashes with the
// library's at link time instead of silently taking its place.
#pragma once

#include <string>

#include "dbms/Relation.h"

namespace dbms::detail {

// equality(columnName, value, table, threads) on a table the caller keeps, printing nothing: an
// unknown column gives "TEMP" with the columns and no rows.
Relation selectEqual(const Relation& table, const std::string& columnName, const std::string& value,
                     unsigned threads);

}  // namespace dbms::detail
