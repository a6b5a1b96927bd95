// What the statement layer tells those above it that read statements too (the shell's completion
// and hints): the statement keywords, whose one list is the dispatcher's table in Parserv4.cpp,
// and how CREATE reads a type's width.
#pragma once

#include <string_view>
#include <vector>

namespace dbms::detail {

// Every statement keyword, in the order the dispatcher tests them.
std::vector<std::string_view> statementKeywords();

// The width of a type token with "(": a signed 32-bit decimal number right after the first "(",
// which may carry a "+", anything after the number ignored, as CREATE reads it. False when there
// is no "(" or no such number.
bool readTypeWidth(std::string_view token, int& width);

}  // namespace dbms::detail
