#include "dbms/Error.h"

#include <utility>

namespace dbms {

Error::Error(ErrorKind kind, const std::string& message, ErrorDetails details)
    : std::runtime_error(message),
      kind_(kind),
      details_(std::make_shared<const ErrorDetails>(std::move(details))) {}

// Defined here, so that the class's type information lives in the library, which a program
// catches against.
Error::~Error() = default;

}  // namespace dbms
