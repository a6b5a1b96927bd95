#include "shell/Session.h"

#include <cstddef>

#include "dbms/DBEngine.h"
#include "platform/Platform.h"
#include "shell/Console.h"

namespace dbms::shell {

int runSession(Lines& lines, DBEngine& engine) {
  engine.setFailureMode(dbms::FailureMode::throwInsteadOfExit);
  std::string line;
  std::size_t lineNumber = 0;
  while (nextLine(lines, line, lineNumber)) {
    runLine(line, engine, lineNumber);
  }
  return platform::exitStatus(0);
}

}  // namespace dbms::shell
