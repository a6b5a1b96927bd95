// A shell session: the prompt, then one line read and carried out, until the input ends. The
// shell's entry point runs it over its line source; the tests and the fuzz target that drive the
// shell in-process run it over theirs, so that they run the shell's own loop.
#pragma once

#include <string>

namespace dbms {
class DBEngine;
}  // namespace dbms

namespace dbms::shell {

// What the shell shows before each line it reads.
inline constexpr char kPrompt[] = "Enter DBMS Commands: ";

// Where a session's lines come from.
class Lines {
 public:
  virtual ~Lines() = default;
  // Shows kPrompt and reads the next line, without its line end; false at the end of input.
  // May throw std::bad_alloc, which drops that line only.
  virtual bool next(std::string& line) = 0;
};

// Puts the engine in dbms::FailureMode::throwInsteadOfExit, then reads each line of lines and
// carries it out with runLine, numbering the lines from 1, until the input ends; a line that
// runs out of memory, being read or carried out, ends that line only (nextLine, runLine). runLine
// says after each line why it was refused or did nothing (sayNotes): as a hint when a person is
// typing (endLineOnFailure), in a script as a line that names it.
// Returns the status to end the process with at the end of input: platform::exitStatus(0). EXIT
// and a failed statement end the process from within runLine, through platform::endProcess.
int runSession(Lines& lines, DBEngine& engine);

}  // namespace dbms::shell
