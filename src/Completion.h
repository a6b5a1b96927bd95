// Tab completion of the statement language: which words can stand at the cursor of a line being
// typed. Defined in Parserv4.cpp, beside the handlers whose grammar it follows and the dispatcher
// table whose keywords it offers. Used by the dbms executable's line editor; not installed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "DBEngine.h"

// The words that can complete the last word of before, the text of a line up to the cursor. That
// word is the bytes after the last whitespace of before (none when before ends in whitespace);
// the tokens ahead of it are read as the statement grammar reads them. The candidates are what
// the grammar allows at that place and starts with the word, sorted by byte value, each once:
// - the first word of a line: the statement keywords;
// - a table that the statement names: the catalog's table names;
// - a keyword or punctuation token of the statement's grammar (VALUES, "(", ";", ...): those;
// - a column in UPDATE's SET and WHERE lists and DELETE's WHERE list: the column names of the
//   table named, and in CREATE's key list, the columns declared before it;
// - a value, a new name, an operator, a table that is not in the catalog where its columns are
//   wanted, or a line that no statement reads: every keyword and word of the language and the
//   table names.
// Never a file name. Reads the catalog only; prints nothing.
std::vector<std::string> completionsAt(std::string_view before, const DBEngine& engine);
