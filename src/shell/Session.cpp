#include "shell/Session.h"

#include "platform/Platform.h"
#include "shell/Console.h"

namespace shell {

int runSession(Lines& lines, DBEngine& engine) {
  std::string line;
  while (nextLine(lines, line)) runLine(line, engine);
  return platform::exitStatus(0);
}

}  // namespace shell
