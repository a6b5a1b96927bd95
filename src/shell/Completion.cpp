#include "shell/Completion.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "statements/StatementKeywords.h"
#include "statements/Tokenizer.h"

using dbms::detail::statementKeywords;

namespace dbms::completion {
namespace {

// The words of the statements after their keyword. Completion offers them all, with the
// keywords, where no statement reads the line.
const std::string_view kStatementWords[] = {"TABLE",    "INTO",    "VALUES", "FROM",
                                            "RELATION", "SET",     "WHERE",  "PRIMARY",
                                            "KEY",      "INTEGER", "VARCHAR"};
// The kinds of a word of the person's own, as a hint names them.
const char kNameWord[] = "a new name";
const char kValueWord[] = "a value";
const char kOperatorWord[] = "an operator";
const char kTypeWord[] = "another type";
// The bytes that end a token, as the tokenizer has them.
const char kWordBreaks[] = " \t\n\v\f\r";
// A width follows VARCHAR, so it completes with its "(" and no blank.
const char kWidthType[] = "VARCHAR(";

// Each reading below follows its handler's grammar line from the tokens typed so far up to the
// place of the next one. A reading ends where the tokens end, with what may come there (a free
// word where the person's own text goes: a value, a new name, an operator), where a token does
// not fit, with what was allowed in its place (refused), or after the statement's final ";".
Next offer(std::initializer_list<std::string_view> words) {
  Next next;
  next.words = words;
  return next;
}

// A word of the person's own, what: the kind of word, as a hint names it.
Next freeWord(std::string_view what) {
  Next next;
  next.free = true;
  next.freeKind = what;
  return next;
}

Next tableName() {
  Next next;
  next.tables = true;
  return next;
}

// The token at in does not fit where `allowed` is wanted.
Next refuse(const Reader& in, Next allowed) {
  allowed.refused = in.mark();
  return allowed;
}

Next refuse(const Reader& in, std::initializer_list<std::string_view> words) {
  return refuse(in, offer(words));
}

// The next token is the line's last and its ";": the statement ends there.
bool atFinal(const Reader& in) { return in.left() == 1 && in.is(";"); }

// The column names of table; everything when the catalog has no such table.
Next columnsOf(const Relation* table) {
  Next next;
  if (table == nullptr) {
    next.anything = true;
    return next;
  }
  for (const Attribute& column : table->viewAttributes()) next.names.push_back(column.getName());
  return next;
}

// The final ";" where the grammar of a statement is complete; the line's last token.
Next statementEnd(Reader& in) {
  if (in.atEnd()) return offer({";"});
  if (!in.is(";")) return refuse(in, {";"});
  in.skip();
  if (!in.atEnd()) return refuse(in, {";"});  // after the statement's end
  Next next;
  next.complete = true;
  return next;
}

// The type of a CREATE column: INTEGER, or VARCHAR with its width, or any text.
Next columnType() {
  Next next = offer({"INTEGER", kWidthType});
  next.free = true;
  next.freeKind = kTypeWord;
  return next;
}

// WHERE ( left op right ... ) : where a left operand is wanted, a column of table or the ")";
// a free word for an operator or a right operand, which may be any token.
Next followsWhere(Reader& in, const Relation* table) {
  in.skip();  // WHERE
  if (in.atEnd()) return offer({"("});
  if (!in.is("(")) return refuse(in, {"("});
  in.skip();
  for (;;) {
    if (in.atEnd() || in.is(";")) {
      Next next = columnsOf(table);
      next.words.push_back(")");
      return in.atEnd() ? next : refuse(in, next);
    }
    if (in.is(")")) {
      in.skip();
      return statementEnd(in);
    }
    in.skip();                              // the left operand
    for (int part = 0; part < 2; ++part) {  // the operator, the right operand
      Next word = freeWord(part == 0 ? kOperatorWord : kValueWord);
      if (in.atEnd()) return word;
      if (in.is(")") || atFinal(in)) return refuse(in, word);
      in.skip();
    }
  }
}

// Where a WHERE clause may follow: "WHERE", or the end of the statement.
Next followsWhereOrEnd(Reader& in, const Relation* table) {
  if (in.atEnd()) return offer({"WHERE", ";"});
  if (in.is("WHERE")) return followsWhere(in, table);
  if (!in.is(";")) return refuse(in, {"WHERE", ";"});
  return statementEnd(in);
}

const Relation* tableNamed(const DBEngine& engine, std::string_view name) {
  return engine.findTable(std::string(name));
}

}  // namespace

// INSERT INTO name VALUES FROM ( value [,] ... ) ;   or   INSERT INTO name VALUES FROM RELATION ;
// Once the table has a value for each of its columns, ")".
Next followsInsert(Reader& in, const DBEngine& engine) {
  if (in.atEnd()) return offer({"INTO"});
  if (!in.is("INTO")) return refuse(in, {"INTO"});
  in.skip();
  if (in.atEnd()) return tableName();
  const Relation* table = tableNamed(engine, in.take());
  if (in.atEnd()) return offer({"VALUES"});
  if (!in.is("VALUES")) return refuse(in, {"VALUES"});
  in.skip();
  if (in.atEnd()) return offer({"FROM"});
  if (!in.is("FROM")) return refuse(in, {"FROM"});
  in.skip();
  if (in.atEnd()) return offer({"(", "RELATION"});
  if (in.is("RELATION")) {
    in.skip();
    return statementEnd(in);
  }
  if (!in.is("(")) return refuse(in, {"(", "RELATION"});
  in.skip();
  if (table == nullptr) {  // the values of a table that is not in the catalog: any
    Next next = freeWord(kValueWord);
    next.anything = true;
    return next;
  }
  for (std::size_t given = 0; given < table->viewAttributes().size(); ++given) {
    if (in.atEnd()) return freeWord(kValueWord);
    if (in.is(")") || atFinal(in)) return refuse(in, freeWord(kValueWord));
    in.skip();
    if (in.is(",")) in.skip();
  }
  if (in.atEnd()) return offer({")"});
  if (!in.is(")")) return refuse(in, {")"});
  in.skip();
  return statementEnd(in);
}

// CREATE TABLE name ( [,] column type ... ) [PRIMARY KEY ( key [,] ... )] ;
// A key is one of the columns declared before it.
Next followsCreate(Reader& in, const DBEngine&) {
  if (in.atEnd()) return offer({"TABLE"});
  if (!in.is("TABLE")) return refuse(in, {"TABLE"});
  in.skip();
  if (in.atEnd()) return freeWord(kNameWord);  // the new table's name
  if (atFinal(in)) return refuse(in, freeWord(kNameWord));
  in.skip();
  if (in.atEnd()) return offer({"("});
  if (!in.is("(")) return refuse(in, {"("});
  in.skip();
  Next declared;
  for (bool afterType = false; !in.is(")"); afterType = true) {
    // A new column's name may stand where "," or ")" may.
    Next name = afterType ? offer({",", ")"}) : Next{};
    name.free = true;
    name.freeKind = kNameWord;
    if (in.atEnd()) return name;
    if (atFinal(in)) return refuse(in, name);
    if (in.is(",")) in.skip();
    if (in.atEnd()) return freeWord(kNameWord);
    if (atFinal(in)) return refuse(in, freeWord(kNameWord));
    declared.names.emplace_back(in.take());
    if (in.atEnd()) return columnType();
    if (atFinal(in) || !isTypeToken(in.peek())) return refuse(in, columnType());
    in.skip();  // the type
  }
  in.skip();
  if (in.atEnd()) return offer({"PRIMARY", ";"});
  if (!in.is("PRIMARY")) {
    if (!in.is(";")) return refuse(in, {"PRIMARY", ";"});
    return statementEnd(in);
  }
  in.skip();
  if (in.atEnd()) return offer({"KEY"});
  if (!in.is("KEY")) return refuse(in, {"KEY"});
  in.skip();
  if (in.atEnd()) return offer({"("});
  if (!in.is("(")) return refuse(in, {"("});
  in.skip();
  Next keys = std::move(declared);
  for (;;) {
    if (in.atEnd()) return keys;
    if (in.is(")")) {
      in.skip();
      return statementEnd(in);
    }
    if (atFinal(in)) return refuse(in, keys);
    if (in.is(",")) {
      in.skip();
      keys.words.clear();
      if (in.atEnd()) return keys;
      if (atFinal(in)) return refuse(in, keys);
    }
    in.skip();  // a key
    keys.words = {",", ")"};
  }
}

// DELETE FROM name [WHERE ( left op right ... )] ;
Next followsDelete(Reader& in, const DBEngine& engine) {
  if (in.atEnd()) return offer({"FROM"});
  if (!in.is("FROM")) return refuse(in, {"FROM"});
  in.skip();
  if (in.atEnd()) return tableName();
  if (atFinal(in)) return refuse(in, tableName());
  const Relation* table = tableNamed(engine, in.take());
  return followsWhereOrEnd(in, table);
}

// UPDATE name SET ( column = value [,] ... ) [WHERE ( left op right ... )] ;
// After a value, the next column may stand where "," or ")" may.
Next followsUpdate(Reader& in, const DBEngine& engine) {
  if (in.atEnd()) return tableName();
  if (atFinal(in)) return refuse(in, tableName());
  const Relation* table = tableNamed(engine, in.take());
  if (in.atEnd()) return offer({"SET"});
  if (!in.is("SET")) return refuse(in, {"SET"});
  in.skip();
  if (in.atEnd()) return offer({"("});
  if (!in.is("(")) return refuse(in, {"("});
  in.skip();
  for (bool afterValue = false; !in.is(")");) {
    Next column = columnsOf(table);
    if (afterValue) column.words = {",", ")"};
    if (in.atEnd()) return column;
    if (atFinal(in)) return refuse(in, column);
    in.skip();  // the column
    if (in.atEnd()) return offer({"="});
    if (!in.is("=")) return refuse(in, {"="});
    in.skip();
    if (in.atEnd()) return freeWord(kValueWord);
    if (in.is(")") || atFinal(in)) return refuse(in, freeWord(kValueWord));
    in.skip();
    afterValue = true;
    if (in.is(",")) {
      in.skip();
      afterValue = false;
    }
  }
  in.skip();
  return followsWhereOrEnd(in, table);
}

// SHOW name ;   SAVE name ;   OPEN name ;   CLOSE name ;
Next followsTableName(Reader& in, const DBEngine&) {
  if (in.atEnd()) return tableName();
  if (atFinal(in)) return refuse(in, tableName());
  in.skip();
  return statementEnd(in);
}

// EXIT ;
Next followsExit(Reader& in, const DBEngine&) { return statementEnd(in); }

namespace {

const StatementGrammar kGrammars[] = {
    {"INSERT", followsInsert, "INSERT INTO name VALUES FROM ( value , ... ) ;"},
    {"CREATE", followsCreate,
     "CREATE TABLE name ( column type , ... ) PRIMARY KEY ( column , ... ) ;"},
    {"DELETE", followsDelete, "DELETE FROM name WHERE ( column = value ) ;"},
    {"UPDATE", followsUpdate,
     "UPDATE name SET ( column = value , ... ) WHERE ( column = value ) ;"},
    {"SHOW", followsTableName, "SHOW name ;"},
    {"EXIT", followsExit, "EXIT ;"},
    {"OPEN", followsTableName, "OPEN name ;"},
    {"SAVE", followsTableName, "SAVE name ;"},
    {"CLOSE", followsTableName, "CLOSE name ;"},
};

}  // namespace

bool startsWith(std::string_view text, std::string_view start, bool anyCase) {
  if (text.size() < start.size()) return false;
  if (!anyCase) return text.substr(0, start.size()) == start;
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (std::string_view::size_type i = 0; i < start.size(); ++i) {
    if (upper(text[i]) != upper(start[i])) return false;
  }
  return true;
}

std::vector<StatementGrammar> statementGrammars() {
  return std::vector<StatementGrammar>(std::begin(kGrammars), std::end(kGrammars));
}

Follows grammarOf(std::string_view keyword) {
  for (const StatementGrammar& grammar : kGrammars) {
    if (grammar.keyword == keyword) return grammar.follows;
  }
  return nullptr;
}

std::string_view formOf(std::string_view keyword) {
  for (const StatementGrammar& grammar : kGrammars) {
    if (grammar.keyword == keyword) return grammar.form;
  }
  return {};
}

Next readTokens(const std::vector<std::string_view>& tokens, const DBEngine& engine) {
  Next next;
  if (tokens.empty()) {
    next.words = statementKeywords();
  } else if (const Follows follows = grammarOf(tokens[0])) {
    Reader in(tokens, 1);
    next = follows(in, engine);
  } else {
    next.words = statementKeywords();
    next.refused = 0;
  }
  return next;
}

Next nextAt(std::string_view before, const DBEngine& engine, std::string_view* word) {
  std::vector<std::string_view> tokens;
  detail::appendTokens(before.data(), before.data() + before.size(), tokens);
  // A token that ends where before ends is the word being completed.
  std::string_view last;
  if (!tokens.empty() &&
      tokens.back().data() + tokens.back().size() == before.data() + before.size()) {
    last = tokens.back();
    tokens.pop_back();
  }
  if (word != nullptr) *word = last;
  return readTokens(tokens, engine);
}

bool isTypeToken(std::string_view token) {
  int width = 0;
  return token.find('(') == std::string_view::npos || detail::readTypeWidth(token, width);
}

}  // namespace dbms::completion

