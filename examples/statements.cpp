// Runs statements of the console language through parse, as the shell does, then reads the
// table they made through the engine: the statements print their echo and SHOW its table.
#include <dbms/DBApp.h>

#include <iostream>
#include <string>

int main() {
  DBEngine engine;
  parse("CREATE TABLE Pets ( name VARCHAR(10) , legs INTEGER ) PRIMARY KEY ( name ) ;", engine);
  parse("INSERT INTO Pets VALUES FROM ( \"Rex\" , 4 ) ;", engine);
  parse("INSERT INTO Pets VALUES FROM ( \"Tweety\" , 2 ) ;", engine);
  parse("SHOW Pets ;", engine);

  const Relation* pets = engine.findTable("Pets");
  if (pets == nullptr) return 1;
  for (int row = 0; row < pets->getRowCount(); ++row) {
    std::string line;
    for (const std::string& value : pets->getTuple(row)) line += value + " ";
    std::cout << line << "\n";
  }
}
