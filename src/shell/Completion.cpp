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
// A width follows VARCHAR, so it completes with its "(" and no blank.
const char kWidthType[] = "VARCHAR(";

// Each reading below follows its handler's grammar line from the tokens typed so far up to the
// place of the next one. A reading ends where the tokens end, with what may come there (nothing
// where the person's own text goes: a value, a new name, an operator), or where a token does not
// fit, with everything: the line is then no statement that completion can follow.
Next offer(std::initializer_list<std::string_view> words) {
  Next next;
  next.words = words;
  return next;
}

Next nothing() { return Next{}; }

Next anything() {
  Next next;
  next.anything = true;
  return next;
}

Next tableName() {
  Next next;
  next.tables = true;
  return next;
}

// The column names of table; everything when the catalog has no such table.
Next columnsOf(const Relation* table) {
  if (table == nullptr) return anything();
  Next next;
  for (const Attribute& column : table->viewAttributes()) next.names.push_back(column.getName());
  return next;
}

// The final ";" where the grammar of a statement is complete.
Next statementEnd(const Reader& in) { return in.atEnd() ? offer({";"}) : anything(); }

// WHERE ( left op right ... ) : where a left operand is wanted, a column of table or the ")";
// nothing for an operator or a right operand, which may be any token.
Next followsWhere(Reader& in, const Relation* table) {
  in.skip();  // WHERE
  if (in.atEnd()) return offer({"("});
  if (!in.is("(")) return anything();
  in.skip();
  for (;;) {
    if (in.atEnd()) {
      Next next = columnsOf(table);
      next.words.push_back(")");
      return next;
    }
    if (in.is(")")) {
      in.skip();
      return statementEnd(in);
    }
    in.skip();  // the left operand
    if (in.atEnd()) return nothing();
    in.skip();  // the operator
    if (in.atEnd()) return nothing();
    in.skip();  // the right operand
  }
}

// Where a WHERE clause may follow: "WHERE", or the end of the statement.
Next followsWhereOrEnd(Reader& in, const Relation* table) {
  if (in.atEnd()) return offer({"WHERE", ";"});
  if (in.is("WHERE")) return followsWhere(in, table);
  return statementEnd(in);
}

}  // namespace

// INSERT INTO name VALUES FROM ( value [,] ... ) ;   or   INSERT INTO name VALUES FROM RELATION ;
// Once the table has a value for each of its columns, ")".
Next followsInsert(Reader& in, const DBEngine& engine) {
  if (in.atEnd()) return offer({"INTO"});
  if (!in.is("INTO")) return anything();
  in.skip();
  if (in.atEnd()) return tableName();
  const Relation* table = engine.findTable(in.take());
  if (in.atEnd()) return offer({"VALUES"});
  if (!in.is("VALUES")) return anything();
  in.skip();
  if (in.atEnd()) return offer({"FROM"});
  if (!in.is("FROM")) return anything();
  in.skip();
  if (in.atEnd()) return offer({"(", "RELATION"});
  if (in.is("RELATION")) {
    in.skip();
    return statementEnd(in);
  }
  if (!in.is("(") || table == nullptr) return anything();
  in.skip();
  for (std::size_t given = 0; given < table->viewAttributes().size(); ++given) {
    if (in.atEnd()) return nothing();  // a value
    if (in.is(")")) return anything();
    in.skip();
    if (in.is(",")) in.skip();
  }
  if (in.atEnd()) return offer({")"});
  if (!in.is(")")) return anything();
  in.skip();
  return statementEnd(in);
}

