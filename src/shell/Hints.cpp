#include "shell/Hints.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <new>

#include "dbms/DBEngine.h"
#include "engine/EngineAccess.h"
#include "engine/LineBuffers.h"
#include "platform/Platform.h"
#include "shell/Completion.h"
#include "statements/StatementKeywords.h"
#include "statements/Tokenizer.h"

using dbms::detail::statementKeywords;

namespace dbms::shell {
namespace {

// Every text the shell adds on standard error for people, in one place; each "%" stands for a
// value, in order.
const char kHintPrefix[] = "dbms: ";
const char kLinePrefix[] = "dbms: line %: ";
const char kStart[] = "dbms: statements end with a \";\" standing apart, as in SHOW Food ; ";
const char kStartCompletes[] = "Tab completes; ";
const char kStartLeave[] = "EXIT ; or Ctrl-D leaves.\n";
const char kArguments[] =
    "dbms: the arguments are ignored (%); the shell reads its statements from what is typed, "
    "or from a script given as its input: dbms < script.txt\n";
const char kInterrupt[] = "dbms: Ctrl-C discards the line typed; EXIT ; or Ctrl-D leaves.\n";
const char kNoStatement[] = "\"%\" is no statement";
const char kMeant[] = " (did you mean %?)";
const char kKeywordsHead[] = "; statements begin with ";
const char kLeaveAtTerminal[] = ": EXIT ; or Ctrl-D leaves.";
const char kLeaveInScript[] = ": EXIT ; ends the input there.";
const char kStuckSemicolon[] =
    "the \";\" must stand apart: \"% ;\", not \"%\"; the line was not run";
const char kNoSemicolon[] = "the line does not end with a \";\" standing apart and was not run";
const char kStandApart[] = "the \"%\" must stand apart: \"%\", not \"%\"";
const char kSplitValue[] = "a value cannot hold a blank: % is read as % tokens";
const char kRefused[] = "after \"%\" comes %, not \"%\": %";
const char kEndedEarly[] = "the statement ends early: after \"%\" comes %: %";
const char kUnread[] = "the statement ends before \"%\"; the tokens from there on were not read";
const char kAfterEnd[] = "the statement ends at its first \";\"; the tokens after it were not read";
const char kBadWidth[] = "the width in \"%\" is no whole number, as in VARCHAR(20)";
const char kChangesNoRows[] = "% is read but changes no rows in this version";
const char kDoesNothing[] = "% is read but does nothing in this version";
const char kNoTableNamed[] = "; no table is named \"%\"";
const char kSaved[] = "saved % of table % in %";
const char kRow[] = " row";
const char kRows[] = " rows";
const char kOr[] = " or ";
const char kTableName[] = "a table name";
const char kColumn[] = "a column (%)";
const char kFreeWord[] = "a word of your own";
const char kCut[] = "...";

// The words that leave other shells, whose "no statement" says how to leave this one.
const std::string_view kLeaveWords[] = {"quit", "exit", ".quit", ".exit", "\\q", "q", ".q"};
// The longest text of a typed word a hint shows whole.
const std::size_t kShownBytes = 60;
// The column names an expectation lists at most.
const std::size_t kColumnsListed = 8;
// How long a hint waits for standard output's pipe to be read.
const long kDrainNanoseconds = 50'000'000;

// text with its "%" marks replaced by values, in order, in one pass: a value may hold a "%".
std::string filled(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string result;
  const std::string_view* value = values.begin();
  for (char c : text) {
    if (c == '%' && value != values.end()) {
      result += *value++;
    } else {
      result += c;
    }
  }
  return result;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && completion::startsWith(a, b, true);
}

// Whether typed is word with one letter added, dropped, changed or two neighbours swapped, in
// any letter case.
bool oneLetterOff(std::string_view typed, std::string_view word) {
  if (typed.size() < 3) return false;
  std::size_t i = 0;
  while (i < typed.size() && i < word.size() && upper(typed[i]) == upper(word[i])) ++i;
  auto rest = [](std::string_view a, std::size_t from, std::string_view b, std::size_t bFrom) {
    return sameLetters(a.substr(std::min(from, a.size())), b.substr(std::min(bFrom, b.size())));
  };
  if (typed.size() == word.size()) {
    const bool swapped = i + 1 < typed.size() && upper(typed[i]) == upper(word[i + 1]) &&
                         upper(typed[i + 1]) == upper(word[i]) && rest(typed, i + 2, word, i + 2);
    return swapped || rest(typed, i + 1, word, i + 1);
  }
  if (typed.size() + 1 == word.size()) return rest(typed, i, word, i + 1);
  if (typed.size() == word.size() + 1) return rest(typed, i + 1, word, i);
  return false;
}

// The statement keyword that a first word which is none was meant to be; empty for none.
std::string_view keywordMeant(std::string_view typed) {
  const std::vector<std::string_view> keywords = statementKeywords();
  for (std::string_view keyword : keywords) {
    if (sameLetters(typed, keyword)) return keyword;
  }
  for (std::string_view keyword : keywords) {
    if (oneLetterOff(typed, keyword)) return keyword;
  }
  return {};
}

std::string keywordList() {
  const std::vector<std::string_view> keywords = statementKeywords();
  std::string text;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (i > 0) text += i + 1 == keywords.size() ? kOr : ", ";
    text += keywords[i];
  }
  return text;
}

// "a, b or c".
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? kOr : ", ";
    text += items[i];
  }
  return text;
}

