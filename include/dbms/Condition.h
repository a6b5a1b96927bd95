// The equality filter behind selection: the rows of a table whose value in one column equals a
// given text exactly (same bytes; no trimming, no case folding, digits compared as characters).
#pragma once

#include "Export.h"
// Export.h first: it stops an older standard before anything else.

#include <string>

#include "Relation.h"

namespace dbms {

// A new table "TEMP" with all of table's columns (names, types, key flags, widths) holding the
// rows, in order, whose value in the first column named columnName equals value. Rows equal to
// one another are all kept. An unknown column prints the lookup's message and gives no rows.
DBMS_API Relation equality(std::string columnName, std::string value, Relation table);
// The same, with at most threads threads, read as DBEngine::setThreads reads it; the form above
// uses one.
DBMS_API Relation equality(std::string columnName, std::string value, Relation table,
                           unsigned threads);

}  // namespace dbms
