// The shell's history file: one line of input per line, the oldest first, the last 1,000 lines
// kept. Each line is added as soon as it is read, by replacing the file as a whole through
// platform::writeFileAtomically (mode 0600), so that a failed write leaves the file as it was and
// no temporary file beside it. A file that cannot be read or written costs one warning line on
// standard error, once, and nothing else: the session goes on without it.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace dbms::shell {

// The history file named by the environment: DBMS_HISTORY when it is set (empty: none), else
// .dbms_history in the home folder (none without a home folder). Empty for none.
std::string historyPath();

class HistoryFile {
 public:
  // An empty path keeps no history: load returns nothing and append does nothing.
  explicit HistoryFile(std::string path) : path(std::move(path)) {}

  // The last 1,000 lines of the file; none when it does not exist yet. A longer file is cut down
  // to them.
  std::vector<std::string> load();

  // Adds the line to the end of the file, which is read again first, so that the lines other
  // sessions added are kept; the file then holds its last 1,000 lines.
  void append(const std::string& line);

 private:
  bool write(const std::deque<std::string>& lines);
  void warn(const char* what);

  std::string path;
  bool warned = false;
};

}  // namespace dbms::shell
