// The console shell: builds the sample tables "Food" and "MoarFood", prints them, then reads
// statements from standard input, one line at a time, after a prompt.
#include <string>

#include "Console.h"
#include "DBEngine.h"
#include "LineEditor.h"
#include "Parserv4.h"
#include "Platform.h"

namespace {

const char kPrompt[] = "Enter DBMS Commands: ";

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

}  // namespace

int main() {
  shell::ConsoleOutput console(1);
  DBEngine engine;
  createSampleTables(engine);
  engine.getTableFromName("Food").display();
  engine.getTableFromName("MoarFood").display();

  shell::LineSource source(kPrompt, engine);
  // A person at a terminal loses only the line of a mistyped name or value, not the session.
  if (shell::atTerminal()) shell::endLineOnFailure();
  std::string line;
  while (shell::nextLine(source, line)) {
    shell::runLine(line, engine);
  }
  return platform::exitStatus(0);
}
