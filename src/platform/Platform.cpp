#include "platform/Platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace dbms::platform {
namespace {

// Process-wide, as the process's end and its standard streams are: atomic, so that engines on
// other threads may read and set them at any time.
std::atomic<void (*)(int)> processEndHandler{nullptr};
std::atomic<bool> streamFailed{false};

constexpr FileSystem kSystemCalls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd, const void* data, std::size_t count) { return ::write(fd, data, count); },
    [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    [](int fd) { return ::fsync(fd); },
    [](int fd) { return ::close(fd); },
    [](const char* from, const char* to) { return ::rename(from, to); },
    [](const char* path) { return ::unlink(path); },
};

FileSystem fileSystemInUse = kSystemCalls;

// The size of the system's large pages, where it has them.
constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

// A short name of the program's own beside the target: deriving it from the target's name could
// exceed the file system's limit for a name that itself fits.
std::string temporaryPathBeside(const std::string& path, unsigned attempt) {
  std::string::size_type slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return folder + ".dbms-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

std::string folderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeFully(ssize_t (*writeFile)(int, const void*, std::size_t), int fd, const char* data,
                std::size_t left) {
  while (left > 0) {
    const ssize_t written = writeFile(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {  // no progress and no reason given: it would not end
      errno = EIO;
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

FileSystem systemFileSystem() { return kSystemCalls; }

FileSystem setFileSystem(FileSystem fileSystem) {
  const FileSystem previous = fileSystemInUse;
  fileSystemInUse = fileSystem;
  return previous;
}

void adviseLargePages(void* block, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  const std::uintptr_t kLargePage = kLargePageBytes;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kLargePage - 1);
  if (end > first) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address of a page inside the block
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
#else
  (void)block;
  (void)bytes;
#endif
}

namespace {

// The length of a mapping of `bytes` bytes, or 0 when it would not fit in a size_t.
std::size_t mappedLength(std::size_t bytes) {
  if (bytes > SIZE_MAX - (kLargePageBytes - 1)) return 0;
  return (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
}

// Asks for large pages over a whole mapping of `length` bytes.
void adviseMapping(void* block, std::size_t length) noexcept {
#ifdef MADV_HUGEPAGE
  ::madvise(block, length, MADV_HUGEPAGE);
#else
  (void)block;
  (void)length;
#endif
}

}  // namespace

void* mapPages(std::size_t bytes, bool largePages) noexcept {
  const std::size_t length = mappedLength(bytes);
  if (length == 0) return nullptr;
  void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  if (largePages) adviseMapping(block, length);
  return block;
}

void* remapPages(void* block, std::size_t oldBytes, std::size_t bytes, bool largePages) noexcept {
  const std::size_t oldLength = mappedLength(oldBytes);
  const std::size_t length = mappedLength(bytes);
  if (length == 0) return nullptr;
  void* grown = block;
  if (length > oldLength) {
#ifdef MREMAP_MAYMOVE
    grown = ::mremap(block, oldLength, length, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return nullptr;
#else
    grown = mapPages(bytes, false);
    if (grown == nullptr) return nullptr;
    std::memcpy(grown, block, oldLength);
    ::munmap(block, oldLength);
#endif
  }
  if (largePages) adviseMapping(grown, length);
  return grown;
}

void unmapPages(void* block, std::size_t bytes) noexcept {
  if (block != nullptr) ::munmap(block, mappedLength(bytes));
}

void claimStack() noexcept {
  volatile char frame[std::size_t{1} << 19];
  // From the top down, so that the stack grows a page at a time.
  for (std::size_t i = sizeof frame; i >= 4096; i -= 4096) frame[i - 1] = 0;
  frame[0] = 0;
  // The frame is dead once this returns: its pages may come back zero-filled.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto low = reinterpret_cast<std::uintptr_t>(&frame[0]);
  const std::uintptr_t from = (low + page - 1) & ~(page - 1);
  const std::uintptr_t to = (low + sizeof frame) & ~(page - 1);
  char* const start = const_cast<char*>(&frame[0]) + (from - low);
  if (to > from) ::madvise(start, to - from, MADV_DONTNEED);
}

bool writeAll(int fd, const char* data, std::size_t count) {
  return writeFully(kSystemCalls.writeFile, fd, data, count);
}

void noteStreamFailure() { streamFailed = true; }

int exitStatus(int status) {
  std::cout.flush();
  return status == 0 && streamFailed ? 1 : status;
}

void endProcess(int status) {
  std::cout.flush();
  if (void (*handler)(int) = processEndHandler.load(); handler != nullptr) handler(status);
  std::exit(exitStatus(status));
}

void setProcessEndHandler(void (*handler)(int)) { processEndHandler = handler; }

bool PieceWriter::flush() noexcept {
  const std::size_t count = static_cast<std::size_t>(next - buffer);
  next = buffer;
  if (!failed && count > 0) failed = !drain(target, buffer, count);
  return !failed;
}

void PieceWriter::writeLong(std::string_view text) noexcept {
  if (next != buffer) {
    const std::size_t room = static_cast<std::size_t>(buffer + kBufferBytes - next);
    std::memcpy(next, text.data(), room);
    next += room;
    text.remove_prefix(room);
    flush();
  }
  if (text.size() >= kBufferBytes) {
    if (!failed) failed = !drain(target, text.data(), text.size());
    return;
  }
  std::memcpy(next, text.data(), text.size());
  next += text.size();
}

namespace {

// The temporary file being written, for the signal handler to remove; null when none is.
std::atomic<const char*> temporaryInProgress{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read in a signal handler");

// The signals that end the process by default while a file is written.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGPIPE};

// Removes the temporary file, then ends the process as the signal would have: the handler was
// installed with SA_RESETHAND, so the signal raised again takes its default action once the
// handler returns. unlink and raise are async-signal-safe.
void removeTemporaryAndEnd(int signal) {
  const int error = errno;
  const char* const temporary = temporaryInProgress.load();
  if (temporary != nullptr) ::unlink(temporary);
  (void)::raise(signal);
  errno = error;
}

// While it lives, each of kEndingSignals whose action is the default one removes the temporary
// file named by track() before it ends the process; the actions are put back as they were when it
// goes. A signal that is ignored or handled is left so. Made before the file is created, so that
// no signal can come between the two.
class TemporaryGuard {
 public:
  TemporaryGuard() noexcept {
    struct sigaction cleanup {};
    cleanup.sa_handler = removeTemporaryAndEnd;
    cleanup.sa_flags = SA_RESETHAND;
    sigemptyset(&cleanup.sa_mask);
    for (int signal : kEndingSignals) sigaddset(&cleanup.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      installed[i] = ::sigaction(kEndingSignals[i], nullptr, &previous[i]) == 0 &&
                     (previous[i].sa_flags & SA_SIGINFO) == 0 &&
                     previous[i].sa_handler == SIG_DFL &&
                     ::sigaction(kEndingSignals[i], &cleanup, nullptr) == 0;
    }
  }
  // The name of the file about to be created (null: none), which stays valid until the next call.
  void track(const char* temporary) noexcept { temporaryInProgress.store(temporary); }
  // Goes once the temporary file is renamed or removed.
  ~TemporaryGuard() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      if (installed[i]) ::sigaction(kEndingSignals[i], &previous[i], nullptr);
    }
    temporaryInProgress.store(nullptr);
  }
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;

 private:
  struct sigaction previous[std::size(kEndingSignals)]{};
  bool installed[std::size(kEndingSignals)] = {};
};

// A PieceWriter's drain into a file through the file system in use.
struct FileTarget {
  ssize_t (*writeFile)(int, const void*, std::size_t);
  int fd;
};

bool drainToFile(void* target, const char* data, std::size_t count) {
  const auto* file = static_cast<const FileTarget*>(target);
  return writeFully(file->writeFile, file->fd, data, count);
}

// The permission bits of the regular file at path, when there is one.
bool modeOfFile(const std::string& path, mode_t& mode) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  mode = status.st_mode & 07777;
  return true;
}

// Says on standard error that the folder of path was not synced, and why, without allocating.
void warnFolderNotSynced(const std::string& path, int error) {
  const char* reason = std::strerror(error);
  writeAll(2, kFolderNotSynced, sizeof kFolderNotSynced - 1);
  writeAll(2, path.data(), path.size());
  writeAll(2, ": ", 2);
  writeAll(2, reason, std::strlen(reason));
  writeAll(2, "\n", 1);
}

}  // namespace

bool writeFileAtomically(const std::string& path, const FileText& text, mode_t mode) {
  static unsigned attempts = 0;
  const FileSystem fs = fileSystemInUse;
  // The folder is opened first: once the new file has its name nothing may fail, and the folder
  // is synced through this descriptor then.
  const int folderFd = fs.openFile(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folderFd < 0) return false;
  mode_t oldMode = 0;
  const bool keepMode = modeOfFile(path, oldMode);
  std::string temporary;
  int fd = -1;
  bool ok = false;
  {
    TemporaryGuard guard;
    try {
      for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        temporary = temporaryPathBeside(path, attempts++);
        guard.track(temporary.c_str());
        fd = fs.openFile(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) break;
        // Not made here (another file may hold the name), and the name's memory may change.
        guard.track(nullptr);
        if (errno != EEXIST) break;
      }
    } catch (...) {
      fs.closeFile(folderFd);
      throw;
    }
    if (fd < 0) {
      fs.closeFile(folderFd);
      return false;
    }
    FileTarget file = {fs.writeFile, fd};
    PieceWriter out(drainToFile, &file);
    try {
      ok = (!keepMode || fs.changeMode(fd, oldMode) == 0) && text(out) && out.flush();
    } catch (...) {
      fs.closeFile(fd);
      fs.removeFile(temporary.c_str());
      fs.closeFile(folderFd);
      throw;
    }
    ok = ok && fs.syncFile(fd) == 0;
    ok = fs.closeFile(fd) == 0 && ok;
    ok = ok && fs.renameFile(temporary.c_str(), path.c_str()) == 0;
    if (!ok) fs.removeFile(temporary.c_str());
  }
  if (!ok) {
    fs.closeFile(folderFd);
    return false;
  }
  // The rename lives in the folder's entries, which reach the disk only when the folder is synced.
  bool synced = fs.syncFile(folderFd) == 0;
  int error = errno;
  if (fs.closeFile(folderFd) != 0 && synced) {
    synced = false;
    error = errno;
  }
  if (!synced) warnFolderNotSynced(path, error);
  return true;
}

bool writeFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
  return writeFileAtomically(
      path,
      [content](PieceWriter& out) {
        out.write(content);
        return true;
      },
      mode);
}

}  // namespace dbms::platform
