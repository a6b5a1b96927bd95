#include "platform/Platform.h"

#include <dirent.h>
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
#include <optional>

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
    [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
};

FileSystem fileSystemInUse = kSystemCalls;

// The size of the system's large pages, where it has them.
constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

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

FileSystem fileSystem() { return fileSystemInUse; }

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

// The temporary files being written, for a signal handler to remove: a slot holds the
// descriptor of the temporary's folder and its name in that folder. folder is kFree when the slot
// is free, kFilling while its name is written; a handler reads a name only once folder holds a
// descriptor. Fixed in size and lock-free, so that a handler may walk it at any moment.
constexpr int kFree = -1;
constexpr int kFilling = -2;
constexpr std::size_t kNameBytes = 64;
struct TemporarySlot {
  std::atomic<int> folder{kFree};
  char name[kNameBytes] = {};
};
TemporarySlot temporarySlots[kTemporariesTracked];
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// Records a temporary file about to be created (name: NUL-ended, shorter than kNameBytes) in a
// free slot, for as long as it lives; no slot free: not recorded.
class TrackedTemporary {
 public:
  TrackedTemporary(int folder, const std::string& name) noexcept {
    if (name.size() >= kNameBytes) return;
    for (TemporarySlot& candidate : temporarySlots) {
      int expected = kFree;
      if (candidate.folder.compare_exchange_strong(expected, kFilling)) {
        std::memcpy(candidate.name, name.c_str(), name.size() + 1);
        candidate.folder.store(folder);
        slot = &candidate;
        return;
      }
    }
  }
  ~TrackedTemporary() {
    if (slot != nullptr) slot->folder.store(kFree);
  }
  TrackedTemporary(const TrackedTemporary&) = delete;
  TrackedTemporary& operator=(const TrackedTemporary&) = delete;

 private:
  TemporarySlot* slot = nullptr;
};

// Numbers the temporaries of this process, whichever thread or engine writes them.
std::atomic<unsigned> temporariesMade{0};

const char kTemporaryPrefix[] = ".dbms-";
const char kTemporarySuffix[] = ".tmp";

// Eight hex digits of the name of the target in its folder (FNV-1a): the same in every process,
// so that a later write of the target finds the temporaries that earlier processes left.
std::string targetTag(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string_view whole = path;
  const std::string_view name = slash == std::string::npos ? whole : whole.substr(slash + 1);
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  static const char kDigits[] = "0123456789abcdef";
  std::string tag(8, '0');
  for (int i = 7; i >= 0; --i, h >>= 4) tag[static_cast<std::size_t>(i)] = kDigits[h & 15];
  return tag;
}

// A short name of the program's own beside the target: the whole target's name could exceed the
// file system's limit for a name that itself fits.
std::string temporaryName(const std::string& tag, unsigned number) {
  return kTemporaryPrefix + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(number) +
         kTemporarySuffix;
}

// The process that made a temporary of the target's tag, from its name: 0 when the name is not
// one of them.
pid_t makerOf(std::string_view name, const std::string& tag) {
  const std::string start = kTemporaryPrefix + tag + "-";
  const std::size_t suffix = sizeof kTemporarySuffix - 1;
  if (name.size() <= start.size() + suffix || name.substr(0, start.size()) != start ||
      name.substr(name.size() - suffix) != kTemporarySuffix) {
    return 0;
  }
  name = name.substr(start.size(), name.size() - start.size() - suffix);
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return 0;
  long long pid = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i == dash) continue;
    if (c < '0' || c > '9') return 0;
    if (i < dash) {
      pid = pid * 10 + (c - '0');
      if (pid > INT32_MAX) return 0;
    }
  }
  return static_cast<pid_t>(pid);
}

// Removes the temporaries of the target's tag in the folder that processes which no longer exist
// left there, when they are regular files of this user. A process that still exists keeps its
// own, even when its number has been given to another since.
void removeStaleTemporaries(int folderFd, const std::string& tag) {
  const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* folder = ::fdopendir(listing);
  if (folder == nullptr) {
    ::close(listing);
    return;
  }
  const pid_t self = getpid();
  while (const dirent* entry = ::readdir(folder)) {
    const pid_t maker = makerOf(entry->d_name, tag);
    if (maker <= 0 || maker == self) continue;
    if (::kill(maker, 0) == 0 || errno != ESRCH) continue;
    struct stat status {};
    if (::fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) continue;
    (void)::unlinkat(folderFd, entry->d_name, 0);
  }
  ::closedir(folder);
}

// A PieceWriter's drain into a file through the file system in use.
struct FileTarget {
  ssize_t (*writeFile)(int, const void*, std::size_t);
  int fd;
};

