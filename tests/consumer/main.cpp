#include <DBApp.h>

#include <iostream>

int main() {
  DBEngine engine;
  Attribute id("id", "INTEGER", true), name("name", "VARCHAR", false, 20);
  engine.createTable("People", {id, name});
  engine.insertValues("People", {"1", "Ann"});
  engine.insertValues("People", {"2", "Bob"});
  Relation& people = engine.getTableFromName("People");
  Relation bobs = engine.selection("name", "Bob", people);
  Relation all = engine.setUnion(people, bobs);
  std::cout << bobs.getRowCount() << " " << all.getRowCount() << "\n";
  all.display();
}
