// The console front end: the tokenizer, the statement dispatcher, and one handler per statement
// keyword.
//
// A line is split at whitespace into tokens (no quoting, no escaping). The dispatcher requires the
// last token to be ";", then tests the first token against the statement keywords one after
// another; each match echoes the keyword, removes it and calls its handler with the rest of the
// line. A handler takes the tokens after its keyword (always ending with ";") and the engine, and
// returns the tokens it did not consume. A handler may print, change the engine, or end the
// process: with status 0 for EXIT, with status 1 after a failure that comes before the statement
// changes anything (an unknown table name, an INSERT value list refused). On an engine whose
// failure mode is not the default (DBEngine::setFailureMode), those ends throw dbms::Error
// instead, with nothing printed for them, and the line stops there: the failure's message is
// what(), and EXIT throws ErrorKind::exitStatement.
#pragma once

#include "Export.h"
// Export.h first: it stops an older standard before anything else.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "DBEngine.h"
#include "ParseRecords.h"

namespace dbms {

// The tokens of line: maximal runs of bytes other than blank, tab, line end, vertical tab, form
// feed and carriage return, in order. Prints nothing.
DBMS_API std::vector<std::string> splitTokens(const std::string& line);

// Logs the line in the engine's command log, tokenizes it and dispatches the tokens.
DBMS_API void parse(std::string line, DBEngine& engine);
// parse for a line held by the caller, which is read and not copied but into the log.
DBMS_API void parseLine(std::string_view line, DBEngine& engine);
// Runs one statement line as the shell does (parseLine), with everything it prints written to
// out instead of the engine's output (DBEngine::setOutput), which is as before when it returns or
// throws. With FailureMode::throwAlways, out receives only the echoes and displays of what ran;
// every refusal throws dbms::Error.
DBMS_API void runLine(std::string_view line, DBEngine& engine, std::ostream& out);
// splitTokens, then prints "TokenList: " and every token followed by two blanks, and a line end.
DBMS_API std::vector<std::string> tokenize(std::string line);
// Prints "TokenList: " and a line end, then every token on a line of its own.
DBMS_API void displayTokenList(std::vector<std::string> tokens);
// The statement dispatcher.
DBMS_API void par_line(std::vector<std::string> tokens, DBEngine& engine);

// INSERT INTO name VALUES FROM ( value [,] ... ) ;   or   INSERT INTO name VALUES FROM RELATION ;
// Checks each value's written form against its column's type: unquoted for "INTEGER", between
// double quotes otherwise. A wrong form, or too few or too many values, ends the process
// (ErrorKind::valueOfWrongForm, tooFewValues, tooManyValues).
DBMS_API std::vector<std::string> insertCMD(std::vector<std::string> tokens, DBEngine& engine);

// CREATE TABLE name ( [,] column type ... ) [PRIMARY KEY ( key [,] ... )] ;
// A type is INTEGER or any text, optionally with a width in parentheses: VARCHAR(20).
DBMS_API std::vector<std::string> createCMD(std::vector<std::string> tokens, DBEngine& engine);

// DELETE FROM name [WHERE ( left op right ... )] ;   Parsed only: no table changes.
DBMS_API std::vector<std::string> deleteCMD(std::vector<std::string> tokens, DBEngine& engine);

// UPDATE name SET ( column = value [,] ... ) [WHERE ( left op right ... )] ;
// Parsed only: no table changes, and the table name is not looked up.
DBMS_API std::vector<std::string> updateCMD(std::vector<std::string> tokens, DBEngine& engine);

// SHOW name ;   Prints the stored table; an unknown name ends the process.
DBMS_API std::vector<std::string> showCMD(std::vector<std::string> tokens, DBEngine& engine);

// EXIT ;   Ends the process with status 0 at once; nothing is saved.
DBMS_API std::vector<std::string> exitCMD(std::vector<std::string> tokens, DBEngine& engine);

// OPEN name ;   Accepted and parsed; changes nothing.
DBMS_API std::vector<std::string> openCMD(std::vector<std::string> tokens, DBEngine& engine);

// SAVE name ;   Writes the table to the file name + ".txt" in the working directory, replacing it
// as a whole. Refuses a name that holds "/" or a NUL byte.
DBMS_API std::vector<std::string> saveCMD(std::vector<std::string> tokens, DBEngine& engine);

// CLOSE name ;   Accepted and parsed; changes nothing.
DBMS_API std::vector<std::string> closeCMD(std::vector<std::string> tokens, DBEngine& engine);

}  // namespace dbms
