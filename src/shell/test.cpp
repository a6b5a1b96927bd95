// The console shell: builds the sample tables "Food" and "MoarFood", prints them, then reads
// statements from standard input, one line at a time, after a prompt. When standard input is a
// terminal, a person is typing (shell::atTerminal), whatever standard output is. Running out of
// memory before the first prompt prints "dbms: out of memory" on standard error and ends with
// status 1.
#include <algorithm>
#include <iostream>
#include <new>
#include <string_view>
#include <vector>

#include "dbms/DBEngine.h"
#include "dbms/Parserv4.h"
#include "platform/Platform.h"
#include "platform/Threads.h"
#include "shell/Console.h"
#include "shell/Hints.h"
#include "shell/LineEditor.h"
#include "shell/Session.h"
#include "shell/Signals.h"

namespace dbms::shell {
namespace {

const char kOutOfMemory[] = "dbms: out of memory\n";

Attribute sampleColumn(const char* name, bool key, const char* const (&values)[3]) {
  Attribute column(name, "VARCHAR(20)", key);
  for (const char* value : values) column.addCell(value);
  return column;
}

void createSampleTables(DBEngine& engine) {
  engine.createTable("Food",
                     {sampleColumn("Breakfast", true, {"Pancakes", "Waffles", "Biscuits"}),
                      sampleColumn("Lunch", false, {"Turkey Sandwich", "Caesar Salad", "Pizza"}),
                      sampleColumn("Dinner", false, {"Steak", "Shrimp", "Ribs"})});
  engine.createTable("MoarFood",
                     {sampleColumn("Breakfast", true, {"Pancakes", "Bacon", "Eggs"}),
                      sampleColumn("Lunch", false, {"Turkey Sandwich", "Pasta Salad", "Taco"}),
                      sampleColumn("Dinner", false, {"Steak", "Fajitas", "Spaghetti"})});
}

// Start-up, then the session. A line that runs out of memory ends that line only (runLine and
// nextLine see to it), so a std::bad_alloc that leaves here comes from start-up: building or
// printing the sample tables, or setting up the line source.
int runShell(const std::vector<std::string_view>& arguments) {
  // Thread settings that are no whole number from 1 up are ignored; the shell says so once.
  for (const std::string& setting : platform::ignoredThreadSettings()) {
    std::cerr << "dbms: ignored " << setting << ": not a whole number from 1 up\n";
  }
  DBEngine engine;
  createSampleTables(engine);
  engine.getTableFromName("Food").display();
  engine.getTableFromName("MoarFood").display();

  shell::LineSource source(shell::kPrompt, engine);
  // A person typing loses only the line of a mistyped name or value, not the session, and is
  // told on standard error where to start and why a line did nothing.
  const bool typing = shell::atTerminal();
  if (typing) {
    shell::endLineOnFailure();
    if (!arguments.empty()) shell::hintOnArguments(arguments);
    shell::hintAtStart(source.completes());
  }
  return shell::runSession(source, engine);
}

}  // namespace
}  // namespace dbms::shell

int main(int argc, char** argv) {
  // The stack's first 512 KiB mapped from the start, so that a session that has filled its
  // address space (ulimit -v) does not end with SIGSEGV when a line needs the stack deeper than
  // before (memory_limit.py's runs, one in two).
  dbms::platform::claimStack();
  dbms::shell::installSignalActions();
  dbms::shell::ConsoleOutput console(1);
  try {
    // The arguments are ignored; a person is told so.
    return dbms::shell::runShell(
        std::vector<std::string_view>(argv + std::min(argc, 1), argv + argc));
  } catch (const std::bad_alloc&) {
    // Before the first prompt there is no session to keep: what was printed goes out, then the
    // reason, on standard error, without allocating.
    std::cout.flush();
    dbms::platform::writeAll(2, dbms::shell::kOutOfMemory, sizeof dbms::shell::kOutOfMemory - 1);
    return dbms::platform::exitStatus(1);
  }
}
