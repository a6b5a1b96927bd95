#include "dbms/Parserv4.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/EngineAccess.h"
#include "engine/FailureTexts.h"
#include "engine/LineBuffers.h"
#include "engine/TableText.h"
#include "platform/Platform.h"
#include "statements/StatementKeywords.h"
#include "statements/TokenCursor.h"
#include "statements/Tokenizer.h"

namespace dbms {

using dbms::detail::typeLine;
using detail::TokenCursor;
using detail::tokensOf;
using detail::TokenViewCursor;
using platform::copyBytes;
using platform::endProcess;
using platform::writeFileAtomically;

namespace {

// Every text the statement layer prints, in one place.
const char kTokenEcho[] = "TokenList: ";
const char kTokenListHead[] = "TokenList: \n";
const char kMissingSemicolon[] = "ERROR! missing semicolon \n";
const char kStatementEcho[] = "\nPassing the following arguments to dbEngine: \nCommand: ";
// "arguments: " and a line end, then kTokenListHead, which starts the list that follows it.
const char kArgumentsListHead[] = "arguments: \nTokenList: \n";
const char kSyntaxError[] = "Syntax error!\n";
const char kSyntaxError1[] = "Syntax error! 1\n";
const char kSyntaxError2[] = "Syntax error! 2\n";
const char kSyntaxError3[] = "Syntax error! 3\n";
const char kSyntaxError4[] = "Syntax error! 4\n";
// INSERT without "(" after VALUES FROM: both of its messages, in this order.
const char kSyntaxError3Then2[] = "Syntax error! 3\nSyntax error! 2\n";
const char kNotYetImplemented[] = "Not yet implemented.\n";
const char kTriedToInsertString[] = "Incorrect type matching. Tried to insert string.\n";
const char kTriedToInsertInteger[] = "Incorrect type matching. Tried to insert integer.\n";
const char kTooManyValues[] = "Too many values trying to be inserted. Only insert ";
const char kTooFewValues[] = "Too few values trying to be inserted. Insert all ";
const char kValuesEnd[] = " values.";
const char kValuesShouldBe[] = "The values should be: ";
const char kBadFileName[] = "Failure to save: the table name is not a valid file name.\n";

// WHERE ( left op right ... ) : comparisons of three tokens each, up to the closing ")". The
// clause is consumed when it is whole; otherwise nothing of it is, and the result is false.
// Comparisons are recorded only; nothing evaluates them.
bool readWhereClause(TokenCursor& in) {
  const size_t start = in.mark();
  in.skip(2);  // "WHERE" "("
  PComparison comparison;
  while (!in.is(")")) {
    std::string parts[3];
    for (std::string& part : parts) {
      if (in.atEnd() || in.is(")")) {
        in.rewind(start);
        return false;
      }
      part = in.take();
    }
    POperand left;
    POp op;
    POperand right;
    left.setPOperand(parts[0]);
    op.setPOp(parts[1]);
    right.setPOperand(parts[2]);
    comparison.setPComparison(left.getPOperand(), op.getPOp(), right.getPOperand());
  }
  in.skip();  // ")"
  return true;
}

bool startsWhereClause(const TokenCursor& in) { return in.is("WHERE") && in.is("(", 1); }

// Writes text to out's buffer as it stands: the statement layer's one print path, which prints a
// few pieces per token, without the formatting machinery of operator<<.
void print(std::ostream& out, std::string_view text) {
  out.rdbuf()->sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

// A refusal that the statement goes on or stops after (a syntax error, a missing ";", a name that
// is no file name): printed on the engine's output, or under throwAlways thrown as an Error of
// kind, which stops the line. `at` is the token where the statement went wrong (empty at its
// end), `keyword` the statement's.
void refuse(DBEngine& engine, dbms::ErrorKind kind, const char* text, std::string_view keyword,
            std::string_view at) {
  if (engine.getFailureMode() == dbms::FailureMode::throwAlways) {
    dbms::ErrorDetails details;
    details.statement = std::string(keyword);
    details.value = std::string(at);
    throw dbms::Error(kind, text, std::move(details));
  }
  print(engine.getOutput(), text);
}

// A syntax error of the statement keyword, where the cursor stands.
template <class Cursor>
void syntaxError(DBEngine& engine, const char* text, std::string_view keyword, const Cursor& in) {
  std::string_view at;
  if (in.left() > 0) at = in.peek();
  refuse(engine, dbms::ErrorKind::syntaxError, text, keyword, at);
}

// Where the statement language ends the process: by default prints text and ends it with
// status; in the engine's other failure modes throws text as an Error instead.
[[noreturn]] void endStatement(const DBEngine& engine, dbms::ErrorKind kind,
                               const std::string& text, dbms::ErrorDetails details, int status) {
  if (engine.getFailureMode() != dbms::FailureMode::printAndExit) {
    throw dbms::Error(kind, text, std::move(details));
  }
  print(engine.getOutput(), text);
  endProcess(status);
}

// Ends a refused INSERT value list: reason, "The values should be: " and one line per column
// with its expected type.
[[noreturn]] void refuseValues(const DBEngine& engine, dbms::ErrorKind kind,
                               const std::string& reason, const std::vector<Attribute>& columns,
                               dbms::ErrorDetails details) {
  std::string text = reason;
  text += kValuesShouldBe;
  for (const Attribute& column : columns) {
    text += typeLine(column.getType(), column.getWidth());
    text += '\n';
  }
  endStatement(engine, kind, text, std::move(details), 1);
}

std::string countOfValues(const char* start, size_t count) {
  return start + std::to_string(count) + kValuesEnd;
}

// The refusals of insertCMD's value loop, out of line so that the loop, which runs for every
// INSERT, carries none of their code (W1 under callgrind: 16 instructions a line fewer).
//
// A value list refused for its count (kind: tooFewValues or tooManyValues): `given` values were
// taken, and those from the next token up to the ")" that closes the list, or up to the
// statement's last token when none does, are counted too, "," not counted.
template <class Cursor>
[[noreturn, gnu::noinline, gnu::cold]] void refuseCount(const DBEngine& engine,
                                                        dbms::ErrorKind kind, const Cursor& in,
                                                        size_t given,
                                                        const std::vector<Attribute>& columns,
                                                        const std::string& table) {
  dbms::ErrorDetails details;
  details.table = table;
  details.taken = columns.size();
  details.closed = false;
  for (size_t ahead = 0; ahead + 1 < in.left(); ++ahead) {
    if (in.is(")", ahead)) {
      details.closed = true;
      break;
    }
    if (!in.is(",", ahead)) ++given;
  }
  details.given = given;
  const std::string reason = kind == dbms::ErrorKind::tooFewValues
                                 ? countOfValues(kTooFewValues, columns.size()) + "\n"
                                 : countOfValues(kTooManyValues, columns.size());
  refuseValues(engine, kind, reason, columns, std::move(details));
}

// A value token whose form is not the one its column takes.
[[noreturn, gnu::noinline, gnu::cold]] void refuseForm(const DBEngine& engine,
                                                       const Attribute& column,
                                                       std::string_view token,
                                                       const std::vector<Attribute>& columns,
                                                       const std::string& table) {
  dbms::ErrorDetails details;
  details.table = table;
  details.column = column.getName();
  details.columnType = typeLine(column.getType(), column.getWidth());
  details.value = std::string(token);
  const bool integer = column.viewType() == "INTEGER";
  refuseValues(engine, dbms::ErrorKind::valueOfWrongForm,
               integer ? kTriedToInsertString : kTriedToInsertInteger, columns, std::move(details));
}

// The value inside a quoted token: from after the opening quote up to the last quote of the
// token, or to its end when the opening quote is the only one.
std::string_view unquoted(std::string_view token) {
  const std::string_view::size_type last = token.rfind('"');
  return token.substr(1, last == 0 ? std::string_view::npos : last - 1);
}

// Reads a CREATE type token into column: "INTEGER"; a text without "(" as a type of width 0; or
// a type text followed by "(" and a signed 32-bit decimal width, anything after the number
// ignored. Returns false when a "(" is not followed by such a number.
bool readTypeToken(const std::string& token, PAttribute& column) {
  const std::string::size_type paren = token.find('(');
  if (token == "INTEGER" || paren == std::string::npos) {
    column.setPAttributeType(token);
    column.setPAttributeSize(0);
    return true;
  }
  column.setPAttributeType(token.substr(0, paren));
  int width = 0;
  if (!detail::readTypeWidth(token, width)) return false;
  column.setPAttributeSize(width);
  return true;
}

// A table name that can be a file name in the working directory: no folder separator, no NUL.
bool isPlainFileName(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// OPEN and CLOSE: warn about surplus tokens, take the name, change nothing.
std::vector<std::string> acceptTableName(std::vector<std::string> tokens, size_t mostTokens,
                                         DBEngine& engine, std::string_view keyword) {
  if (tokens.size() > mostTokens) {
    refuse(engine, dbms::ErrorKind::syntaxError, kSyntaxError, keyword, tokens[mostTokens - 1]);
  }
  if (!tokens.empty()) PRelation relation(tokens.front());
  return tokens;
}

using Handler = std::vector<std::string> (*)(std::vector<std::string>, DBEngine&);
// A handler that reads the line's tokens as views into the line, consuming what it reads, in
// place of copies of them: for the statement that a long session is made of.
using ViewHandler = void (*)(TokenViewCursor&, DBEngine&);

template <class Cursor>
void readInsert(Cursor& in, DBEngine& engine);

// EXIT on views: it reads nothing, and making no copy of the tokens lets it end a session that
// has no memory left.
void readExit(TokenViewCursor&, DBEngine& engine) { exitCMD({}, engine); }

struct Statement {
  std::string_view keyword;
  Handler handler;
  ViewHandler viewHandler;  // the handler on views, when the statement has one
  bool printsArguments;     // whether the returned tokens are listed after "arguments: "
};

// Tested one after another, not as alternatives: after a handler returns, the later tests look
// at the token that followed its keyword, so "OPEN CLOSE ;" runs both statements.
const Statement kStatements[] = {
    {"INSERT", insertCMD, readInsert<TokenViewCursor>, true},
    {"CREATE", createCMD, nullptr, true},
    {"DELETE", deleteCMD, nullptr, true},
    {"UPDATE", updateCMD, nullptr, true},
    {"SHOW", showCMD, nullptr, false},
    {"EXIT", exitCMD, readExit, false},
    {"OPEN", openCMD, nullptr, false},
    {"SAVE", saveCMD, nullptr, false},
    {"CLOSE", closeCMD, nullptr, false},
};

// The most room the listing and the token views keep from one line to the next.
const size_t kKeptListingBytes = size_t{1} << 20;
const size_t kKeptTokens = size_t{1} << 16;

// Prints head, then each token from first to last followed by `count` copies of `separator`, then
// tail, as one piece of output. It runs for every line read, so the text is put together in a
// buffer kept from one line to the next, sized once and filled in place (a std::string per line
// made W1 9% slower).
template <class Token>
void printTokenListing(std::ostream& stream, std::string& buffer, std::string_view head,
                       const Token* first, const Token* last, char separator, size_t count,
                       std::string_view tail) {
  size_t size = head.size() + tail.size();
  for (const Token* token = first; token != last; ++token) size += token->size() + count;
  if (buffer.size() < size) buffer.resize(size);
  char* out = copyBytes(buffer.data(), head);
  for (const Token* token = first; token != last; ++token) {
    out = copyBytes(out, *token);
    for (size_t i = 0; i < count; ++i) *out++ = separator;
  }
  copyBytes(out, tail);
  print(stream, std::string_view(buffer.data(), size));
  // A listing of a very long line does not keep its room for the rest of the session.
  if (buffer.size() > kKeptListingBytes) std::string().swap(buffer);
}

template <class Token>
void printTokenListing(std::ostream& stream, std::string& buffer, std::string_view head,
                       const std::vector<Token>& tokens, char separator, size_t count,
                       std::string_view tail) {
  const Token* const first = tokens.data();
  printTokenListing(stream, buffer, head, first, first + tokens.size(), separator, count, tail);
}

// What tokenize prints: "TokenList: ", every token followed by two blanks, a line end.
template <class Token>
void printTokenEcho(std::ostream& stream, std::string& buffer, const std::vector<Token>& tokens) {
  printTokenListing(stream, buffer, kTokenEcho, tokens, ' ', 2, "\n");
}

// Runs the statement's handler on the line's tokens from `from` on and, for the statements that
// do so, lists the tokens it did not consume after "arguments: " (written with them as one piece:
// a write of its own cost W1 72 instructions a line). A handler on views reads the list in place,
// so that such a line costs no allocation for its tokens (W3 under callgrind: 4,291 instructions
// a line against 5,268 with a std::string for each token); any other handler gets copies.
void runHandler(const Statement& statement, const std::vector<std::string_view>& tokens,
                size_t from, DBEngine& engine) {
  std::string& buffer = detail::EngineAccess::lineBuffers(engine).listing;
  if (statement.viewHandler == nullptr) {
    std::vector<std::string> unconsumed = statement.handler(
        std::vector<std::string>(tokens.begin() + static_cast<std::ptrdiff_t>(from), tokens.end()),
        engine);
    if (statement.printsArguments) {
      printTokenListing(engine.getOutput(), buffer, kArgumentsListHead, unconsumed, '\n', 1, "");
    }
    return;
  }
  TokenViewCursor in(tokens, from);
  statement.viewHandler(in, engine);
  if (statement.printsArguments) {
    const std::string_view* const first = tokens.data();
    printTokenListing(engine.getOutput(), buffer, kArgumentsListHead, first + in.mark(),
                      first + tokens.size(), '\n', 1, "");
  }
}

// The statement echo: kStatementEcho, the keyword, a line end.
void printStatementEcho(const Statement& statement, DBEngine& engine) {
  // Made once and written as one piece: a write for each of the three parts cost W1 79
  // instructions a line.
  std::vector<std::string>& echoes = detail::EngineAccess::lineBuffers(engine).statementEchoes;
  if (echoes.empty()) {
    std::vector<std::string> texts;
    for (const Statement& each : kStatements) {
      texts.push_back(kStatementEcho + std::string(each.keyword) + "\n");
    }
    echoes = std::move(texts);
  }
  print(engine.getOutput(), echoes[static_cast<size_t>(&statement - std::begin(kStatements))]);
}

// The dispatcher, on the line's tokens as views: the keyword tests look at the token at `at`, the
// first one, and after a handler returns at the token that followed its keyword.
void dispatch(const std::vector<std::string_view>& tokens, DBEngine& engine) {
  if (tokens.empty() || tokens.back() != ";") {
    refuse(engine, dbms::ErrorKind::missingSemicolon, kMissingSemicolon, "",
           tokens.empty() ? std::string_view() : tokens.back());
    return;
  }
  // The final ";" is no keyword, so a token follows every keyword matched.
  size_t at = 0;
  const Statement* const end = std::end(kStatements);
  for (const Statement* statement = std::begin(kStatements); statement != end; ++statement) {
    if (!platform::sameBytes(tokens[at], statement->keyword)) continue;
    printStatementEcho(*statement, engine);
    runHandler(*statement, tokens, at + 1, engine);
    // When no later keyword can match the token after this one, the line is done.
    const bool laterMatch = std::any_of(statement + 1, end, [&](const Statement& later) {
      return platform::sameBytes(tokens[at + 1], later.keyword);
    });
    if (!laterMatch) return;
    ++at;
  }
}

}  // namespace

std::vector<std::string> splitTokens(const std::string& line) {
  return tokensOf(line.data(), line.data() + line.size());
}

void parse(std::string line, DBEngine& engine) { parseLine(line, engine); }

void parseLine(std::string_view line, DBEngine& engine) {
  // What tokenize and par_line do, on views into the line kept from one line to the next. The
  // line is logged once its tokens are made, so that a line that cannot be split into tokens is
  // neither logged nor run; logging prints nothing, so the line is logged before anything of it
  // runs all the same.
  detail::LineBuffers& kept = detail::EngineAccess::lineBuffers(engine);
  std::vector<std::string_view>& tokens = kept.tokens;
  tokens.clear();
  detail::appendTokens(line.data(), line.data() + line.size(), tokens);
  // The log copies the line, which this caller holds, when the line is done, however it ends,
  // unless its INSERT made it a reference before (W3 under callgrind: 3,915 instructions a line
  // against 4,030 copying every line as it is logged).
  try {
    dbms::detail::EngineAccess::logHeldLine(engine, line);
  } catch (const std::bad_alloc&) {
    // EXIT ; ends the session even when the log has no memory left for its line, which it then
    // leaves out: the log keeps the lines it took.
    if (tokens.size() < 2 || tokens.front() != "EXIT" || tokens.back() != ";") throw;
  }
  struct SettleLog {
    explicit SettleLog(DBEngine& engine) : engine(engine) {}
    SettleLog(const SettleLog&) = delete;
    SettleLog& operator=(const SettleLog&) = delete;
    ~SettleLog() { dbms::detail::EngineAccess::settleLog(engine); }
    DBEngine& engine;
  } settle(engine);
  printTokenEcho(engine.getOutput(), kept.listing, tokens);
  dispatch(tokens, engine);
  // The views of a line of very many tokens do not keep their room for the rest of the session.
  if (tokens.capacity() > kKeptTokens) std::vector<std::string_view>().swap(tokens);
}

std::vector<std::string> tokenize(std::string line) {
  std::vector<std::string> tokens = splitTokens(line);
  std::string buffer;
  printTokenEcho(std::cout, buffer, tokens);
  return tokens;
}

void displayTokenList(std::vector<std::string> tokens) {
  std::string buffer;
  printTokenListing(std::cout, buffer, kTokenListHead, tokens, '\n', 1, "");
}

void runLine(std::string_view line, DBEngine& engine, std::ostream& out) {
  // The engine's output is this line's until it is done, however it ends.
  struct Restore {
    Restore(DBEngine& engine, std::ostream& out) : engine(engine), before(engine.getOutput()) {
      engine.setOutput(out);
    }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    ~Restore() { engine.setOutput(before); }
    DBEngine& engine;
    std::ostream& before;
  } restore(engine, out);
  parseLine(line, engine);
}

void par_line(std::vector<std::string> tokens, DBEngine& engine) {
  std::vector<std::string_view> views(tokens.begin(), tokens.end());
  dispatch(views, engine);
}

std::vector<std::string> insertCMD(std::vector<std::string> tokens, DBEngine& engine) {
  TokenCursor in(std::move(tokens));
  readInsert(in, engine);
  return in.rest();
}

namespace {

// insertCMD on a cursor, which is left at the first token not consumed.
template <class Cursor>
void readInsert(Cursor& in, DBEngine& engine) {
  if (!in.is("INTO")) {
    syntaxError(engine, kSyntaxError1, "INSERT", in);
    return;
  }
  in.skip();
  PRelation relation{std::string(in.take())};
  const std::string name = relation.getName();
  // The lookup comes before anything else is examined: an unknown name ends the process even
  // when the rest of the statement is malformed. The row is checked against the stored table's
  // columns directly; copying the table for each statement would cost its whole size.
  const dbms::detail::NamedTables tables = dbms::detail::EngineAccess::tablesNamed(engine, name);
  const Relation& table = *tables.first;
  if (!in.is("VALUES") || !in.is("FROM", 1)) {
    syntaxError(engine, kSyntaxError2, "INSERT", in);
    return;
  }
  in.skip(2);
  if (in.is("RELATION")) {
    refuse(engine, dbms::ErrorKind::notImplemented, kNotYetImplemented, "INSERT", in.peek());
    in.skip();
    return;
  }
  if (!in.is("(")) {
    syntaxError(engine, kSyntaxError3Then2, "INSERT", in);
    return;
  }
  in.skip();

  const std::vector<Attribute>& columns = table.viewAttributes();
  // The values as views into the tokens, which the engine copies into the table; the list is kept
  // from one statement to the next (W1: 5% of the time, 15 paired runs).
  std::vector<std::string_view>& row = detail::EngineAccess::lineBuffers(engine).row;
  row.clear();
  for (const Attribute& column : columns) {
    // A ")" closes the list early and the last token means it ran out: never a value.
    if (in.left() <= 1 || in.is(")")) {
      refuseCount(engine, dbms::ErrorKind::tooFewValues, in, row.size(), columns, name);
    }
    const typename Cursor::Token& token = in.take();
    const bool quoted = !token.empty() && token[0] == '"';
    if (platform::sameBytes(column.viewType(), "INTEGER")) {
      if (quoted) refuseForm(engine, column, token, columns, name);
      row.emplace_back(token);
    } else {
      if (!quoted) refuseForm(engine, column, token, columns, name);
      row.push_back(unquoted(token));
    }
    if (in.is(",")) in.skip();
  }
  if (!in.is(")"))
    refuseCount(engine, dbms::ErrorKind::tooManyValues, in, row.size(), columns, name);
  in.skip();
  dbms::detail::EngineAccess::insertLoggedRow(engine, tables, name, row);
}

}  // namespace

std::vector<std::string> createCMD(std::vector<std::string> tokens, DBEngine& engine) {
  TokenCursor in(std::move(tokens));
  if (!in.is("TABLE")) {
    syntaxError(engine, kSyntaxError1, "CREATE", in);
    return in.rest();
  }
  in.skip();
  // Where the statement ends before its grammar is complete, nothing is created.
  auto endedEarly = [&in, &engine]() {
    syntaxError(engine, kSyntaxError4, "CREATE", in);
    return in.rest();
  };
  if (in.atEnd()) return endedEarly();
  PRelation relation;
  relation.setPRelation(in.take());
  if (!in.is("(")) {
    syntaxError(engine, kSyntaxError2, "CREATE", in);
    return in.rest();
  }
  in.skip();

  std::vector<PAttribute> declared;
  while (!in.is(")")) {
    PAttribute column;
    if (in.is(",")) in.skip();
    if (in.atEnd()) return endedEarly();
    column.setPAttributeName(in.take());
    if (in.atEnd()) return endedEarly();
    if (!readTypeToken(in.peek(), column)) {
      syntaxError(engine, kSyntaxError3, "CREATE", in);
      return in.rest();
    }
    in.skip();
    declared.push_back(column);
  }
  in.skip();  // ")"

  if (in.is("PRIMARY") && in.is("KEY", 1)) {
    in.skip(2);
    // The key list's own "(" is read like a key name; its ")" is left in place.
    if (in.is("(")) {
      while (!in.is(")")) {
        if (in.is(",")) in.skip();
        if (in.atEnd()) return endedEarly();
        const std::string& keyName = in.take();
        for (PAttribute& column : declared) {
          if (column.getPAttribute() == keyName) column.setPAttributeKey();
        }
      }
    }
  }

  std::vector<Attribute> attributes;
  attributes.reserve(declared.size());
  for (const PAttribute& column : declared) {
    attributes.emplace_back(column.getPAttribute(), column.getPAttributeType(),
                            column.getPAttributeKey(), column.getPAttributeSize());
  }
  engine.createTable(relation.getName(), std::move(attributes));
  return in.rest();
}

std::vector<std::string> deleteCMD(std::vector<std::string> tokens, DBEngine& engine) {
  TokenCursor in(std::move(tokens));
  if (!in.is("FROM")) {
    syntaxError(engine, kSyntaxError, "DELETE", in);
    return in.rest();
  }
  in.skip();
  PRelation relation(in.take());
  if (startsWhereClause(in) && !readWhereClause(in))
    syntaxError(engine, kSyntaxError, "DELETE", in);
  return in.rest();
}

std::vector<std::string> updateCMD(std::vector<std::string> tokens, DBEngine& engine) {
  TokenCursor in(std::move(tokens));
  PRelation relation(in.take());
  if (!in.is("SET")) {
    syntaxError(engine, kSyntaxError1, "UPDATE", in);
    return in.rest();
  }
  in.skip();
  if (!in.is("(")) return in.rest();
  in.skip();

  // Where the tokens run out before the list is closed, nothing is returned.
  auto ranOut = [&in, &engine]() {
    syntaxError(engine, kSyntaxError3, "UPDATE", in);
    return std::vector<std::string>();
  };
  std::vector<PAttribute> assigned;
  std::vector<std::string> values;
  while (!in.is(")")) {
    if (in.atEnd()) return ranOut();
    PAttribute column;
    column.setPAttributeName(in.take());
    assigned.push_back(column);
    if (in.atEnd()) return ranOut();
    if (in.is("=")) {
      in.skip();
      if (in.atEnd()) return ranOut();
      values.push_back(in.take());
    } else {
      syntaxError(engine, kSyntaxError2, "UPDATE", in);
    }
    if (in.is(",")) in.skip();
  }

  // The list's ")" stays first in the returned tokens; a WHERE clause after it is consumed.
  in.skip();
  if (startsWhereClause(in) && !readWhereClause(in)) {
    syntaxError(engine, kSyntaxError3, "UPDATE", in);
  }
  std::vector<std::string> unconsumed = in.rest();
  unconsumed.insert(unconsumed.begin(), ")");
  return unconsumed;
}

std::vector<std::string> showCMD(std::vector<std::string> tokens, DBEngine& engine) {
  if (tokens.size() > 3)
    refuse(engine, dbms::ErrorKind::syntaxError, kSyntaxError, "SHOW", tokens[2]);
  if (tokens.empty()) return tokens;
  PRelation relation(tokens.front());
  const Relation& table = engine.getTableFromName(relation.getName());
  detail::displayTable(engine.getOutput(), table, detail::EngineAccess::interruptFlag(engine));
  return tokens;
}

std::vector<std::string> exitCMD(std::vector<std::string>, DBEngine& engine) {
  endStatement(engine, dbms::ErrorKind::exitStatement, "", {}, 0);
}

std::vector<std::string> openCMD(std::vector<std::string> tokens, DBEngine& engine) {
  return acceptTableName(std::move(tokens), 2, engine, "OPEN");
}

std::vector<std::string> saveCMD(std::vector<std::string> tokens, DBEngine& engine) {
  if (tokens.size() > 2)
    refuse(engine, dbms::ErrorKind::syntaxError, kSyntaxError, "SAVE", tokens[1]);
  if (tokens.empty()) return tokens;
  const Relation& table = engine.getTableFromName(tokens.front());
  const std::string name = table.getTableName();
  if (!isPlainFileName(name)) {
    refuse(engine, dbms::ErrorKind::badFileName, kBadFileName, "SAVE", name);
  } else if (!writeFileAtomically(name + ".txt", [&table](platform::PieceWriter& out) {
               detail::writeTable(out, table, detail::Layout::kFile);
               return true;
             })) {
    refuse(engine, dbms::ErrorKind::fileNotWritten, detail::kFileNotWritten, "SAVE", name);
  }
  tokens.erase(tokens.begin());
  return tokens;
}

std::vector<std::string> closeCMD(std::vector<std::string> tokens, DBEngine& engine) {
  return acceptTableName(std::move(tokens), 3, engine, "CLOSE");
}

bool dbms::detail::readTypeWidth(std::string_view token, int& width) {
  const std::string_view::size_type paren = token.find('(');
  if (paren == std::string_view::npos) return false;
  const char* first = token.data() + paren + 1;
  const char* const last = token.data() + token.size();
  // A width may carry a "+", which std::from_chars does not take; a second sign is refused.
  if (first != last && *first == '+') {
    ++first;
    if (first == last || *first == '-') return false;
  }
  return std::from_chars(first, last, width).ec == std::errc();
}

std::vector<std::string_view> dbms::detail::statementKeywords() {
  std::vector<std::string_view> keywords;
  for (const Statement& statement : kStatements) keywords.push_back(statement.keyword);
  return keywords;
}

}  // namespace dbms