bool drainToFile(void* target, const char* data, std::size_t count) {
  const auto* file = static_cast<const FileTarget*>(target);
  return writeFully(file->writeFile, file->fd, data, count);
}

// What is at the path a file is about to replace.
struct Replaced {
  bool exists = false;   // a regular file
  bool refused = false;  // something this write must not replace
  mode_t mode = 0;       // the regular file's permission bits
  uid_t owner = 0;
  gid_t group = 0;
};

// A regular file is replaced only when the effective user could write it where it is (the
// answer of access(W_OK) for the effective ids: its permission bits and owner, and a read-only
// file system); a symbolic link or nothing may be; anything else is refused. errno tells why.
Replaced whatIsAt(const std::string& path) {
  Replaced at;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    at.refused = errno != ENOENT;
    return at;
  }
  if (S_ISLNK(status.st_mode)) return at;
  if (!S_ISREG(status.st_mode)) {
    at.refused = true;
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return at;
  }
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    at.refused = true;
    return at;
  }
  at.exists = true;
  at.mode = status.st_mode & 07777;
  at.owner = status.st_uid;
  at.group = status.st_gid;
  return at;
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

// Gives the new file the old one's owner and group, where they differ from the process's and it
// may (the owner, as root; the group, to a member of it): failing that, the file stays the
// process's, as a file this user writes anew would be. Then the old file's permission bits, which
// the umask may have narrowed at creation (a change of owner clears the set-user-ID bit too).
bool takeOldOwnersAndMode(const FileSystem& fs, int fd, const Replaced& old) {
  const bool otherOwner = old.owner != geteuid();
  const bool otherGroup = old.group != getegid();
  if (otherOwner || otherGroup) {
    if (fs.changeOwner(fd, old.owner, old.group) != 0 && otherOwner && otherGroup) {
      (void)fs.changeOwner(fd, static_cast<uid_t>(-1), old.group);
    }
  }
  return fs.changeMode(fd, old.mode) == 0;
}

}  // namespace

void removeTemporariesInProgress() noexcept {
  const int error = errno;
  for (TemporarySlot& slot : temporarySlots) {
    const int folder = slot.folder.load();
    if (folder >= 0) (void)::unlinkat(folder, slot.name, 0);
  }
  errno = error;
}

bool writeFileAtomically(const std::string& path, const FileText& text, mode_t mode) {
  const FileSystem fs = fileSystemInUse;
  // The folder is opened first: once the new file has its name nothing may fail, and the folder
  // is synced through this descriptor then.
  const std::string folderPath = folderOf(path);
  FileHandle folder(fs.openFile(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0),
                    fs.closeFile);
  if (!folder.isOpen()) return false;
  const Replaced old = whatIsAt(path);
  if (old.refused) return false;
  const std::string tag = targetTag(path);
  removeStaleTemporaries(folder.get(), tag);
  const std::string::size_type slash = path.rfind('/');
  const std::string folderPrefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  // The old file's bits from the first byte: the umask can only narrow them until changeMode.
  const mode_t createMode = old.exists ? (old.mode & 0777) : mode;
  std::string name;
  std::string temporary;
  bool ok = false;
  {
    FileHandle file;
    std::optional<TrackedTemporary> tracked;
    for (int tries = 0; tries < 100 && !file.isOpen(); ++tries) {
      name = temporaryName(tag, temporariesMade.fetch_add(1));
      temporary = folderPrefix + name;
      tracked.reset();
      tracked.emplace(folder.get(), name);
      file = FileHandle(
          fs.openFile(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode),
          fs.closeFile);
      if (file.isOpen()) break;
      // Not made here: another file holds the name, which a signal must not remove.
      tracked.reset();
      if (errno != EEXIST) break;
    }
    if (!file.isOpen()) return false;
    FileTarget target = {fs.writeFile, file.get()};
    PieceWriter out(drainToFile, &target);
    try {
      ok = (!old.exists || takeOldOwnersAndMode(fs, file.get(), old)) && text(out) && out.flush();
    } catch (...) {
      file.close();
      fs.removeFile(temporary.c_str());
      throw;
    }
    ok = ok && fs.syncFile(file.get()) == 0;
    ok = file.close() == 0 && ok;
    ok = ok && fs.renameFile(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
      const int error = errno;
      fs.removeFile(temporary.c_str());
      errno = error;
    }
  }
  if (!ok) return false;
  // The rename lives in the folder's entries, which reach the disk only when the folder is synced.
  bool synced = fs.syncFile(folder.get()) == 0;
  int error = errno;
  if (folder.close() != 0 && synced) {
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