bool isPunctuation(std::string_view word) {
  return word.size() == 1 &&
         (word[0] == '(' || word[0] == ')' || word[0] == ',' || word[0] == ';' || word[0] == '=');
}

// What the grammar allows at a place, in words: keywords as they are, punctuation quoted.
std::string expected(const completion::Next& next) {
  std::vector<std::string> items;
  for (std::string_view word : next.words) {
    if (word == "VARCHAR(") {
      items.emplace_back("VARCHAR(width)");
    } else {
      items.push_back(isPunctuation(word) ? "\"" + std::string(word) + "\"" : std::string(word));
    }
  }
  if (next.tables) items.emplace_back(kTableName);
  if (!next.names.empty()) {
    std::vector<std::string> names(
        next.names.begin(), next.names.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min(next.names.size(), kColumnsListed)));
    for (std::string& name : names) name = shown(name);
    if (names.size() < next.names.size()) names.emplace_back(kCut);
    items.push_back(filled(kColumn, {listed(names)}));
  }
  if (next.free) items.emplace_back(next.freeKind.empty() ? kFreeWord : next.freeKind);
  return listed(items);
}

// The tokens of the line being explained, as views into it, kept from one line to the next so
// that a line costs no allocation for them; made at start-up, as the statement layer's are.
Tokens keptTokens;
// The most token views kept from one line to the next.
const std::size_t kKeptTokens = std::size_t{1} << 16;

// A "(" stuck to the token after it, or a "," or ")" stuck to the token before it (a ")" in a
// token that opens its own "(", as VARCHAR(20) does, is no such one): the note; empty for none.
std::string stuckPunctuation(std::string_view token) {
  if (token.size() < 2) return {};
  const std::string_view rest = token.substr(1);
  const std::string_view ahead = token.substr(0, token.size() - 1);
  if (token.front() == '(') return filled(kStandApart, {"(", "( " + shown(rest), shown(token)});
  if (token.back() == ',') return filled(kStandApart, {",", shown(ahead) + " ,", shown(token)});
  if (token.back() == ')' && token.find('(') == std::string_view::npos) {
    return filled(kStandApart, {")", shown(ahead) + " )", shown(token)});
  }
  return {};
}

