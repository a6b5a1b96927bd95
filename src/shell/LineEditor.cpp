#include "shell/LineEditor.h"

#include <unistd.h>

#include <iostream>

#include "platform/Platform.h"

#if defined(DBMS_LINE_EDITOR_READLINE) || defined(DBMS_LINE_EDITOR_EDITLINE)
#define DBMS_HAVE_LINE_EDITOR 1

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <vector>

#include "shell/Completion.h"

#if defined(DBMS_LINE_EDITOR_READLINE)
#include <readline/history.h>
#include <readline/readline.h>
#else
#include <editline/readline.h>
#endif
#endif

namespace shell {

#if defined(DBMS_HAVE_LINE_EDITOR)
namespace {

const char kHistoryFileName[] = "/.dbms_history";
const char kHistoryWarning[] = "dbms: the history file ";
const char kCannotRead[] = " cannot be read: ";
const char kCannotWrite[] = " cannot be written: ";
constexpr std::size_t kHistoryLines = 1000;

// A word to complete ends at whitespace only, as a token does.
char kWordBreaks[] = " \t\n\v\f\r";

// The history file named by the environment: DBMS_HISTORY when it is set (empty: none), else
// .dbms_history in the home folder (none without a home folder).
std::string historyPath() {
  if (const char* named = std::getenv("DBMS_HISTORY")) return named;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string();
  return std::string(home) + kHistoryFileName;
}

// The history file: one line of input per line, the oldest first.
class HistoryFile {
 public:
  explicit HistoryFile(std::string path) : path(std::move(path)) {}

  // The last kHistoryLines lines of the file; none when it does not exist yet. A longer file is
  // cut down to them.
  std::vector<std::string> load() {
    std::vector<std::string> lines;
    if (path.empty()) return lines;
    std::string content;
    if (!readAll(content)) {
      if (errno != ENOENT) warn(kCannotRead);
      return lines;
    }
    lines = lastLines(content);
    count = lines.size();
    if (lineCount(content) > kHistoryLines) rewrite(lines);
    return lines;
  }

  // Appends the line; when the file then holds more than kHistoryLines lines, replaces it with
  // its last kHistoryLines lines (read again, so that lines other sessions added are kept).
  void append(const std::string& line) {
    if (path.empty()) return;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const std::string entry = line + '\n';
    bool ok = fd >= 0 && platform::writeAll(fd, entry.data(), entry.size());
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) {
      warn(kCannotWrite);
      return;
    }
    if (++count <= kHistoryLines) return;
    std::string content;
    if (!readAll(content)) {
      warn(kCannotRead);
      return;
    }
    const std::vector<std::string> kept = lastLines(content);
    count = kept.size();
    if (lineCount(content) > kHistoryLines) rewrite(kept);
  }

 private:
  bool readAll(std::string& content) {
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

  static std::size_t lineCount(const std::string& content) {
    std::size_t lines = static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
    if (!content.empty() && content.back() != '\n') ++lines;
    return lines;
  }

  static std::vector<std::string> lastLines(const std::string& content) {
    std::deque<std::string> lines;
    std::size_t begin = 0;
    while (begin < content.size()) {
      std::size_t end = content.find('\n', begin);
      if (end == std::string::npos) end = content.size();
      lines.emplace_back(content, begin, end - begin);
      if (lines.size() > kHistoryLines) lines.pop_front();
      begin = end + 1;
    }
    return std::vector<std::string>(lines.begin(), lines.end());
  }

  // Replaces the file with lines: a temporary file beside it (mode 0600), renamed over it.
  void rewrite(const std::vector<std::string>& lines) {
    std::string content;
    for (const std::string& line : lines) content.append(line).push_back('\n');
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    bool ok = fd >= 0 && platform::writeAll(fd, content.data(), content.size());
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
      const int error = errno;
      if (fd >= 0) unlink(temporary.c_str());
      errno = error;
      warn(kCannotWrite);
    }
  }

  // One line on standard error for the first failure; later ones stay silent.
  void warn(const char* what) {
    if (warned) return;
    warned = true;
    const std::string message = kHistoryWarning + path + what + std::strerror(errno) + '\n';
    platform::writeAll(2, message.data(), message.size());
  }

  std::string path;
  std::size_t count = 0;  // lines in the file, as far as this session knows
  bool warned = false;
};

volatile std::sig_atomic_t interruptRequested = 0;

void onInterrupt(int) { interruptRequested = 1; }

// One byte of standard input for the editor, or -1 at the end of input. SIGINT is unblocked only
// while waiting in pselect, so a Ctrl-C is seen whether it comes before the wait or during it.
// After a Ctrl-C it returns a line end, which makes the editor hand over the line it holds; the
// caller sees interruptRequested and discards that line.
int readByte() {
  sigset_t interrupt, waiting;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &waiting);
  sigdelset(&waiting, SIGINT);
  int result = -2;
  while (result == -2) {
    if (interruptRequested) {
      result = '\n';
      break;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(0, &readable);
    if (pselect(1, &readable, nullptr, nullptr, nullptr, &waiting) < 0) {
      if (errno != EINTR) result = -1;
#if defined(DBMS_LINE_EDITOR_READLINE)
      // GNU readline's handlers only note a signal; this acts on it now (a Ctrl-C reaches
      // onInterrupt, Ctrl-Z restores the terminal before stopping, a resize redraws the line).
      if (errno == EINTR) rl_check_signals();
#endif
      continue;
    }
    unsigned char byte = 0;
    const ssize_t got = read(0, &byte, 1);
    if (got == 1) result = byte;
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) result = -1;
  }
  sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
  return result;
}

