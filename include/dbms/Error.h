// How the engine and the statements report a failure: printed, as the console has always done, or
// thrown to the program as a dbms::Error. A program chooses once for an engine
// (DBEngine::setFailureMode); the default prints.
#pragma once

#include "Export.h"
// Export.h first: it stops an older standard before anything else.

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace dbms {

// What an engine does when one of its operations, or a statement run on it, fails.
enum class FailureMode {
  // The default, the console's own behaviour: the failure's message is printed on standard
  // output and the program carries on, except after the failures the statement language ends
  // on (a table name that no table has, an INSERT value list refused), which then end the process
  // with status 1; EXIT ends it with status 0.
  printAndExit,
  // As printAndExit, except that where it would end the process an Error is thrown instead and
  // nothing is printed for the failure (EXIT throws ErrorKind::exitStatement). For a program that
  // runs statements as the shell does and must not end with them: the failures a statement
  // carries on after still print as in the console.
  throwInsteadOfExit,
  // Every failure throws an Error and prints nothing; the process is never ended. An operation
  // that throws changes nothing: no table, catalog entry or argument of it. Statements still
  // print their echoes, which are output, not failures; a syntax error, a missing ";" and the
  // other refusals of a statement throw, and the line stops there. Tables the engine holds or
  // returns carry the mode too (Relation::setFailureMode), so their own refusals throw as well.
  throwAlways,
};

// What failed. Beside each, who reports it and the details (ErrorDetails) it fills in.
enum class ErrorKind {
  noSuchTable,          // getTableFromName, SHOW, INSERT, SAVE: table (the name given)
  noSuchColumn,         // selection: table, column (the name given)
  sizesDoNotMatch,      // insertValues, insertRow: table, given (values), taken (its columns)
  notUnionCompatible,   // setUnion: table (the first table's name)
  renameCountMismatch,  // rename: table, given (new names), taken (old names)
  renameUnknownNames,   // rename: table (the old names are not its column names in order)
  fileNotWritten,       // save: nothing more
  valueOfWrongForm,     // INSERT: table, column, columnType, value (the token as typed)
  tooManyValues,        // INSERT: table, given, taken, closed
  tooFewValues,         // INSERT: table, given, taken, closed
  exitStatement,        // EXIT, which is no failure: the statement asks the program to end
  // Kinds that only FailureMode::throwAlways raises, where the other modes print and go on:
  syntaxError,           // a statement: statement (its keyword), value (the token where it went
                         // wrong, empty at the line's end), given (that token's position in the
                         // line, from 0)
  missingSemicolon,      // a line whose last token is not ";": value (the last token)
  notImplemented,        // INSERT ... VALUES FROM RELATION: table
  badFileName,           // SAVE of a name holding "/" or a NUL byte: table
  attributesDoNotMatch,  // Relation::insertFromRelation: table (the other table's name)
  indexOutOfBounds,      // Relation::removeTuple: table, given (the index), taken (the rows)
  interrupted,           // an operation stopped by the engine's interrupt flag: nothing more
  // Kinds the Arrow import raises, whatever the failure mode (it belongs to no engine):
  arrowUnsupported,   // importArrowStream: column (the field's name; empty for the stream's own
                      // type or a null row); a type, a null value or a size no column takes
  arrowStreamFailed,  // importArrowStream: column, when a column's data broke the interface's
                      // rules; the stream reported a failure or handed out malformed data
};

// The parts of the failed request, in the terms of what was given: fields a kind does not name
// stay empty (ErrorKind lists which it fills).
struct ErrorDetails {
  std::string table;       // the table name given, or the table the values were for
  std::string column;      // the column name given, or the column a value did not fit
  std::string columnType;  // that column's type as INSERT's listing writes it ("VARCHAR(20)")
  std::string value;       // the value token as typed, quotes included
  std::size_t given = 0;   // how many values (or names) were given
  std::size_t taken = 0;   // how many the table takes
  bool closed = true;      // whether a ")" closed the values given
  std::string statement;   // the statement's keyword, for a syntax error
};

// The exception of FailureMode::throwInsteadOfExit and throwAlways. what() is the text that
// FailureMode::printAndExit prints for the failure, byte for byte, line ends included where it
// has them (ErrorKind::exitStatement: empty). Copies share their details and never throw.
class DBMS_API Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message, ErrorDetails details = {});
  ~Error() override;
  Error(const Error&) noexcept = default;
  Error& operator=(const Error&) noexcept = default;

  ErrorKind kind() const noexcept { return kind_; }
  const ErrorDetails& details() const noexcept { return *details_; }

 private:
  ErrorKind kind_;
  std::shared_ptr<const ErrorDetails> details_;
};

}  // namespace dbms
