// The console front end: the tokenizer, the statement dispatcher, and one handler per statement
// keyword.
//
// A line is split at whitespace into tokens (no quoting, no escaping). The dispatcher requires the
// last token to be ";", then tests the first token against the statement keywords one after
// another; each match echoes the keyword, removes it and calls its handler with the rest of the
// line. A handler takes the tokens after its keyword (always ending with ";") and the engine, and
// returns the tokens it did not consume. A handler may print, change the engine, or end the
// process through endProcess.
//
// Beside them, the grammar as a completion needs it: what may be typed next on a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "DBEngine.h"
#include "ParseRecords.h"

// The tokens of line: maximal runs of bytes other than blank, tab, line end, vertical tab, form
// feed and carriage return, in order. Prints nothing.
std::vector<std::string> splitTokens(const std::string& line);

// Logs the line in the engine's command log, tokenizes it and dispatches the tokens.
void parse(std::string line, DBEngine& engine);
// parse for a line held by the caller, which is read and not copied but into the log.
void parseLine(std::string_view line, DBEngine& engine);
// splitTokens, then prints "TokenList: " and every token followed by two blanks, and a line end.
std::vector<std::string> tokenize(std::string line);
// Prints "TokenList: " and a line end, then every token on a line of its own.
void displayTokenList(std::vector<std::string> tokens);
// The statement dispatcher.
void par_line(std::vector<std::string> tokens, DBEngine& engine);

// The words that may stand at the end of textBeforeCursor, for Tab completion: those that start
// with the word being typed there (the text after the last whitespace; empty after whitespace),
// sorted, each once. The statement's grammar, read over the tokens before that word, decides:
// the statement keywords first; a table name of the catalog where the statement names a table;
// the words and punctuation the grammar allows next; the column names of the table an UPDATE or
// DELETE names, where its SET or WHERE list wants a column, and those declared so far in CREATE's
// key list. Where a value or a new name is wanted,
// or the tokens are no statement's, every word of the language and every table name. Nothing
// after a statement's final ";". Prints nothing and changes nothing.
std::vector<std::string> completionsAt(std::string_view textBeforeCursor, const DBEngine& engine);

// INSERT INTO name VALUES FROM ( value [,] ... ) ;   or   INSERT INTO name VALUES FROM RELATION ;
// Checks each value's written form against its column's type: unquoted for "INTEGER", between
// double quotes otherwise. A wrong form, or too few or too many values, ends the process.
std::vector<std::string> insertCMD(std::vector<std::string> tokens, DBEngine& engine);

// CREATE TABLE name ( [,] column type ... ) [PRIMARY KEY ( key [,] ... )] ;
// A type is INTEGER or any text, optionally with a width in parentheses: VARCHAR(20).
std::vector<std::string> createCMD(std::vector<std::string> tokens, DBEngine& engine);

// DELETE FROM name [WHERE ( left op right ... )] ;   Parsed only: no table changes.
std::vector<std::string> deleteCMD(std::vector<std::string> tokens, DBEngine& engine);

// UPDATE name SET ( column = value [,] ... ) [WHERE ( left op right ... )] ;
// Parsed only: no table changes, and the table name is not looked up.
std::vector<std::string> updateCMD(std::vector<std::string> tokens, DBEngine& engine);

// SHOW name ;   Prints the stored table; an unknown name ends the process.
std::vector<std::string> showCMD(std::vector<std::string> tokens, DBEngine& engine);

// EXIT ;   Ends the process with status 0 at once; nothing is saved.
std::vector<std::string> exitCMD(std::vector<std::string> tokens, DBEngine& engine);

// OPEN name ;   Accepted and parsed; changes nothing.
std::vector<std::string> openCMD(std::vector<std::string> tokens, DBEngine& engine);

// SAVE name ;   Writes the table to the file name + ".txt" in the working directory, replacing it
// as a whole. Refuses a name that holds "/" or a NUL byte.
std::vector<std::string> saveCMD(std::vector<std::string> tokens, DBEngine& engine);

// CLOSE name ;   Accepted and parsed; changes nothing.
std::vector<std::string> closeCMD(std::vector<std::string> tokens, DBEngine& engine);