#if defined(DBMS_LINE_EDITOR_READLINE)
// GNU readline takes bytes and puts the characters of the locale together itself.
int editorGetc(FILE*) { return readByte(); }
#else
// editline takes what this returns as one wide character, so the bytes of a character that the
// locale writes in several bytes are put together here.
int editorGetc(FILE*) {
  std::mbstate_t state{};
  for (;;) {
    const int byte = readByte();
    if (byte < 0) return byte;
    const char c = static_cast<char>(byte);
    wchar_t wide;
    const std::size_t used = std::mbrtowc(&wide, &c, 1, &state);
    if (used == static_cast<std::size_t>(-2)) continue;
    if (used == static_cast<std::size_t>(-1)) return byte;
    return static_cast<int>(wide);
  }
}
#endif

const DBEngine* completionEngine = nullptr;
std::vector<std::string> candidates;
std::size_t nextCandidate = 0;

// The editor's generator: each call returns the next candidate, in memory the editor frees, and
// null after the last one.
char* nextMatch(const char*, int state) {
  if (state == 0) nextCandidate = 0;
  if (nextCandidate == candidates.size()) return nullptr;
  return strdup(candidates[nextCandidate++].c_str());
}

// The word ends at the cursor; the grammar reads the line up to there.
char** complete(const char* text, int, int end) {
  rl_attempted_completion_over = 1;  // no file names when nothing matches
  candidates = completionsAt(std::string_view(rl_line_buffer, static_cast<std::size_t>(end)),
                             *completionEngine);
  return rl_completion_matches(text, nextMatch);
}

}  // namespace

// Lines typed at the terminal, read through the editor.
class LineEditor {
 public:
  LineEditor(const char* prompt, const DBEngine& engine) : prompt(prompt), history(historyPath()) {
    // The person's locale, so that editline can decode the multibyte characters typed.
    (void)std::setlocale(LC_CTYPE, "");
    completionEngine = &engine;
    rl_readline_name = "dbms";
    // The editor's own signal handlers restore the terminal around Ctrl-Z and Ctrl-C and then
    // pass the signal on; Ctrl-C reaches onInterrupt, installed below before the first read.
    rl_catch_signals = 1;
    rl_getc_function = editorGetc;
    rl_initialize();
    rl_attempted_completion_function = complete;
    rl_basic_word_break_characters = kWordBreaks;
    rl_completer_word_break_characters = kWordBreaks;
    const std::vector<std::string> earlier = history.load();
    for (const std::string& line : earlier) add_history(line.c_str());
    if (!earlier.empty()) last = earlier.back();

    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a Ctrl-C while a statement runs must not fail its file writes.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInterrupt);
  }

  ~LineEditor() { sigaction(SIGINT, &previousInterrupt, nullptr); }

  bool next(std::string& line) {
    bool drawn = false;  // the editor has shown the line at its prompt
    while (pending.empty()) {
      std::cout.flush();
      interruptRequested = 0;
      char* typed = readline(prompt);
      if (typed == nullptr) {
#if defined(DBMS_LINE_EDITOR_EDITLINE)
        // editline leaves the cursor after the "^D" it shows; readline moves to a new line itself.
        platform::print("\n");
#endif
        return false;
      }
      if (!interruptRequested) take(typed);
      interruptRequested = 0;
      std::free(typed);
      drawn = true;
    }
    // The later lines of a paste are shown at a prompt of their own, as if typed one by one.
    if (!drawn) {
      platform::print(prompt);
      platform::print(pending.front());
      platform::print("\n");
    }
    line = std::move(pending.front());
    pending.pop_front();
    return true;
  }

 private:
  // Queues the lines of what the editor returned (a multi-line paste comes as one text) and adds
  // each to the history.
  void take(const std::string& typed) {
    std::size_t begin = 0;
    do {
      std::size_t end = typed.find('\n', begin);
      if (end == std::string::npos) end = typed.size();
      pending.emplace_back(typed, begin, end - begin);
      remember(pending.back());
      begin = end + 1;
    } while (begin < typed.size());
  }

  void remember(const std::string& line) {
    if (line.empty() || line == last) return;
    add_history(line.c_str());
    history.append(line);
    last = line;
  }

  const char* prompt;
  HistoryFile history;
  std::string last;  // the latest line in the history
  std::deque<std::string> pending;
  struct sigaction previousInterrupt {};
};

#else

class LineEditor {
 public:
  bool next(std::string&) { return false; }
};

#endif

LineSource::LineSource(const char* prompt, const DBEngine& engine) : prompt(prompt), plain(0) {
#if defined(DBMS_HAVE_LINE_EDITOR)
  if (atTerminal()) editor = std::make_unique<LineEditor>(prompt, engine);
#else
  (void)engine;
#endif
}

LineSource::~LineSource() = default;

bool LineSource::next(std::string& line) {
  if (editor) return editor->next(line);
  platform::print(prompt);
  return plain.next(line);
}

}  // namespace shell
