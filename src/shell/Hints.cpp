#include "shell/Hints.h"

#include <initializer_list>
#include <iostream>
#include <new>
#include <vector>

#include "platform/Platform.h"
#include "shell/Completion.h"
#include "statements/StatementKeywords.h"
#include "statements/Tokenizer.h"

using dbms::detail::statementKeywords;

namespace dbms::shell {
namespace {

// Every hint the shell gives, in one place; each "%" stands for a word of the line typed.
const char kStart[] = "dbms: statements end with a \";\" standing apart, as in SHOW Food ; ";
const char kStartCompletes[] = "Tab completes; ";
const char kStartLeave[] = "EXIT ; or Ctrl-D leaves.\n";
const char kNoStatement[] = "dbms: \"%\" is no statement";
const char kMeant[] = " (did you mean %?)";
const char kKeywordsHead[] = "; statements begin with ";
const char kKeywordsLastSeparator[] = " or ";
const char kKeywordsEnd[] = ".\n";
const char kStuckSemicolon[] = "dbms: the \";\" must stand apart: \"% ;\", not \"%\"\n";
const char kInterrupt[] = "dbms: Ctrl-C discards the line typed; EXIT ; or Ctrl-D leaves.\n";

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

// Writes standard output's buffer out first, so that the hint comes after what the line printed.
void say(std::string_view text) {
  std::cout.flush();
  platform::writeAll(2, text.data(), text.size());
}

}  // namespace

void hintAtStart(bool completes) {
  std::string text = kStart;
  if (completes) text += kStartCompletes;
  text += kStartLeave;
  say(text);
}

std::string lineHints(std::string_view line) {
  const std::vector<std::string> tokens = detail::tokensOf(line);
  std::string hints;
  if (tokens.empty()) return hints;
  const std::vector<std::string_view> keywords = statementKeywords();
  const std::string& first = tokens.front();
  bool statement = false;
  std::string_view meant;
  for (std::string_view keyword : keywords) {
    if (first == keyword) statement = true;
    if (first.size() == keyword.size() && completion::startsWith(keyword, first, true)) {
      meant = keyword;
    }
  }
  if (!statement) {
    hints += filled(kNoStatement, {first});
    if (!meant.empty()) hints += filled(kMeant, {meant});
    hints += kKeywordsHead;
    for (std::vector<std::string_view>::size_type i = 0; i < keywords.size(); ++i) {
      if (i > 0) hints += i + 1 == keywords.size() ? kKeywordsLastSeparator : ", ";
      hints += keywords[i];
    }
    hints += kKeywordsEnd;
  }
  const std::string& last = tokens.back();
  if (last != ";" && last.back() == ';') {
    hints += filled(kStuckSemicolon, {std::string_view(last.data(), last.size() - 1), last});
  }
  return hints;
}

void hintAfterLine(std::string_view line) {
  try {
    const std::string hints = lineHints(line);
    if (!hints.empty()) say(hints);
  } catch (const std::bad_alloc&) {
    // A hint is no part of what the line does; without memory for it, there is none.
  }
}

void hintOnInterrupt() { say(kInterrupt); }

}  // namespace dbms::shell
