#include "shell/Session.h"

#include "platform/Platform.h"
#include "shell/Console.h"
#include "shell/Hints.h"

namespace shell {

int runSession(Lines& lines, DBEngine& engine, bool hints) {
  std::string line;
  while (nextLine(lines, line)) {
    runLine(line, engine);
    if (hints) hintAfterLine(line);
  }
  return platform::exitStatus(0);
}

}  // namespace shell
