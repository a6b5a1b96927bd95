// How the engine meets its surroundings: writing console text, ending the process with a status,
// replacing a file as a whole (its text written in pieces through a bounded buffer), and memory
// pages asked of the system. Internal to the project: these headers are not installed, and
// everything here lives in namespace dbms::platform so that it cannot clash with a caller's names.
//
// Every documented end of the process goes through endProcess, so that a harness that drives the
// program in-process (a fuzz target, a test) can tell a documented end from a crash.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>

namespace dbms::platform {

// Writes text to std::cout's buffer as it stands: the console's hot path, which prints a few
// pieces per token, without the formatting machinery of operator<<.
inline void print(std::string_view text) {
  std::cout.rdbuf()->sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

// Copies text to out and returns the end of the copy. Tokens and values are mostly a few bytes
// long, for which fixed-size moves beat a call to the library's copy (std::memcpy made W1 9%
// slower, storage_bench Display/10000 2.6x as long).
inline char* copyBytes(char* out, std::string_view text) noexcept {
  const char* in = text.data();
  const std::size_t n = text.size();
  if (n >= 8 && n <= 16) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
  } else {
    std::memcpy(out, in, n);
  }
  return out + n;
}

// Whether a and b hold the same bytes. Like copyBytes, fixed-size loads for the few bytes of a
// token or value rather than a call to the library's comparison (W3's INSERTs, 8 comparisons a
// line in the command log: see CommandLog.cpp).
inline bool sameBytes(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  auto same = [p, q](std::size_t at, auto word) {
    decltype(word) x = 0;
    decltype(word) y = 0;
    std::memcpy(&x, p + at, sizeof x);
    std::memcpy(&y, q + at, sizeof y);
    return x == y;
  };
  const std::uint64_t eight = 0;
  const std::uint32_t four = 0;
  if (n >= 8 && n <= 16) return same(0, eight) && same(n - 8, eight);
  if (n > 16 && n <= 32) {
    return same(0, eight) && same(8, eight) && same(n - 16, eight) && same(n - 8, eight);
  }
  if (n >= 4 && n < 8) return same(0, four) && same(n - 4, four);
  if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] != q[i]) return false;
    }
    return true;
  }
  return std::memcmp(p, q, n) == 0;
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

// Extends the stack's mapping 512 KiB below the caller, then gives back the pages it touched to
// do so: the mapping stays, so a line that later needs the stack that deep finds its address
// space even once ulimit -v is reached, and resident memory is as before.
void claimStack() noexcept;

// Writes all count bytes of data to fd, continuing after short writes and interruptions. False
// when a write fails, with errno telling why.
bool writeAll(int fd, const char* data, std::size_t count);

// Text handed on in pieces: what is written gathers in a buffer of fixed size, which goes to the
// drain whenever it fills, so that a text of any length costs this buffer and no more. Once the
// drain has failed, the rest is dropped and flush() reports the failure. Never allocates.
class PieceWriter {
 public:
  // Takes count bytes at data; false when they could not be taken.
  using Drain = bool (*)(void* target, const char* data, std::size_t count);
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

  PieceWriter(Drain drain, void* target) noexcept : drain(drain), target(target) {}
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  ~PieceWriter() = default;

  void write(std::string_view text) noexcept {
    if (text.size() <= static_cast<std::size_t>(buffer + kBufferBytes - next)) {
      if (!text.empty()) std::memcpy(next, text.data(), text.size());
      next += text.size();
    } else {
      writeLong(text);
    }
  }
  void put(char c) noexcept {
    if (next == buffer + kBufferBytes) flush();
    *next++ = c;
  }
  // Writes each text of texts (string views, in order) followed by a line end, the position kept
  // in locals: through write and put, storage_bench Display/1000000 took 1.2x as long.
  template <typename Texts>
  void writeLines(const Texts& texts) noexcept {
    char* to = next;
    char* const end = buffer + kBufferBytes;
    for (std::string_view text : texts) {
      if (text.size() < static_cast<std::size_t>(end - to)) {
        to = copyBytes(to, text);
        *to++ = '\n';
        continue;
      }
      next = to;
      write(text);
      put('\n');
      to = next;
      // Once the drain refuses, the rest would be dropped: no need to read it (an interrupted
      // display of a long column stops here).
      if (failed) return;
    }
    next = to;
  }
  // Hands what the buffer holds to the drain. False once any piece could not be taken.
  bool flush() noexcept;

 private:
  // A text that does not fit in the room left: the buffer goes first, then the text, straight
  // from where it is when it would fill the buffer on its own.
  void writeLong(std::string_view text) noexcept;

  Drain drain;
  void* target;
  bool failed = false;
  char* next = buffer;
  char buffer[kBufferBytes];
};

