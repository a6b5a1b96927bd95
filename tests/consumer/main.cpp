// An outside program that uses the installed engine library. It defines global names that the
// shell uses internally (print, ConsoleOutput, InputLines): the installed headers hold the
// programming interface only, so none of them may clash with it.
#include <dbms/DBApp.h>

#include <iostream>
#include <string>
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
  // The values read through the views, each way: in order, by index, through Values.
  const Attribute names = all[1];
  std::string read;
  for (std::string_view value : names.viewValues()) read += std::string(value) + " ";
  print(read + std::string(names.viewValue(0)) + " " + std::string(names.viewValues()[1]));
  all.display();
}
