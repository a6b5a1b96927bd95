// What the shell tells a person typing at a terminal (standard input a terminal, atTerminal):
// where to start, how to leave, and why a line did nothing. Hints go to standard error, after
// standard output is flushed, so that standard output stays what a script's would be; a script
// is given none. Every text of a hint is in Hints.cpp, once.
#pragma once

#include <string>
#include <string_view>

namespace dbms::shell {

// After the start-up print, before the first prompt: statements end with a ";" that stands
// apart, Tab completes (`completes`: the shell reads through a line editor), EXIT ; or Ctrl-D
// leaves.
void hintAtStart(bool completes);

// What hintAfterLine says about line, one text for each case that applies, each ended by a line
// end; empty when none does:
// - the first token is no statement keyword: the keywords, and the one meant when the token is
//   a keyword in other letter case ("show": SHOW);
// - the last token is not ";" but ends with one ("Pets;"): the ";" must stand apart.
std::string lineHints(std::string_view line);

// After the line has run: lineHints(line) on standard error. A hint that cannot get the memory
// it needs is left out.
void hintAfterLine(std::string_view line);

// After Ctrl-C at an empty prompt: how to leave.
void hintOnInterrupt();

}  // namespace dbms::shell
