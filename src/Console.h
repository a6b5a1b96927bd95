// The shell's own console plumbing: standard output through a buffer of the program's own, and
// standard input read as lines. Used by the dbms executable only; not part of the installed
// programming interface.
#pragma once

#include <cstddef>
#include <iostream>
#include <string>

namespace shell {

// Standard output through a large buffer of the program's own: while it lives, std::cout writes
// into it, and it reaches the file descriptor when the buffer is full or std::cout is flushed.
// The standard file buffer spends more on each small write than the copy itself costs.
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
  bool drain();

  int fd;
  std::streambuf* replaced;
  char buffer[1 << 16];
};

// The lines of an input file descriptor, each without its line end; the last line may lack one.
// Standard output is flushed before every read from the descriptor, which is the only moment the
// program can wait for input, so a prompt printed before next() is visible while it waits.
class InputLines {
 public:
  explicit InputLines(int fd) : fd(fd) {}
  // False at the end of input or after a read error.
  bool next(std::string& line);

 private:
  int fd;
  std::string buffer;
  std::size_t begin = 0;    // start of the first line not yet returned
  std::size_t scanned = 0;  // the buffer holds no line end from begin up to here
  bool ended = false;
};

}  // namespace shell
