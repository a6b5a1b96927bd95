// The shell's own console plumbing: standard output through a buffer of the program's own,
// standard input read as lines, and the carrying out of one line, where an allocation failure
// ends that line only, and at a terminal the failures that end a script do too. Used by the dbms
// executable only; not part of the installed programming interface.
//
// Which ends are whose: EXIT and the end of input (a read error included) end the process
// everywhere. An unknown table name and a refused INSERT value list end the process with status 1
// when either standard stream is not a terminal (a script relies on that status), and end their
// line at a terminal (endLinesOnFailure). Running out of memory ends the line everywhere.
#pragma once

#include <cstddef>
#include <iostream>
#include <new>
#include <string>

#include "Platform.h"

class DBEngine;

namespace shell {

// Standard output through a large buffer of the program's own: while it lives, std::cout writes
// into it, and it reaches the file descriptor when the buffer is full or std::cout is flushed.
// The standard file buffer spends more on each small write than the copy itself costs.
//
// When a write fails (a full disk, a pipe whose reader is gone), prints "dbms: cannot write to
// standard output: " and the system's reason on standard error, once, and from then on discards
// what is printed, so that the program carries on with its input; the process then ends with
// status 1 instead of 0 (platform::noteStreamFailure).
class ConsoleOutput : public std::streambuf {
 public:
  explicit ConsoleOutput(int fd);
  ~ConsoleOutput() override;
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  void drain();
  void write(const char* data, std::size_t count);

  int fd;
  bool failed = false;
  std::streambuf* replaced;
  char buffer[1 << 16];
};

// The lines of an input file descriptor, each without its line end; the last line may lack one.
// Standard output is flushed before every read from the descriptor, which is the only moment the
// program can wait for input, so a prompt printed before next() is visible while it waits.
class InputLines {
 public:
  explicit InputLines(int fd) : fd(fd) {}
  // False at the end of input, and after a read error, which prints "dbms: cannot read standard
  // input: " and the system's reason on standard error and makes the process end with status 1.
  // Throws std::bad_alloc when a line does not fit in memory; that line is then dropped whole,
  // and the next call returns the line after it.
  bool next(std::string& line);

 private:
  int fd;
  std::string buffer;
  std::size_t held = 0;     // the bytes read and not yet dropped: buffer[0, held)
  std::size_t begin = 0;    // start of the first line not yet returned
  std::size_t scanned = 0;  // the buffer holds no line end from begin up to here
  bool ended = false;
  bool dropping = false;  // the bytes up to the next line end belong to a dropped line
};

// Prints "Failure to execute: out of memory." and a line end.
void reportOutOfMemory();

// Whether standard input and standard output are both terminals: a person is typing and reading.
bool atTerminal();

// Makes the failures that would end the process with status 1 end their line instead: they still
// print all they print, and then runLine returns. EXIT still ends the process. Installed through
// platform::setProcessEndHandler; the shell calls it at a terminal only, after start-up.
void endLinesOnFailure();

// Carries out one input line as parse does. Two things end the line there, unwinding to this
// one place: the rest of the line is not carried out, and the next line is read.
// - A std::bad_alloc anywhere in it, from the command log to the last handler, after which
//   reportOutOfMemory() is printed. Every engine operation gives the strong guarantee, and a line
//   changes the catalog through one operation at most, so the catalog is as it was before the
//   line, or, when the failure falls after that change (in printing the tokens left), as the
//   whole line leaves it. The log holds the whole line or nothing of it; a file SAVE wrote is
//   whole.
// - After endLinesOnFailure, a failure that ends a script, once it has printed its message. It
//   comes before its statement changes anything, and no earlier statement of the line has
//   changed the catalog (CREATE and INSERT change it only when followed by TABLE or INTO, which
//   no later keyword test matches), so the catalog is as before the line; the line is logged.
void runLine(const std::string& line, DBEngine& engine);

// input.next(line) for any line source of that shape, where each call shows the prompt before
// it reads. A std::bad_alloc while a line is read ends that line only, as in runLine: prints
// reportOutOfMemory() and reads the next line, whose call shows the prompt again.
template <class Lines>
bool nextLine(Lines& input, std::string& line) {
  for (;;) {
    try {
      return input.next(line);
    } catch (const std::bad_alloc&) {
      reportOutOfMemory();
    }
  }
}

}  // namespace shell