// CREATE TABLE name ( [,] column type ... ) [PRIMARY KEY ( key [,] ... )] ;
// A key is one of the columns declared before it.
Next followsCreate(Reader& in, const DBEngine&) {
  if (in.atEnd()) return offer({"TABLE"});
  if (!in.is("TABLE")) return anything();
  in.skip();
  if (in.atEnd()) return nothing();  // the new table's name
  in.skip();
  if (in.atEnd()) return offer({"("});
  if (!in.is("(")) return anything();
  in.skip();
  Next declared;
  for (bool afterType = false; !in.is(")"); afterType = true) {
    // A new column's name may stand where "," or ")" may.
    if (in.atEnd()) return afterType ? offer({",", ")"}) : nothing();
    if (in.is(",")) in.skip();
    if (in.atEnd()) return nothing();
    declared.names.push_back(in.take());
    if (in.atEnd()) return offer({"INTEGER", kWidthType});
    in.skip();  // the type
  }
  in.skip();
  if (in.atEnd()) return offer({"PRIMARY", ";"});
  if (!in.is("PRIMARY")) return statementEnd(in);
  in.skip();
  if (in.atEnd()) return offer({"KEY"});
  if (!in.is("KEY")) return anything();
  in.skip();
  if (in.atEnd()) return offer({"("});
  if (!in.is("(")) return statementEnd(in);
  in.skip();
  for (bool afterKey = false;; afterKey = true) {
    if (in.atEnd()) {
      if (afterKey) declared.words = {",", ")"};
      return declared;
    }
    if (in.is(")")) {
      in.skip();
      return statementEnd(in);
    }
    if (in.is(",")) {
      in.skip();
      if (in.atEnd()) return declared;
    }
    in.skip();  // a key
  }
}

// DELETE FROM name [WHERE ( left op right ... )] ;
Next followsDelete(Reader& in, const DBEngine& engine) {
  if (in.atEnd()) return offer({"FROM"});
  if (!in.is("FROM")) return anything();
  in.skip();
  if (in.atEnd()) return tableName();
  const Relation* table = engine.findTable(in.take());
  return followsWhereOrEnd(in, table);
}

// UPDATE name SET ( column = value [,] ... ) [WHERE ( left op right ... )] ;
// After a value, the next column may stand where "," or ")" may.
Next followsUpdate(Reader& in, const DBEngine& engine) {
  if (in.atEnd()) return tableName();
  const Relation* table = engine.findTable(in.take());
  if (in.atEnd()) return offer({"SET"});
  if (!in.is("SET")) return anything();
  in.skip();
  if (in.atEnd()) return offer({"("});
  if (!in.is("(")) return anything();
  in.skip();
  for (bool afterValue = false; !in.is(")");) {
    if (in.atEnd()) {
      Next next = columnsOf(table);
      if (afterValue) next.words = {",", ")"};
      return next;
    }
    in.skip();  // the column
    if (in.atEnd()) return offer({"="});
    if (!in.is("=")) return anything();
    in.skip();
    if (in.atEnd()) return nothing();  // the value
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
  in.skip();
  return statementEnd(in);
}

// EXIT ;
Next followsExit(Reader& in, const DBEngine&) { return statementEnd(in); }

namespace {

const StatementGrammar kGrammars[] = {
    {"INSERT", followsInsert},  {"CREATE", followsCreate},  {"DELETE", followsDelete},
    {"UPDATE", followsUpdate},  {"SHOW", followsTableName}, {"EXIT", followsExit},
    {"OPEN", followsTableName}, {"SAVE", followsTableName}, {"CLOSE", followsTableName},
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

}  // namespace dbms::completion

namespace dbms::shell {

std::vector<std::string> completionsAt(std::string_view before, const DBEngine& engine) {
  using completion::Next;
  std::vector<std::string> tokens = detail::tokensOf(before);
  // A token that ends where before ends is the word being completed; had before ended in
  // whitespace, its last bytes could not be those of a token.
  std::string word;
  if (!tokens.empty() && before.size() >= tokens.back().size() &&
      before.substr(before.size() - tokens.back().size()) == tokens.back()) {
    word = std::move(tokens.back());
    tokens.pop_back();
  }

  const std::vector<std::string_view> keywords = statementKeywords();
  Next next;
  if (tokens.empty()) {
    next.words = keywords;
  } else if (const completion::Follows follows = completion::grammarOf(tokens[0])) {
    completion::Reader in(tokens, 1);
    next = follows(in, engine);
  } else {
    next.anything = true;
  }
  if (next.anything) {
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
  const bool anyCase = tokens.empty();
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
