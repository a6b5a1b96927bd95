// The equality filter behind selection: the rows of a table whose value in one column equals a
// given text exactly (same bytes; no trimming, no case folding, digits compared as characters).
#pragma once

#include <string>

#include "Relation.h"

// A new table "TEMP" with all of table's columns (names, types, key flags, widths) holding the
// rows, in order, whose value in the first column named columnName equals value. Rows equal to
// one another are all kept. An unknown column prints the lookup's message and gives no rows.
// threads is the most threads it may use, read as DBEngine::setThreads reads it.
Relation equality(std::string columnName, std::string value, Relation table, unsigned threads = 1);
