// How the engine meets its surroundings: writing console text, ending the process with a status,
// replacing a file as a whole, and memory pages asked of the system. Internal to the project: these
// headers are not installed, and everything here lives in namespace platform so that it cannot
// clash with a caller's names.
//
// Every documented end of the process goes through endProcess, so that a harness that drives the
// program in-process (a fuzz target, a test) can tell a documented end from a crash.
#pragma once

#include <sys/types.h>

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

// Flushes standard output and ends the process with exitStatus(status). Status 0 is EXIT's end;
// status 1 follows a failed statement (a table name that no table has, an INSERT value list
// refused). When a handler has been installed with setProcessEndHandler it is called first, with
// status as asked for (a stream failure does not turn 0 into 1 there); if it returns, the
// process still ends.
[[noreturn]] void endProcess(int status);

// Installs a function that endProcess calls before it ends the process (null: none). A harness
// can make it throw, to unwind back to itself.
void setProcessEndHandler(void (*handler)(int status));

// Records that standard output could not be written or standard input could not be read (the
// caller has said so on standard error). The process then ends with status 1 where it would
// have ended with 0.
void noteStreamFailure();
// Flushes standard output, then gives the status to end the process with: status, or 1 in place
// of 0 after noteStreamFailure.
int exitStatus(int status);

// Asks the system to back the whole large pages (2 MiB) inside [block, block + bytes) with
// large pages when they are first touched: a large scratch buffer then costs one page fault
// per 2 MiB instead of one per 4 KiB. A hint only: where the system has no such pages, or
// declines, nothing changes.
void adviseLargePages(void* block, std::size_t bytes) noexcept;

// Pages mapped for one buffer of the process's own, apart from the C allocator's heap, so that
// the buffer can grow without its contents being copied. mapPages maps `bytes` zero-filled
// bytes; remapPages grows a mapping made here from `oldBytes` to `bytes`, moving it by its page
// tables when it cannot grow in place, the contents kept; unmapPages gives a mapping back.
// `bytes` and `oldBytes` are the sizes the mapping was made or last remapped with; each call
// rounds them up to whole 2 MiB pages, so that a mapping can begin on a large page. Null when
// the system refuses, a mapping being then as it was. `largePages`: the whole mapping is asked
// for large pages, as adviseLargePages asks (advice over less would split the mapping, which could
// then no longer be remapped as one); a remapped mapping keeps the advice it had.
void* mapPages(std::size_t bytes, bool largePages) noexcept;
void* remapPages(void* block, std::size_t oldBytes, std::size_t bytes, bool largePages) noexcept;
void unmapPages(void* block, std::size_t bytes) noexcept;

// Writes all count bytes of data to fd, continuing after short writes and interruptions. False
// when a write fails, with errno telling why.
bool writeAll(int fd, const char* data, std::size_t count);

// The file-system calls that writeFileAtomically makes, so that a test can put failing ones in
// their place. Each has the arguments and results of the POSIX call it stands for (open, write,
// fsync, close, rename, unlink): -1, or a short count for writeFile, with errno on failure.
struct FileSystem {
  int (*openFile)(const char* path, int flags, mode_t mode);
  ssize_t (*writeFile)(int fd, const void* data, std::size_t count);
  int (*syncFile)(int fd);
  int (*closeFile)(int fd);
  int (*renameFile)(const char* from, const char* to);
  int (*removeFile)(const char* path);
};

// The operating system's calls.
FileSystem systemFileSystem();
// Makes writeFileAtomically use fileSystem from now on; returns the calls used until now.
FileSystem setFileSystem(FileSystem fileSystem);

// What the statements and the engine print when writeFileAtomically fails for a file they save.
inline constexpr char kFileNotWritten[] = "Failure to save: the file could not be written.\n";

// Replaces the file at path with content so that a power cut leaves either the previous file or
// the whole new one: writes a temporary file in the same folder (continuing short writes),
// flushes it to disk, renames it over path and flushes the folder, so that the new name is on
// disk too. Returns false when any step fails; the temporary file is then gone, and when the
// failure came before the rename the previous file at path is unchanged. Makes no allocation
// once the temporary file exists, so a std::bad_alloc cannot leave it behind either. The new file
// is created with mode (less the umask); a file of the user's own, such as the shell's history,
// asks for 0600.
bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode = 0666);

}  // namespace platform
