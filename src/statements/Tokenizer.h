// The statement language's tokens: maximal runs of bytes other than blank, tab, line end,
// vertical tab, form feed and carriage return (no quoting, no escaping). Read by the dispatcher
// for every line and by the shell's completion for the line being typed. Inline: the dispatcher
// splits every line with it, and a call into another unit per token would cost the hot path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dbms::tokens {

// Blank, tab, line end, vertical tab, form feed and carriage return, by byte value.
constexpr struct WhitespaceTable {
  bool of[256] = {};
  constexpr WhitespaceTable() {
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) of[c] = true;
  }
} kWhitespace;

inline bool isWhitespace(char c) { return kWhitespace.of[static_cast<unsigned char>(c)]; }

// Finds the next token at or after p: sets start to its first byte and moves p past its last.
// False when only whitespace is left.
inline bool findToken(const char*& p, const char* const end, const char*& start) {
  while (p != end && isWhitespace(*p)) ++p;
  if (p == end) return false;
  start = p;
  while (p != end && !isWhitespace(*p)) ++p;
  return true;
}

// Appends the tokens of the text from p to end to list, in order: texts of their own
// (std::string) or views into the text (std::string_view).
template <class Token>
void appendTokens(const char* p, const char* const end, std::vector<Token>& list) {
  for (const char* start = p; findToken(p, end, start);) {
    list.emplace_back(start, static_cast<std::size_t>(p - start));
  }
}

// The tokens of the text from p to end, in order.
inline std::vector<std::string> tokensOf(const char* p, const char* const end) {
  std::vector<std::string> tokens;
  tokens.reserve(16);
  appendTokens(p, end, tokens);
  return tokens;
}

inline std::vector<std::string> tokensOf(std::string_view text) {
  return tokensOf(text.data(), text.data() + text.size());
}

}  // namespace dbms::tokens

// The project's own sources call these tokens::...; the symbols are in the library's namespace.
namespace tokens = dbms::tokens;
