// The statement keywords, for those above the dispatcher that need to know them (the shell's
// completion). The dispatcher's table in Parserv4.cpp is the one list of them.
#pragma once

#include <string_view>
#include <vector>

namespace dbms::detail {

// Every statement keyword, in the order the dispatcher tests them.
std::vector<std::string_view> statementKeywords();

}  // namespace dbms::detail
