#include "dbms/Error.h"

#include <utility>

namespace dbms {

namespace {

const ErrorDetails kNoDetails;

// The details shared; empty details (EXIT's) are shared without an owner, so that making such an
// Error allocates nothing beyond its message and EXIT ends a session that has run out of memory.
std::shared_ptr<const ErrorDetails> shared(ErrorDetails details) {
  if (details.table.empty() && details.column.empty() && details.columnType.empty() &&
      details.value.empty() && details.given == 0 && details.taken == 0 && details.closed &&
      details.statement.empty()) {
    return std::shared_ptr<const ErrorDetails>(std::shared_ptr<const ErrorDetails>(), &kNoDetails);
  }
  return std::make_shared<const ErrorDetails>(std::move(details));
}

}  // namespace

Error::Error(ErrorKind kind, const std::string& message, ErrorDetails details)
    : std::runtime_error(message), kind_(kind), details_(shared(std::move(details))) {}

// Defined here, so that the class's type information lives in the library, which a program
// catches against.
Error::~Error() = default;

}  // namespace dbms
