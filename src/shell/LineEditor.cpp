#include "shell/LineEditor.h"

#include <unistd.h>

#include <iostream>

#include "platform/Platform.h"

#if defined(DBMS_LINE_EDITOR_READLINE) || defined(DBMS_LINE_EDITOR_EDITLINE)
#define DBMS_HAVE_LINE_EDITOR 1

#include <sys/select.h>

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
#include "shell/Hints.h"
#include "shell/History.h"

#if defined(DBMS_LINE_EDITOR_READLINE)
#include <readline/history.h>
#include <readline/readline.h>
#else
#include <editline/readline.h>
#endif
#endif

namespace dbms::shell {

#if defined(DBMS_HAVE_LINE_EDITOR)
namespace {

// A word to complete ends at whitespace only, as a token does.
char kWordBreaks[] = " \t\n\v\f\r";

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
  // A blank after the one candidate, unless it is a type that ends with "(": VARCHAR( takes its
  // width next. A lone "(" stands apart like every other token.
  const bool opens =
      candidates.size() == 1 && candidates.front().size() > 1 && candidates.front().back() == '(';
  rl_completion_append_character = opens ? 0 : static_cast<unsigned char>(' ');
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
    // The editor draws where the person types: with standard output a pipe or a file
    // (dbms | tee session.log) it draws the prompt, the line typed and its own codes (bracketed
    // paste, cursor moves) on standard error when that is the terminal, so that standard output
    // holds what a script's would.
    if (isatty(1) != 1 && isatty(2) == 1) rl_outstream = stderr;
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
      // The editor draws the prompt, on the terminal, after the last line's output.
      drainStandardOutput();
      interruptRequested = 0;
      char* typed = readline(prompt);
      if (typed == nullptr) {
#if defined(DBMS_LINE_EDITOR_EDITLINE)
        // editline leaves the cursor after the "^D" it shows; readline moves to a new line itself.
        std::fputc('\n', rl_outstream);
        std::fflush(rl_outstream);
#endif
        return false;
      }
      if (!interruptRequested) {
        take(typed);
      } else if (*typed == '\0') {
        hintOnInterrupt();
      }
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

}  // namespace dbms::shell
