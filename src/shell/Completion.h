// Tab completion of the statement language: which words can stand at the cursor of a line being
// typed. Each statement's grammar is read here, as its handler in Parserv4.cpp reads it, keyed by
// the statement's keyword; the keywords themselves are the dispatcher's (statementKeywords), and
// every one of them has a reading here (a test reads every line of the console transcripts by
// both). Used by the shell's line editor, and by its hints, which say where a line left the
// grammar; not installed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dbms/DBEngine.h"
#include "statements/TokenCursor.h"

// The words that can complete the last word of before, the text of a line up to the cursor. That
// word is the bytes after the last whitespace of before (none when before ends in whitespace);
// the tokens ahead of it are read as the statement grammar reads them. The candidates are what
// the grammar allows at that place and starts with the word, sorted by byte value, each once:
// - the first word of a line: the statement keywords, whatever the letter case of the word
//   ("sh": SHOW), so that completion teaches their spelling; every later word in its own case;
// - a table that the statement names: the catalog's table names;
// - a keyword or punctuation token of the statement's grammar (VALUES, "(", ";", ...): those;
//   the type VARCHAR as "VARCHAR(", since a width follows: a candidate longer than one byte that
//   ends with "(" is to be followed by no blank (a lone "(" is followed by one);
// - a column in UPDATE's SET and WHERE lists and DELETE's WHERE list: the column names of the
//   table named, and in CREATE's key list, the columns declared before it;
// - a value, a new table or column name, a WHERE operator or right operand: nothing, since no
//   word of the language or table name is what goes there;
// - a table that is not in the catalog where its columns are wanted, a line that no statement
//   reads, a token ahead of the word that the grammar does not allow, or a whole statement ahead
//   of it: every keyword and word of the language and the table names.
namespace dbms::shell {

// Never a file name. Reads the catalog only; prints nothing.
std::vector<std::string> completionsAt(std::string_view before, const DBEngine& engine);

}  // namespace dbms::shell

namespace dbms::completion {

// What the grammar allows as the next token of a statement, as far as completion tells it apart,
// and where the tokens read left the grammar.
struct Next {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::string_view> words;  // keywords and punctuation
  std::vector<std::string> names;       // column names
  bool tables = false;                  // the catalog's table names
  bool free = false;          // a word of the person's own: a value, a new name, an operator
  std::string_view freeKind;  // which of those, in words ("a value")
  bool anything = false;      // every word of the language and the table names
  // The statement was read whole: its ";" is the last token read.
  bool complete = false;
  // The place in the token list of the first token the grammar does not allow (kNone: none),
  // with what it allows there in words, names, tables and free.
  std::size_t refused = kNone;
};

// The tokens of a line, read from the front as the handlers read them, as views into the line
// that the caller keeps; the end of those given is the place of the word being completed.
using Reader = dbms::detail::TokenViewCursor;
// What may follow the tokens of in, those after the statement's keyword.
using Follows = Next (*)(Reader& in, const DBEngine& engine);

Next followsInsert(Reader& in, const DBEngine& engine);
Next followsCreate(Reader& in, const DBEngine& engine);
Next followsDelete(Reader& in, const DBEngine& engine);
Next followsUpdate(Reader& in, const DBEngine& engine);
// SHOW, OPEN, SAVE, CLOSE: name ;
Next followsTableName(Reader& in, const DBEngine& engine);
Next followsExit(Reader& in, const DBEngine& engine);

// What the grammar allows after the tokens (a line's from its first on): the statement keywords
// for none, a reading of the statement for a first token that is a keyword, and everything for
// any other first token (refused at 0).
Next readTokens(const std::vector<std::string_view>& tokens, const DBEngine& engine);

// What the grammar allows at the end of before, the text of a line up to the cursor, and the
// word there being completed (a view into before, empty when before ends in whitespace).
Next nextAt(std::string_view before, const DBEngine& engine, std::string_view* word = nullptr);

// Whether token is a type CREATE reads whole: INTEGER, a text without "(", or a text, "(" and a
// signed 32-bit decimal width ("VARCHAR(20)"; what follows the number is not read).
bool isTypeToken(std::string_view token);

// Whether text starts with start; with anyCase, ASCII letters match in either case.
bool startsWith(std::string_view text, std::string_view start, bool anyCase);

struct StatementGrammar {
  std::string_view keyword;
  Follows follows;
  std::string_view form;  // the statement's grammar line, as a person reads it
};
// The statements whose grammar completion reads, each keyword once.
std::vector<StatementGrammar> statementGrammars();
// The reading of the statement with that keyword; null when there is none.
Follows grammarOf(std::string_view keyword);
// The grammar line of the statement with that keyword; empty when there is none.
std::string_view formOf(std::string_view keyword);

}  // namespace dbms::completion
