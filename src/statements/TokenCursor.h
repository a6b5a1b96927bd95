// A reader of a statement's tokens, kept in the statements layer so that the dispatcher's
// handlers and the shell's completion read a line the same way. Inline: the handlers read every
// token of every line through it. The cursor holds its tokens, texts of their own (TokenCursor),
// or reads a list of views into the line they came from that the caller keeps (TokenViewCursor):
// the dispatcher reads an INSERT line so.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Platform.h"

namespace dbms::detail {

// The one way the handlers and the completion read tokens: a position in the list, from `from`
// on, with the end of the list as an ordinary case. Tokens read stay in the list, so a reader can
// step back to a mark.
template <class List>
class BasicTokenCursor {
 public:
  using Token = typename std::decay_t<List>::value_type;

  explicit BasicTokenCursor(List tokens, std::size_t from = 0)
      : tokens(std::move(tokens)), pos(from) {}

  bool atEnd() const { return pos >= tokens.size(); }
  // How many tokens are left, the next one included.
  std::size_t left() const { return atEnd() ? 0 : tokens.size() - pos; }
  // Whether the token `ahead` places after the next one is text; false past the end. Compared
  // in place, not by a call to the library (W1 under callgrind, with the dispatcher's keyword tests
  // so: 3,093 instructions a line against 3,198).
  bool is(std::string_view text, std::size_t ahead = 0) const {
    return pos + ahead < tokens.size() && platform::sameBytes(tokens[pos + ahead], text);
  }
  // The next token, or an empty text at the end.
  const Token& peek() const { return atEnd() ? none() : tokens[pos]; }
  // The next token, consumed; an empty text at the end.
  const Token& take() {
    const Token& token = peek();
    if (!atEnd()) ++pos;
    return token;
  }
  void skip(std::size_t count = 1) { pos = std::min(tokens.size(), pos + count); }
  std::size_t mark() const { return pos; }
  void rewind(std::size_t position) { pos = position; }
  // The tokens not consumed, in order; for a cursor that holds its tokens.
  std::vector<Token> rest() {
    tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(pos));
    pos = 0;
    return std::move(tokens);
  }

 private:
  // The empty text, made at its first use rather than at start-up in every unit that reads tokens.
  static const Token& none() {
    static const Token empty;
    return empty;
  }
  List tokens;
  std::size_t pos = 0;
};

using TokenCursor = BasicTokenCursor<std::vector<std::string>>;
using TokenViewCursor = BasicTokenCursor<const std::vector<std::string_view>&>;

}  // namespace dbms::detail
