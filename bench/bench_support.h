// Tables for the benchmarks, built outside the timed loops.
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "dbms/DBApp.h"
#include "harness.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

// A table of `rows` rows and three text columns "a", "b", "c"; row i holds "a<i+offset>",
// "b<i+offset>", "c<i+offset>".
inline Relation threeColumnTable(const std::string& name, int rows, int offset = 0) {
  std::vector<Attribute> columns = {Attribute("a", "VARCHAR", false, 20),
                                    Attribute("b", "VARCHAR", false, 20),
                                    Attribute("c", "VARCHAR", false, 20)};
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i + offset);
    columns[0].addCell("a" + n);
    columns[1].addCell("b" + n);
    columns[2].addCell("c" + n);
  }
  return Relation(name, columns);
}

// Discards everything written to std::cout while it lives.
class DiscardOutput {
 public:
  DiscardOutput() : saved(std::cout.rdbuf(&sink)) {}
  ~DiscardOutput() { std::cout.rdbuf(saved); }

 private:
  NullBuffer sink;
  std::streambuf* saved;
};
