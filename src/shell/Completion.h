// Tab completion of the statement language: which words can stand at the cursor of a line being
// typed. Each statement's grammar is read here, as its handler in Parserv4.cpp reads it, keyed by
// the statement's keyword; the keywords themselves are the dispatcher's (statementKeywords), and
// every one of them has a reading here. Used by the shell's line editor; not installed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dbms/DBEngine.h"
#include "statements/TokenCursor.h"

namespace dbms::shell {

// The words that can complete the last word of before, the text of a line up to the cursor. That
// word is the bytes after the last whitespace of before (none when before ends in whitespace);
// the tokens ahead of it are read as the statement grammar reads them. The candidates are what
// the grammar allows at that place and starts with the word, sorted by byte value, each once:
// - the first word of a line: the statement keywords, whatever the letter case of the word
//   ("sh": SHOW), so that completion teaches their spelling; every later word in its own case;
// - a table that the statement names: the catalog's table names;
// - a keyword or punctuation token of the statement's grammar (VALUES, "(", ";", ...): those;
//   the type VARCHAR as "VARCHAR(", since a width follows: a candidate that ends with "(" is
//   to be followed by no blank;
// - a column in UPDATE's SET and WHERE lists and DELETE's WHERE list: the column names of the
//   table named, and in CREATE's key list, the columns declared before it;
// - a value, a new table or column name, a WHERE operator or right operand: nothing, since no
//   word of the language or table name is what goes there;
// - a table that is not in the catalog where its columns are wanted, or a line that no statement
//   reads: every keyword and word of the language and the table names.
// Never a file name. Reads the catalog only; prints nothing.
std::vector<std::string> completionsAt(std::string_view before, const DBEngine& engine);

}  // namespace dbms::shell

namespace dbms::completion {

// What the grammar allows as the next token of a statement, as far as completion tells it apart.
struct Next {
  std::vector<std::string_view> words;  // keywords and punctuation
  std::vector<std::string> names;       // column names
  bool tables = false;                  // the catalog's table names
  bool anything = false;                // every word of the language and the table names
};

// The tokens typed after a statement's keyword, read from the front as the handlers read them;
// their end is the place of the word being completed.
using Reader = dbms::detail::TokenCursor;
// What may follow the tokens of in, those after the statement's keyword.
using Follows = Next (*)(Reader& in, const DBEngine& engine);

Next followsInsert(Reader& in, const DBEngine& engine);
Next followsCreate(Reader& in, const DBEngine& engine);
Next followsDelete(Reader& in, const DBEngine& engine);
Next followsUpdate(Reader& in, const DBEngine& engine);
// SHOW, OPEN, SAVE, CLOSE: name ;
Next followsTableName(Reader& in, const DBEngine& engine);
Next followsExit(Reader& in, const DBEngine& engine);

// Whether text starts with start; with anyCase, ASCII letters match in either case.
bool startsWith(std::string_view text, std::string_view start, bool anyCase);

struct StatementGrammar {
  std::string_view keyword;
  Follows follows;
};
// The statements whose grammar completion reads, each keyword once.
std::vector<StatementGrammar> statementGrammars();
// The reading of the statement with that keyword; null when there is none.
Follows grammarOf(std::string_view keyword);

}  // namespace dbms::completion
