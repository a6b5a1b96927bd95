// The statement language's tokens: maximal runs of bytes other than blank, tab, line end,
// vertical tab, form feed and carriage return (no quoting, no escaping). Read by the dispatcher
// for every line and by the shell's completion for the line being typed. Inline: the dispatcher
// splits every line with it, and a call into another unit per token would cost the hot path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace dbms::detail {

// Blank, tab, line end, vertical tab, form feed and carriage return, by byte value.
constexpr struct WhitespaceTable {
  bool of[256] = {};
  constexpr WhitespaceTable() {
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) of[c] = true;
  }
} kWhitespace;

inline bool isWhitespace(char c) { return kWhitespace.of[static_cast<unsigned char>(c)]; }

// The first whitespace byte at or after p, or end. Eight bytes at a time while eight are left: in
// a word, each byte below 0x21 (every whitespace byte among them) sets its top bit in `low`, bytes
// above 0x7F never do, and the lowest one set is exact; a control byte found so is stepped over.
// W3 under callgrind: 4,095 instructions a line against 4,291 a byte at a time.
inline const char* tokenEnd(const char* p, const char* const end) {
  while (end - p >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    const std::uint64_t low = (word - 0x2121212121212121ULL) & ~word & 0x8080808080808080ULL;
    if (low == 0) {
      p += 8;
      continue;
    }
    p += __builtin_ctzll(low) / 8;
    if (isWhitespace(*p)) return p;
    ++p;
  }
  while (p != end && !isWhitespace(*p)) ++p;
  return p;
}

// Finds the next token at or after p: sets start to its first byte and moves p past its last.
// False when only whitespace is left.
inline bool findToken(const char*& p, const char* const end, const char*& start) {
  while (p != end && isWhitespace(*p)) ++p;
  if (p == end) return false;
  start = p;
  p = tokenEnd(p + 1, end);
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

}  // namespace dbms::detail

// The project's own sources call these detail::...; the symbols are in the library's namespace.
