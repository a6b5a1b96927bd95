// How the engine meets its surroundings: writing console text, ending the process with a status,
// and replacing a file as a whole. Internal to the project: these headers are not installed, and
// everything here lives in namespace platform so that it cannot clash with a caller's names.
//
// Every documented end of the process goes through endProcess, so that a harness that drives the
// program in-process (a fuzz target) can tell a documented end from a crash.
#pragma once

#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>

namespace platform {

// Writes text to std::cout's buffer as it stands: the console's hot path, which prints a few
// pieces per token, without the formatting machinery of operator<<.
inline void print(std::string_view text) {
  std::cout.rdbuf()->sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

// Flushes standard output and ends the process with the given status. When a handler has been
// installed with setProcessEndHandler it is called first; if it returns, the process still ends.
[[noreturn]] void endProcess(int status);

// Installs a function that endProcess calls before it ends the process (null: none). A harness
// can make it throw, to unwind back to itself.
void setProcessEndHandler(void (*handler)(int status));

// Writes all count bytes of data to fd, continuing after short writes and interruptions. False
// when a write fails.
bool writeAll(int fd, const char* data, std::size_t count);

// Replaces the file at path with content: writes a temporary file in the same folder, flushes it
// to disk and renames it over path. Returns false when any step fails; the previous file at path
// is then unchanged and the temporary file is removed.
bool writeFileAtomically(const std::string& path, const std::string& content);

}  // namespace platform