namespace dbms::shell {

std::vector<std::string> completionsAt(std::string_view before, const DBEngine& engine) {
  using completion::Next;
  std::string_view word;
  Next next = completion::nextAt(before, engine, &word);
  // Only whitespace before the word: it is the line's first.
  const bool first =
      before.find_first_not_of(completion::kWordBreaks) >= before.size() - word.size();
  if (next.refused != Next::kNone || next.complete) {
    next.words.clear();
    next.names.clear();
    next.anything = true;
  }
  if (next.anything) {
    const std::vector<std::string_view> keywords = statementKeywords();
    next.words.insert(next.words.end(), keywords.begin(), keywords.end());
    next.words.insert(next.words.end(), std::begin(completion::kStatementWords),
                      std::end(completion::kStatementWords));
    next.tables = true;
  }
  if (next.tables) {
    std::vector<std::string> tables = engine.getTableNames();
    next.names.insert(next.names.end(), tables.begin(), tables.end());
  }

  std::vector<std::string> candidates;
  // The first word matches in any letter case, so that "sh" becomes SHOW: completion teaches
  // the spelling. Every later word matches in its own.
  const bool anyCase = first;
  auto add = [&candidates, &word, anyCase](std::string_view candidate) {
    if (completion::startsWith(candidate, word, anyCase)) candidates.emplace_back(candidate);
  };
  for (std::string_view each : next.words) add(each);
  for (const std::string& each : next.names) add(each);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return candidates;
}

}  // namespace dbms::shell