// A quoted value that a blank split into tokens, from `at` on: the note; empty when the token at
// `at` starts no such value.
std::string splitValue(const std::vector<std::string_view>& tokens, std::size_t at) {
  const std::string_view first = tokens[at];
  if (first.front() != '"' || (first.size() > 1 && first.back() == '"')) return {};
  // A closed value with a "," or ")" stuck to it is no split one.
  if (first.size() > 2 && first[first.size() - 2] == '"' &&
      (first.back() == ',' || first.back() == ')')) {
    return {};
  }
  for (std::size_t last = at + 1; last < tokens.size(); ++last) {
    const std::string_view token = tokens[last];
    if (token.back() != '"') continue;
    const std::string_view value(
        first.data(), static_cast<std::size_t>(token.data() + token.size() - first.data()));
    return filled(kSplitValue, {shown(value), std::to_string(last - at + 1)});
  }
  return {};
}

// The table a statement names that no table has: "; no table is named ..." and the one meant.
// A keyword there starts the next statement of the line (OPEN CLOSE ;), and names no table.
std::string missingTable(std::string_view name, const DBEngine& engine) {
  if (completion::grammarOf(name) != nullptr || engine.findTable(std::string(name)) != nullptr) {
    return {};
  }
  std::string text = filled(kNoTableNamed, {shown(name)});
  const std::string meant = tableMeant(name, engine);
  if (!meant.empty()) text += filled(kMeant, {shown(meant)});
  return text;
}

// The first token the statement's grammar refuses, and what it allows there.
std::string refusal(const std::vector<std::string_view>& tokens, const completion::Next& verdict) {
  const std::string_view keyword = tokens.front();
  const std::string_view token = tokens[verdict.refused];
  const std::string_view before = tokens[verdict.refused - 1];
  const std::string_view form = completion::formOf(keyword);
  if (before == ";") return kAfterEnd;
  const bool ends =
      std::find(verdict.words.begin(), verdict.words.end(), ";") != verdict.words.end();
  if (ends && token != ";") return filled(kUnread, {shown(token)});
  if (verdict.refused + 1 == tokens.size()) {
    return filled(kEndedEarly, {shown(before), expected(verdict), form});
  }
  if (token.find('(') != std::string_view::npos &&
      std::find(verdict.words.begin(), verdict.words.end(), "VARCHAR(") != verdict.words.end()) {
    return filled(kBadWidth, {shown(token)});
  }
  return filled(kRefused, {shown(before), expected(verdict), shown(token), form});
}

// The notes of a whole statement, the grammar having read it to its end.
void statementNotes(const std::vector<std::string_view>& tokens, const DBEngine& engine,
                    bool atTerminal, bool saved, std::vector<std::string>& notes) {
  const std::string_view keyword = tokens.front();
  if (keyword == "UPDATE" || keyword == "DELETE") {
    notes.push_back(filled(kChangesNoRows, {keyword}) +
                    missingTable(tokens[keyword == "UPDATE" ? 1 : 2], engine));
  } else if (keyword == "OPEN" || keyword == "CLOSE") {
    notes.push_back(filled(kDoesNothing, {keyword}) + missingTable(tokens[1], engine));
  } else if (keyword == "SAVE" && atTerminal && saved) {
    const Relation* table = engine.findTable(std::string(tokens[1]));
    if (table == nullptr) return;
    const int rows = table->getRowCount();
    std::string folder(4096, '\0');
    if (getcwd(folder.data(), folder.size()) == nullptr) return;
    folder.resize(folder.find('\0'));
    notes.push_back(
        filled(kSaved, {std::to_string(rows) + (rows == 1 ? kRow : kRows), shown(tokens[1]),
                        folder + "/" + std::string(tokens[1]) + ".txt"}));
  }
}

}  // namespace

void drainStandardOutput() {
  std::cout.flush();
  (void)std::fflush(stdout);
  struct stat out {};
  if (fstat(1, &out) != 0 || !S_ISFIFO(out.st_mode)) return;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int unread = 0;
    if (ioctl(1, FIONREAD, &unread) != 0 || unread == 0) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec) >
        kDrainNanoseconds) {
      return;
    }
    const timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
}

