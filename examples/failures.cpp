// Catches the engine's failures as exceptions: with FailureMode::throwAlways a name that no table
// has, a union of tables of other columns and a row of the wrong size each throw a dbms::Error,
// which says what failed and what the default mode would have printed; the library prints
// nothing of its own, the tables stay as they were, and the program runs on to its end.
#include <dbms/DBApp.h>

#include <iostream>
#include <string>

namespace {

// The failure's kind as a word, for the report below.
const char* kindName(dbms::ErrorKind kind) {
  switch (kind) {
    case dbms::ErrorKind::noSuchTable:
      return "noSuchTable";
    case dbms::ErrorKind::notUnionCompatible:
      return "notUnionCompatible";
    case dbms::ErrorKind::sizesDoNotMatch:
      return "sizesDoNotMatch";
    default:
      return "another failure";
  }
}

// The caught failure, its message without its line end and the table it names.
void report(const dbms::Error& failure) {
  std::string message = failure.what();
  while (!message.empty() && message.back() == '\n') message.pop_back();
  std::cout << "caught " << kindName(failure.kind()) << " (table " << failure.details().table
            << "): " << message << "\n";
}

}  // namespace

int main() {
  DBEngine engine;
  engine.setFailureMode(dbms::FailureMode::throwAlways);
  engine.createTable(
      "Birds", {Attribute("name", "VARCHAR", true, 10), Attribute("wings", "INTEGER", false)});
  engine.insertValues("Birds", {"Robin", "2"});
  engine.createTable("Trees", {Attribute("tree", "VARCHAR", true, 10)});
  engine.insertValues("Trees", {"Oak"});

  try {
    engine.getTableFromName("Fish");
  } catch (const dbms::Error& failure) {
    report(failure);
  }
  try {
    engine.setUnion(engine.getTableFromName("Birds"), engine.getTableFromName("Trees"));
  } catch (const dbms::Error& failure) {
    report(failure);
  }
  try {
    engine.insertValues("Birds", {"Wren"});
  } catch (const dbms::Error& failure) {
    report(failure);
    std::cout << "  " << failure.details().given << " value(s) given, " << failure.details().taken
              << " taken\n";
  }

  // Nothing changed: Birds holds its one row.
  const Relation& birds = engine.getTableFromName("Birds");
  std::cout << birds.getTableName() << ": " << birds.getRowCount() << " row(s)\n";
  birds.display();
  return 0;
}
