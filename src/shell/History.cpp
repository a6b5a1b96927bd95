#include "shell/History.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
constexpr std::size_t kHistoryLines = 1000;

// The whole file; false with errno telling why when it cannot be read.
bool readAll(const std::string& path, std::string& content) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[1 << 16];
  ssize_t got = 0;
  while ((got = read(fd, chunk, sizeof chunk)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return false;
    }
    content.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return true;
}

std::size_t lineCount(const std::string& content) {
  std::size_t lines = 0;
  for (char c : content) lines += c == '\n' ? 1 : 0;
  if (!content.empty() && content.back() != '\n') ++lines;
  return lines;
}

// The last kHistoryLines lines of content.
std::deque<std::string> lastLines(const std::string& content) {
  std::deque<std::string> lines;
  std::size_t begin = 0;
  while (begin < content.size()) {
    std::size_t end = content.find('\n', begin);
    if (end == std::string::npos) end = content.size();
    lines.emplace_back(content, begin, end - begin);
    if (lines.size() > kHistoryLines) lines.pop_front();
    begin = end + 1;
  }
  return lines;
}

}  // namespace

std::string historyPath() {
  if (const char* named = std::getenv("DBMS_HISTORY")) return named;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string();
  return std::string(home) + kHistoryFileName;
}

std::vector<std::string> HistoryFile::load() {
  if (path.empty()) return {};
  std::string content;
  if (!readAll(path, content)) {
    if (errno != ENOENT) warn(kCannotRead);
    return {};
  }
  const std::deque<std::string> kept = lastLines(content);
  if (lineCount(content) > kHistoryLines && !write(kept)) warn(kCannotWrite);
  return std::vector<std::string>(kept.begin(), kept.end());
}

void HistoryFile::append(const std::string& line) {
  if (path.empty()) return;
  std::string content;
  if (!readAll(path, content) && errno != ENOENT) {
    warn(kCannotRead);
    return;
  }
  std::deque<std::string> kept = lastLines(content);
  kept.push_back(line);
  if (kept.size() > kHistoryLines) kept.pop_front();
  if (!write(kept)) warn(kCannotWrite);
}

// Replaces the file with lines, each followed by a line end.
bool HistoryFile::write(const std::deque<std::string>& lines) {
  std::string content;
  for (const std::string& line : lines) content.append(line).push_back('\n');
  return platform::writeFileAtomically(path, content, 0600);
}

// One line on standard error for the first failure; later ones stay silent.
void HistoryFile::warn(const char* what) {
  if (warned) return;
  warned = true;
  const std::string message = kHistoryWarning + path + what + std::strerror(errno) + '\n';
  platform::writeAll(2, message.data(), message.size());
}

}  // namespace dbms::shell
