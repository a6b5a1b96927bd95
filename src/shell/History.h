// The shell's history file: one line of input per line, the oldest first. Each line is appended
// to the file as soon as it is read, in place, by one write to the file opened for appending,
// under an advisory lock, so that sessions sharing the file keep every line of each; no line is
// synced to disk on its own. A symbolic link is followed to the file it names; a path that is not
// a regular file or a link to one (a device such as /dev/null, a pipe, a socket, a folder) is
// never read, written or replaced: the session says so once on standard error and keeps no
// history. A file that cannot be read or written costs one warning line on standard error, once,
// and nothing else: the session goes on without it.
//
// Bounds: at start-up the last kHistoryLines lines are read, and no more than the file's last
// kHistoryBytes bytes, whatever the file's size. A file holding more than that is trimmed to what
// was read then (written anew beside it and renamed over it, the link kept).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dbms::shell {

inline constexpr std::size_t kHistoryLines = 1000;
inline constexpr std::size_t kHistoryBytes = std::size_t{1} << 20;

// The history file named by the environment: DBMS_HISTORY when it is set (empty: none), else
// .dbms_history in the home folder (none without a home folder). Empty for none.
std::string historyPath();

class HistoryFile {
 public:
  // An empty path keeps no history: load returns nothing and append does nothing.
  explicit HistoryFile(std::string path) : path(std::move(path)) {}

  // The file's last lines, within the bounds above; none when it does not exist yet. A file
  // beyond the bounds is cut down to them.
  std::vector<std::string> load();

  // Adds the line (which holds no line end) to the end of the file, creating it (mode 0600) when
  // there is none.
  void append(const std::string& line);

 private:
  bool regularOrMissing();
  void trim(const std::string& kept);
  void warn(const char* what);

  std::string path;
  bool warned = false;
  bool off = false;  // not a file history can be kept in
};

}  // namespace dbms::shell
