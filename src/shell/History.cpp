#include "shell/History.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "platform/Platform.h"

namespace dbms::shell {
namespace {

const char kHistoryFileName[] = "/.dbms_history";
const char kHistoryWarning[] = "dbms: the history file ";
const char kCannotRead[] = " cannot be read: ";
const char kCannotWrite[] = " cannot be written: ";

// The opens of the file one line may take while other sessions replace it.
constexpr int kAppendTries = 1000;
const char kNotKept[] = "dbms: history is not kept in ";
const char kNotAFile[] = ": it is not a regular file\n";

// Takes the file's advisory lock for writing, waiting for another session's; false where the file
// system has no such locks (a line is then one write to a file opened for appending, still whole).
bool lockFile(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Bytes [from, to) of the file; false with errno telling why when they cannot be read.
bool readRange(int fd, off_t from, off_t to, std::string& content) {
  content.resize(static_cast<std::size_t>(to - from));
  std::size_t got = 0;
  while (got < content.size()) {
    const ssize_t n =
        pread(fd, &content[got], content.size() - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // the file was cut short meanwhile
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string historyPath() {
  if (const char* named = std::getenv("DBMS_HISTORY")) return named;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string();
  return std::string(home) + kHistoryFileName;
}

// Whether the path (its link followed) is a regular file or nothing yet; otherwise history is
// off, said once. Looked at before the file is opened: opening a device or a pipe can itself
// block or act.
bool HistoryFile::regularOrMissing() {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return true;
  off = true;
  const std::string message = kNotKept + path + kNotAFile;
  platform::writeAll(2, message.data(), message.size());
  warned = true;
  return false;
}

std::vector<std::string> HistoryFile::load() {
  if (path.empty() || off || !regularOrMissing()) return {};
  const platform::FileSystem fs = platform::fileSystem();
  // Non-blocking: a pipe put at the path after the look above must not hold the session.
  platform::FileHandle file(fs.openFile(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0),
                            fs.closeFile);
  if (!file.isOpen()) {
    if (errno != ENOENT) warn(kCannotRead);
    return {};
  }
  struct stat status {};
  if (fstat(file.get(), &status) != 0) {
    warn(kCannotRead);
    return {};
  }
  if (!S_ISREG(status.st_mode)) {
    (void)regularOrMissing();
    return {};
  }
  // Locked while it is read and perhaps trimmed, so that no other session's line falls between.
  (void)lockFile(file.get());
  if (fstat(file.get(), &status) != 0) status.st_size = 0;
  const off_t size = status.st_size;
  const off_t from =
      size > static_cast<off_t>(kHistoryBytes) ? size - static_cast<off_t>(kHistoryBytes) : 0;
  std::string content;
  if (!readRange(file.get(), from, size, content)) {
    warn(kCannotRead);
    return {};
  }
  std::size_t begin = 0;
  // Read from inside the file: what comes before the first line end is part of a line.
  if (from > 0)
    begin = content.find('\n') == std::string::npos ? content.size() : content.find('\n') + 1;
  std::deque<std::string> lines;
  bool dropped = from > 0;
  while (begin < content.size()) {
    std::size_t end = content.find('\n', begin);
    if (end == std::string::npos) end = content.size();
    lines.emplace_back(content, begin, end - begin);
    if (lines.size() > kHistoryLines) {
      lines.pop_front();
      dropped = true;
    }
    begin = end + 1;
  }
  if (dropped) {
    std::string kept;
    for (const std::string& line : lines) kept.append(line).push_back('\n');
    trim(kept);
  }
  return std::vector<std::string>(lines.begin(), lines.end());
}

// Replaces the file, the lock held, with the lines kept; through a link, the file it names.
void HistoryFile::trim(const std::string& kept) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    warn(kCannotWrite);
    return;
  }
  if (!platform::writeFileAtomically(resolved, kept, 0600)) warn(kCannotWrite);
}

void HistoryFile::append(const std::string& line) {
  if (path.empty() || off || !regularOrMissing()) return;
  const platform::FileSystem fs = platform::fileSystem();
  std::string text = line;
  text.push_back('\n');
  // A session that trims the file renames a new one over it, which this one's lock waited for:
  // the line then goes to the new file. Sessions starting one after another may each trim it
  // while this one waits (each start reads and trims under the lock): it tries again for each,
  // and says so should that go on past all reason, rather than lose the line unsaid.
  for (int tries = 0; tries < kAppendTries; ++tries) {
    platform::FileHandle file(
        fs.openFile(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600),
        fs.closeFile);
    if (!file.isOpen()) {
      warn(kCannotWrite);
      return;
    }
    struct stat opened {};
    if (fstat(file.get(), &opened) != 0) {
      warn(kCannotWrite);
      return;
    }
    if (!S_ISREG(opened.st_mode)) {
      (void)regularOrMissing();
      return;
    }
    const bool locked = lockFile(file.get());
    struct stat named {};
    if (locked && (stat(path.c_str(), &named) != 0 || !sameFile(opened, named))) continue;
    std::size_t left = text.size();
    const char* data = text.data();
    while (left > 0) {
      const ssize_t written = fs.writeFile(file.get(), data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        if (written == 0) errno = EIO;
        warn(kCannotWrite);
        return;
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    if (file.close() != 0) warn(kCannotWrite);
    return;
  }
  errno = EBUSY;
  warn(kCannotWrite);
}

// One line on standard error for the first failure; later ones stay silent.
void HistoryFile::warn(const char* what) {
  if (warned) return;
  warned = true;
  const std::string message = kHistoryWarning + path + what + std::strerror(errno) + '\n';
  platform::writeAll(2, message.data(), message.size());
}

}  // namespace dbms::shell
