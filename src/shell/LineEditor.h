// Where the shell's lines come from. When standard input is a terminal (atTerminal: a person is
// typing, whatever standard output is) and the build links a line editor (GNU readline or
// editline), lines are read through the editor: the editing keys of the person's own settings, a
// history kept in a file, Tab completion of what the statement grammar allows at the cursor
// (completionsAt), and a Ctrl-C that discards the line being typed instead of ending the process
// (at an empty prompt, with hintOnInterrupt). Anywhere else standard input is read as plain lines
// and signals keep their default actions, so a script sees exactly the plain shell. Used by the
// dbms executable only; the editor is never linked into the engine library.
//
// The history file is History.h's: each line read at the terminal is added to it as soon as it
// is read, unless it is empty or equal to the line before it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dbms/DBEngine.h"
#include "shell/Console.h"
#include "shell/Session.h"

namespace dbms::shell {

class LineEditor;

// The shell's line source: shows the prompt and returns the next line, without its line end.
class LineSource : public Lines {
 public:
  // Reads through the line editor when there is one and standard input is a terminal. The
  // engine is read for completion only and must outlive the source.
  LineSource(const char* prompt, const DBEngine& engine);
  ~LineSource() override;
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  // Shows the prompt (printed to standard output, or drawn by the editor) and reads one line.
  // Lines pasted together come one call at a time. False at the end of input (Ctrl-D on an
  // empty line, at the terminal) or after a read error.
  bool next(std::string& line) override;

  // Whether lines are read through the line editor, whose Tab completes.
  bool completes() const { return editor != nullptr; }

 private:
  // Its length is taken once: measuring it at each line cost W1 17 instructions a line.
  std::string_view prompt;
  InputLines plain;
  std::unique_ptr<LineEditor> editor;  // null when standard input is read as plain lines
};

}  // namespace dbms::shell
