// The buffers that the statement layer keeps from one line to the next, so that a line costs no
// allocation for them once they have grown. Each engine owns its own, made with the engine, so
// that engines on separate threads share none, and so that nothing is made on the path of a line
// (a thread_local would register its destructor at its first use there, and glibc answers a
// failure of that registration's calloc by ending the process). A line that runs out of memory
// leaves each member fit for the next line. Internal to the project (not installed).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dbms::detail {

struct LineBuffers {
  std::string listing;                       // the text of a token listing
  std::vector<std::string_view> tokens;      // the line's tokens, as views into it
  std::vector<std::string_view> row;         // INSERT's values
  std::vector<std::string> statementEchoes;  // the statement echoes, made at the first echo
};

}  // namespace dbms::detail
