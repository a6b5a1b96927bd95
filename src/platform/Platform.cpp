#include "platform/Platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace dbms::platform {
namespace {

void (*processEndHandler)(int) = nullptr;
bool streamFailed = false;

constexpr FileSystem kSystemCalls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd, const void* data, std::size_t count) { return ::write(fd, data, count); },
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
  if (processEndHandler != nullptr) processEndHandler(status);
  std::exit(exitStatus(status));
}

void setProcessEndHandler(void (*handler)(int)) { processEndHandler = handler; }

bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode) {
  static unsigned attempts = 0;
  const FileSystem fs = fileSystemInUse;
  const std::string folder = folderOf(path);
  std::string temporary;
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    temporary = temporaryPathBeside(path, attempts++);
    fd = fs.openFile(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  // From here on nothing allocates: every name is made.
  bool ok = writeFully(fs.writeFile, fd, content.data(), content.size());
  ok = ok && fs.syncFile(fd) == 0;
  ok = fs.closeFile(fd) == 0 && ok;
  ok = ok && fs.renameFile(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    fs.removeFile(temporary.c_str());
    return false;
  }
  // The rename lives in the folder's entries, which reach the disk only when the folder is synced.
  const int folderFd = fs.openFile(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folderFd < 0) return false;
  ok = fs.syncFile(folderFd) == 0;
  ok = fs.closeFile(folderFd) == 0 && ok;
  return ok;
}

}  // namespace dbms::platform