namespace {

// The terminal's width in columns when standard error is a terminal; 0 otherwise.
std::size_t terminalWidth() {
  winsize size{};
  if (isatty(2) != 1 || ioctl(2, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// text, whose lines end with a line end, with each line broken at blanks so that none is wider
// than width (a word wider than that stands on a line of its own). Bytes of a character count
// once.
std::string wrapped(std::string_view text, std::size_t width) {
  if (width < 20) return std::string(text);
  auto columns = [](std::string_view part) {
    return static_cast<std::size_t>(std::count_if(part.begin(), part.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
  };
  std::string result;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    while (columns(line) > width) {
      std::size_t cut = line.size();
      for (std::size_t used = 0, i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && ++used > width) {
          cut = i;
          break;
        }
      }
      const std::size_t blank = line.rfind(' ', cut);
      if (blank == std::string_view::npos || blank == 0) {
        const std::size_t next = line.find(' ', cut);
        if (next == std::string_view::npos) break;
        cut = next;
      } else {
        cut = blank;
      }
      result.append(line.substr(0, cut));
      result += '\n';
      line.remove_prefix(cut + 1);
    }
    result.append(line);
    result += '\n';
  }
  return result;
}

// Without the memory to wrap it, the text goes out as it is.
void sayWrapped(std::string_view text) {
  const std::size_t width = terminalWidth();
  if (width == 0) {
    say(text);
    return;
  }
  std::string lines;
  try {
    lines = wrapped(text, width);
  } catch (const std::bad_alloc&) {
    say(text);
    return;
  }
  say(lines);
}

}  // namespace

bool plainInsert(const Tokens& tokens) {
  // Compared in place, not by calls to the library (W1 under callgrind at 20,000 lines: 3,403
  // instructions a line against 3,243 with no notes at all, 5,590 reading every line whole).
  using platform::sameBytes;
  const std::size_t count = tokens.size();
  if (count < 8 || !sameBytes(tokens[0], "INSERT") || !sameBytes(tokens[1], "INTO") ||
      !sameBytes(tokens[3], "VALUES") || !sameBytes(tokens[4], "FROM") ||
      !sameBytes(tokens[5], "(") || !sameBytes(tokens[count - 2], ")") ||
      !sameBytes(tokens[count - 1], ";")) {
    return false;
  }
  for (std::size_t i = 6; i + 2 < count; ++i) {
    const std::string_view token = tokens[i];
    const char first = token.front();
    const char last = token.back();
    if (token.size() == 1) {
      if (first == '"' || first == '(' || first == ')' || first == ';') return false;
    } else if (first == '"' ? last != '"'
                            : first == '(' || last == ',' || last == ')' || last == ';') {
      return false;
    }
  }
  return true;
}

std::string shown(std::string_view text) {
  std::string result;
  const std::size_t end = std::min(text.size(), kShownBytes);
  std::size_t i = 0;
  auto escape = [&result](unsigned char byte) {
    const char digits[] = "0123456789abcdef";
    result += "\\x";
    result += digits[byte >> 4];
    result += digits[byte & 0xF];
  };
  while (i < end) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The bytes of one UTF-8 character, 1 for any other byte.
    const std::size_t length = byte < 0x80                   ? 1
                               : byte >= 0xC2 && byte < 0xE0 ? 2
                               : byte >= 0xE0 && byte < 0xF0 ? 3
                               : byte >= 0xF0 && byte < 0xF5 ? 4
                                                             : 0;
    bool whole = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    // A control byte, a byte of no character, and the C1 controls (U+0080 to U+009F).
    if (!whole || byte < 0x20 || byte == 0x7F ||
        (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
      escape(byte);
      ++i;
      continue;
    }
    if (i + length > end) break;  // a character is not cut
    result.append(text, i, length);
    i += length;
  }
  if (i < text.size()) result += kCut;
  return result;
}

std::string tableMeant(std::string_view name, const DBEngine& engine) {
  for (const std::string& table : engine.getTableNames()) {
    if (table != name && sameLetters(table, name)) return table;
  }
  return {};
}

void say(std::string_view text) {
  drainStandardOutput();
  std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cerr.flush();
}

void hintAtStart(bool completes) {
  std::string text = kStart;
  if (completes) text += kStartCompletes;
  text += kStartLeave;
  sayWrapped(text);
}

void hintOnArguments(const std::vector<std::string_view>& arguments) {
  std::string words;
  for (std::string_view argument : arguments) {
    if (!words.empty()) words += ' ';
    words += shown(argument);
  }
  sayWrapped(filled(kArguments, {words}));
}

const Tokens& tokensRun(std::string_view line, DBEngine& engine) {
  const Tokens& run = detail::EngineAccess::lineBuffers(engine).tokens;
  const std::less<const char*> before;
  const char* const end = line.data() + line.size();
  if (!run.empty() && !before(run.front().data(), line.data()) &&
      !before(end, run.back().data() + run.back().size())) {
    return run;
  }
  keptTokens.clear();
  if (keptTokens.capacity() > kKeptTokens) Tokens().swap(keptTokens);
  try {
    detail::appendTokens(line.data(), end, keptTokens);
  } catch (const std::bad_alloc&) {
    keptTokens.clear();  // without the memory to read them, nothing is said of the line
  }
  return keptTokens;
}

std::vector<std::string> lineNotes(const Tokens& tokens, const DBEngine& engine, bool failed,
                                   bool atTerminal, bool saved) {
  std::vector<std::string> notes;
  if (tokens.empty() || (!failed && plainInsert(tokens))) return notes;

  const std::string_view first = tokens.front();
  const std::string_view last = tokens.back();
  const bool stuck = last != ";" && last.back() == ';';
  if (completion::grammarOf(first) == nullptr) {
    const std::string_view word = first.back() == ';' ? first.substr(0, first.size() - 1) : first;
    const bool leaving =
        std::any_of(std::begin(kLeaveWords), std::end(kLeaveWords),
                    [word](std::string_view leave) { return sameLetters(word, leave); });
    std::string note = filled(kNoStatement, {shown(first)});
    const std::string_view meant = keywordMeant(word);
    if (!meant.empty()) note += filled(kMeant, {meant});
    if (leaving) {
      note += atTerminal ? kLeaveAtTerminal : kLeaveInScript;
    } else {
      note += kKeywordsHead + keywordList() + ".";
    }
    notes.push_back(std::move(note));
  }
  if (stuck) {
    notes.push_back(filled(kStuckSemicolon, {shown(last.substr(0, last.size() - 1)), shown(last)}));
  } else if (last != ";" && !atTerminal && notes.empty()) {
    notes.emplace_back(kNoSemicolon);
  }
  if (!notes.empty() || last != ";") return notes;

  std::size_t explained = tokens.size();  // the token a note on its form speaks of
  for (std::size_t i = 1; i < tokens.size() && explained == tokens.size(); ++i) {
    std::string note = splitValue(tokens, i);
    if (note.empty()) note = stuckPunctuation(tokens[i]);
    if (note.empty()) continue;
    notes.push_back(std::move(note));
    explained = i;
  }
  if (failed) return notes;
  const completion::Next verdict = completion::readTokens(tokens, engine);
  if (verdict.refused != completion::Next::kNone) {
    if (verdict.refused < explained) notes.push_back(refusal(tokens, verdict));
  } else if (verdict.complete) {
    statementNotes(tokens, engine, atTerminal, saved, notes);
  }
  return notes;
}

void sayNotes(const Tokens& tokens, const DBEngine& engine, std::size_t lineNumber, bool failed,
              bool atTerminal, bool saved) {
  try {
    const std::vector<std::string> notes = lineNotes(tokens, engine, failed, atTerminal, saved);
    if (notes.empty()) return;
    std::string text;
    const std::string prefix =
        atTerminal ? std::string(kHintPrefix) : filled(kLinePrefix, {std::to_string(lineNumber)});
    for (const std::string& note : notes) text += prefix + note + "\n";
    if (atTerminal) {
      sayWrapped(text);
    } else {
      say(text);
    }
  } catch (const std::bad_alloc&) {
    // A note is no part of what the line does; without memory for it, there is none.
  }
}

void hintOnInterrupt() { sayWrapped(kInterrupt); }

}  // namespace dbms::shell
