#include "shell/Session.h"

#include <cstddef>

#include "dbms/DBEngine.h"
#include "platform/Platform.h"
#include "shell/Console.h"
#include "shell/Hints.h"

namespace dbms::shell {

int runSession(Lines& lines, DBEngine& engine, bool hints) {
  engine.setFailureMode(dbms::FailureMode::throwInsteadOfExit);
  std::string line;
  std::size_t lineNumber = 0;
  while (nextLine(lines, line, lineNumber)) {
    runLine(line, engine, lineNumber);
    if (hints) hintAfterLine(line);
  }
  return platform::exitStatus(0);
}

}  // namespace dbms::shell
