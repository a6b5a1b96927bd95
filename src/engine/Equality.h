// The engine's own call of the equality filter (defined in Condition.cpp): a static link takes
// Condition.cpp for the engine's sake through it, so a program's own equality clashes with the
// library's at link time instead of silently taking its place.
#pragma once

#include <string>

#include "dbms/Relation.h"

namespace dbms::detail {

// equality(columnName, value, table, threads).
Relation selectEqual(std::string columnName, std::string value, Relation table, unsigned threads);

}  // namespace dbms::detail