// The file-system calls that writeFileAtomically and the shell's history make, so that a test can
// put failing ones in their place. Each has the arguments and results of the POSIX call it stands
// for (open, write, fchmod, fsync, close, rename, unlink, fchown): -1, or a short count for
// writeFile, with errno on failure.
struct FileSystem {
  int (*openFile)(const char* path, int flags, mode_t mode);
  ssize_t (*writeFile)(int fd, const void* data, std::size_t count);
  int (*changeMode)(int fd, mode_t mode);
  int (*syncFile)(int fd);
  int (*closeFile)(int fd);
  int (*renameFile)(const char* from, const char* to);
  int (*removeFile)(const char* path);
  int (*changeOwner)(int fd, uid_t owner, gid_t group);
};

// The operating system's calls.
FileSystem systemFileSystem();
// Makes writeFileAtomically and the history use fileSystem from now on; returns the calls used
// until now. Not to be called while another thread writes a file.
FileSystem setFileSystem(FileSystem fileSystem);
// The calls in use.
FileSystem fileSystem();

// The one owner of an open file descriptor: closes it through the closing call it was given when
// it goes, unless close() or release() came first. Movable, not copyable.
class FileHandle {
 public:
  FileHandle() noexcept = default;
  FileHandle(int fd, int (*closeFile)(int)) noexcept : fd(fd), closeFile(closeFile) {}
  FileHandle(FileHandle&& other) noexcept : fd(other.fd), closeFile(other.closeFile) {
    other.fd = -1;
  }
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      (void)close();
      fd = other.fd;
      closeFile = other.closeFile;
      other.fd = -1;
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { (void)close(); }

  int get() const noexcept { return fd; }
  bool isOpen() const noexcept { return fd >= 0; }
  // Closes the descriptor now: the closing call's result (0 when none was open), errno telling
  // why it failed. The descriptor is given up either way.
  int close() noexcept {
    if (fd < 0) return 0;
    const int descriptor = fd;
    fd = -1;
    return closeFile(descriptor);
  }

 private:
  int fd = -1;
  int (*closeFile)(int) = nullptr;
};

// What writeFileAtomically says on standard error, before the file's path and the system's
// reason, when the file has replaced the old one but the folder could not be synced.
inline constexpr char kFolderNotSynced[] =
    "dbms: warning: the folder was not synced after writing ";

// Writes the file's text: all of it through out; false to give up the file.
using FileText = std::function<bool(PieceWriter& out)>;

// Replaces the file at path with the text that `text` writes, so that a power cut leaves either
// the previous file or the whole new one, and a failure leaves the previous file as it was: opens
// the folder, writes a temporary file in it through a PieceWriter (continuing short writes),
// flushes it to disk and renames it over path. Returns false when any of these fails, or `text`
// returns false; the temporary file is then gone and the previous file unchanged. Once renamed the
// file is written: the folder is synced so that the new name is on disk too, and a failure of that
// is a warning on standard error (kFolderNotSynced), not a failure. An exception from `text`
// removes the temporary file and goes on. Safe to call from several threads at once (for
// different paths); it never changes how the process handles signals: a program that wants its
// temporaries gone when a signal ends it removes them from its handler with
// removeTemporariesInProgress.
//
// What it may replace: a regular file that the process could write in place (its permission
// bits and owners, as the effective user sees them), or a symbolic link (replaced by the file,
// its target untouched; another hard link to the old file keeps the old content). Anything else
// at path (a file the user may not write, a folder, a device, a pipe, a socket) is refused: false,
// nothing changed.
//
// The new file has its final permission bits from its creation on: those of the regular file it
// replaces (so that a file of 0600 is never readable by others, not even for a moment), or mode
// less the umask where there is none. It keeps the old file's owner and group where the process
// may give them (as root; a group of the user's own otherwise), else it is the process's.
//
// The temporary file is named after the target (.dbms-<hash of the name>-<process>-<n>.tmp), so
// that a later write of the same target removes one a process that no longer exists left behind
// (one ended by SIGKILL, or by a power cut): only one owned by this user.
bool writeFileAtomically(const std::string& path, const FileText& text, mode_t mode = 0666);
// The same for a text held whole.
bool writeFileAtomically(const std::string& path, std::string_view content, mode_t mode = 0666);

// Removes every temporary file that writeFileAtomically is writing at this moment, in any thread.
// Async-signal-safe, for a signal handler that then ends the process: it neither allocates nor
// locks. A write whose temporary file could not be recorded (more than kTemporariesTracked at once)
// leaves its file behind, for the next write of that target to remove.
void removeTemporariesInProgress() noexcept;
inline constexpr std::size_t kTemporariesTracked = 64;

}  // namespace dbms::platform
