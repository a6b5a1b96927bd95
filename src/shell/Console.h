// The shell's own console plumbing: standard output through a buffer of the program's own,
// standard input read as lines, and the carrying out of one line. Which ends are the line's and
// which the process's: an allocation failure ends the line only; EXIT ends the process; a failed
// statement (a table name that no table has, an INSERT value list refused) ends the process with
// status 1 after one line on standard error that says why, or, at a terminal, the line only
// (endLineOnFailure). Part of the shell's library (dbshell), not of the installed programming
// interface.
#pragma once

#include <cstddef>
#include <iostream>
#include <new>
#include <string>

#include "platform/Platform.h"

namespace dbms {
class DBEngine;
}  // namespace dbms

namespace dbms::shell {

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

// Whether standard input is a terminal: a person types the lines, whatever standard output is
// (a terminal, or a pipe to tee or a file that keeps the session). It alone decides between a
// person's session (the line editor, a failed statement ending its line only, the hints) and a
// script's, byte for byte as the plain shell.
bool atTerminal();

// From this call on (endLine false: until the next call), a failed statement ends the line that
// runLine is carrying out instead of the process, after the same message, and its explanation
// follows on standard error: the rest of the line is not carried out, and the next line is read.
// Such a failure comes before the statement changes anything, and no statement that changes the
// catalog can come before another on one line, so the catalog is as it was before the line. EXIT
// still ends the process. The shell calls this at a terminal, where ending the process would
// throw away every table of the session for one typo; a script keeps the process end and its
// status 1.
void endLineOnFailure(bool endLine = true);

// Carries out one input line as parse does, on an engine in dbms::FailureMode::throwInsteadOfExit
// (runSession sets it); lineNumber is the line's number in the input, counted from 1. A
// std::bad_alloc anywhere in it, from the command log to the last handler, ends that line only:
// the rest of the line is not carried out and reportOutOfMemory() is printed. Every engine
// operation gives the strong guarantee, and a line changes the catalog through one operation at
// most, so the catalog is as it was before the line, or, when the failure falls after that change
// (in printing the tokens left), as the whole line leaves it. The log holds the whole line or
// nothing of it; a file SAVE wrote is whole.
//
// A failed statement prints the message the console has always printed for it, then writes on
// standard error (std::cerr), after what standard output shows, what was wrong in the terms of
// what was typed: the table name that no table has and the tables there are, the value and the
// column it did not fit, or how many values were given and how many the table takes. After
// endLineOnFailure that line is "dbms: " and the explanation, and the next line follows;
// otherwise it is "dbms: line N: ", the explanation and "; the rest of the input was not run.",
// and the process ends with status 1 (platform::endProcess). EXIT ends it with status 0.
//
// A line that was refused or did nothing is then explained by sayNotes (Hints.h), as a hint
// after endLineOnFailure, otherwise as a "dbms: line N: " line; a failed statement's notes on the
// line's form come before its explanation. After endLineOnFailure, a Ctrl-C while the line runs
// drops the rest of what it prints (ConsoleOutput writes in pieces of 4 KiB then, and nothing
// after the Ctrl-C), ends what was shown with a line end, and the statement runs to its end; the
// signal action is the line's own for that while, and the one before it afterwards.
void runLine(const std::string& line, DBEngine& engine, std::size_t lineNumber);

// input.next(line) for any line source of that shape, where each call shows the prompt before
// it reads. A std::bad_alloc while a line is read ends that line only, as in runLine: prints
// reportOutOfMemory() and reads the next line, whose call shows the prompt again. lineNumber
// counts the lines read, the dropped ones too, so that it is the number of the line returned.
template <class Lines>
bool nextLine(Lines& input, std::string& line, std::size_t& lineNumber) {
  for (;;) {
    try {
      const bool read = input.next(line);
      if (read) ++lineNumber;
      return read;
    } catch (const std::bad_alloc&) {
      ++lineNumber;
      reportOutOfMemory();
    }
  }
}

}  // namespace dbms::shell
