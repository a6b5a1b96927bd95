// What the shell tells people on standard error, besides what the statements print: where to
// start, how to leave, and why a line was refused or did nothing. At a terminal (endLineOnFailure)
// these are hints, "dbms: " and the text, wrapped to the terminal's width; in a script each
// comes as one line, "dbms: line N: " and the text. Standard output is flushed (and, when it is a
// pipe, read by its reader) before a hint is written, so that a hint follows what its line
// printed. Every text is in Hints.cpp, once; what was typed is shown in them with control bytes
// escaped and a long word cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dbms {
class DBEngine;
}  // namespace dbms

namespace dbms::shell {

// After the start-up print, before the first prompt: statements end with a ";" that stands
// apart, Tab completes (`completes`: the shell reads through a line editor), EXIT ; or Ctrl-D
// leaves.
void hintAtStart(bool completes);

// At a terminal, when the shell was started with arguments, which it ignores: how to run a script.
void hintOnArguments(const std::vector<std::string_view>& arguments);

// The tokens of a line, as views into it.
using Tokens = std::vector<std::string_view>;

// The tokens of line, which engine has just run: the views into line that the statement layer
// keeps on the engine, taken without reading the line again; where the engine holds no views
// into line (a line of very many tokens gives its room back), line's tokens read again into a
// list of this unit's own, which the next call replaces (empty when that needs memory there is
// none of).
const Tokens& tokensRun(std::string_view line, DBEngine& engine);

// What the shell says about a line, read by its tokens after it ran (failed: its statement failed
// and the failure's own explanation follows), each text without "dbms: " and line end; empty when
// nothing applies. atTerminal chooses the words of leaving and whether a line without ";" (which
// its echo already shows) or a SAVE is spoken of.
// - the first token no statement keyword: how to leave for quit, exit, .quit, .exit, \q and q;
//   the keyword meant for one in other letter case or one letter off; otherwise the keywords;
// - a ";" stuck to the last token, or (in a script) no ";" at the end: the line was not run;
// - a "(" stuck to the token after it, a ")" or "," to the token before it;
// - a quoted value split at a blank;
// - the first token the statement's grammar does not allow, and what it allows there, or the
//   tokens left after a whole statement;
// - UPDATE and DELETE change no rows, OPEN and CLOSE do nothing; a name the catalog lacks, and
//   the table meant when one differs only in letter case;
// - (at a terminal) SAVE of a table: the file written, where, and its rows (saved: the file was
//   written by the line).
std::vector<std::string> lineNotes(const Tokens& tokens, const DBEngine& engine, bool failed,
                                   bool atTerminal, bool saved = false);

// Whether tokens, of a line whose statement did not fail, are an INSERT that ran as written and
// leaves nothing to say: INSERT INTO name VALUES FROM ( value , ... ) ; with no value that is a
// quote left open or has a "(", ",", ")" or ";" stuck to it. The commonest line of a script, told
// apart by the first and last bytes of its tokens, without the grammar's reading.
bool plainInsert(const Tokens& tokens);

// The table of engine named like name but for letter case; empty when there is none.
std::string tableMeant(std::string_view name, const DBEngine& engine);

// text as it is shown in a hint: control bytes as \xNN, a text longer than 60 bytes cut (at a
// character's start) and ended with "...".
std::string shown(std::string_view text);

// Writes lineNotes on standard error: at a terminal as hints, otherwise as "dbms: line N: "
// lines. A note that cannot get the memory it needs is left out.
void sayNotes(const Tokens& tokens, const DBEngine& engine, std::size_t lineNumber, bool failed,
              bool atTerminal, bool saved = false);

// After Ctrl-C at an empty prompt: how to leave.
void hintOnInterrupt();

// Writes standard output's buffers out (std::cout's and the C stream's) and, when standard
// output is a pipe, gives its reader up to 50 ms to read what it holds: then a prompt or hint
// drawn on the terminal comes after it, under "dbms | tee" too.
void drainStandardOutput();

// Writes text on standard error after what standard output holds has gone out: std::cout and
// the C stream flushed, and, when standard output is a pipe, its reader given up to 50 ms to read
// it, so that a terminal behind "dbms | tee" shows the hint after its line.
void say(std::string_view text);

}  // namespace dbms::shell
