// Builds two tables of dishes and runs each relational operation on them, reading the catalog
// through a const engine: selection, projection, rename, union and product, then a display.
#include <dbms/DBApp.h>

#include <iostream>

int main() {
  DBEngine engine;
  engine.createTable(
      "Menu", {Attribute("dish", "VARCHAR", true, 20), Attribute("course", "VARCHAR", false, 10)});
  engine.insertValues("Menu", {"Soup", "starter"});
  engine.insertValues("Menu", {"Steak", "main"});
  engine.insertValues("Menu", {"Pie", "dessert"});
  Relation specials("Specials", {Attribute("dish", "VARCHAR", true, 20),
                                 Attribute("course", "VARCHAR", false, 10)});
  specials.insertTuple({"Curry", "main"});
  specials.insertTuple({"Soup", "starter"});
  Relation sides("Sides", {Attribute("side", "VARCHAR", false, 10)});
  sides.insertTuple({"Rice"});
  sides.insertTuple({"Salad"});

  const DBEngine& reader = engine;
  const Relation& menu = reader.getTableFromName("Menu");

  // The rows whose course is exactly "main".
  Relation mains = reader.selection("course", "main", menu);
  std::cout << "mains: " << mains.getRowCount() << " row(s)\n";
  // The dish column alone.
  Relation dishes = reader.projection({"dish"}, menu);
  std::cout << dishes.getTableName() << ": " << dishes.getSize() << " column(s)\n";
  // Menu's rows, then those of Specials it does not hold yet (Soup is in both).
  Relation both = reader.setUnion(menu, specials);
  std::cout << "union: " << both.getRowCount() << " row(s)\n";
  // Every main beside every side.
  Relation plates = reader.product("Plates", mains, sides);
  // New names for all of the columns, in place.
  reader.rename(plates, {"dish", "course", "side"}, {"Dish", "Course", "Side"});
  plates.display();
}
