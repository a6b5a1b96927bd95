// An outside program that uses the installed engine library. It defines global names that the
// shell uses internally (print, ConsoleOutput, InputLines): the installed headers hold the
// programming interface only, so none of them may clash with it.
#include <dbms/DBApp.h>

#include <iostream>
#include <string_view>

void print(std::string_view text) { std::cout << "[app] " << text << "\n"; }
struct ConsoleOutput {};
struct InputLines {};

int main() {
  DBEngine engine;
  Attribute id("id", "INTEGER", true), name("name", "VARCHAR", false, 20);
  engine.createTable("People", {id, name});
  engine.insertValues("People", {"1", "Ann"});
  parse("INSERT INTO People VALUES FROM ( 2 , \"Bob\" ) ;", engine);
  Relation& people = engine.getTableFromName("People");
  Relation bobs = engine.selection("name", "Bob", people);
  Relation all = engine.setUnion(people, bobs);
  print(std::to_string(bobs.getRowCount()) + " " + std::to_string(all.getRowCount()));
  all.display();
}
