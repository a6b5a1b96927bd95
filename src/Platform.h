// How the program meets its surroundings: buffered console output, reading input lines, ending
// the process with a status, and replacing a file as a whole.
//
// Every documented end of the process goes through endProcess, so that a harness that drives the
// program in-process (a fuzz target) can tell a documented end from a crash.
#pragma once

#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>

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

// Writes text to std::cout's buffer as it stands: the console's hot path, which prints a few
// pieces per token, without the formatting machinery of operator<<.
inline void print(std::string_view text) {
  std::cout.rdbuf()->sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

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

// Flushes standard output and ends the process with the given status. When a handler has been
// installed with setProcessEndHandler it is called first; if it returns, the process still ends.
[[noreturn]] void endProcess(int status);

// Installs a function that endProcess calls before it ends the process (null: none). A harness
// can make it throw, to unwind back to itself.
void setProcessEndHandler(void (*handler)(int status));

// Replaces the file at path with content: writes a temporary file in the same folder, flushes it
// to disk and renames it over path. Returns false when any step fails; the previous file at path
// is then unchanged and the temporary file is removed.
bool writeFileAtomically(const std::string& path, const std::string& content);
