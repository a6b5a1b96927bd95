// A program that defines functions of the same names and signatures as the library's own helpers
// and, one at a time (-DNAMESAKE_<name>), as its interface's free functions, each giving a wrong
// answer, and (in own_attribute.cpp) a class Attribute of its own; with -DNO_NAMESAKES it defines
// none of the functions. It runs selection, projection, union, product, rename, display and a
// statement, and prints what they give: the output must be that of the program without namesakes,
// with either library (run.sh). The library's names live in namespace dbms, so none of the
// program's clashes with them.
#include <dbms/dbms.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

// A column class of the program's own, of the same name as the library's (own_attribute.cpp).
int ownAttributeSize();

#ifndef NO_NAMESAKES
std::string typeLine(const std::string&, int) { return "WRONG TYPE LINE"; }
dbms::Attribute emptyColumnLike(const dbms::Attribute&) {
  return dbms::Attribute("wrong", "WRONG", true, 1);
}
void appendColumnBlock(std::string& out, const dbms::Attribute&) { out += "WRONG COLUMN\n"; }
std::vector<std::string_view> statementKeywords() { return {}; }
namespace detail {
uint64_t hashValue(std::string_view) noexcept { return 0; }
std::vector<int> rowsToAdd(const std::vector<dbms::Attribute>&, size_t,
                           const std::vector<dbms::Attribute>&, size_t,
                           uint64_t (*)(std::string_view)) {
  return {0, 0, 0};
}
}  // namespace detail
namespace platform {
bool writeAll(int, const char*, std::size_t) { return false; }
unsigned usableCores() noexcept { return 0; }
}  // namespace platform
dbms::Attribute::Values::iterator valuesFrom(const dbms::Attribute::Values& values, size_t) {
  return values.end();
}
#endif

#ifdef NAMESAKE_equality
dbms::Relation equality(std::string, std::string, dbms::Relation) {
  return dbms::Relation("WRONG");
}
#endif
#ifdef NAMESAKE_tokenize
std::vector<std::string> tokenize(std::string) { return {"WRONG", ";"}; }
#endif
#ifdef NAMESAKE_par_line
void par_line(std::vector<std::string>, dbms::DBEngine&) {}
#endif
#ifdef NAMESAKE_showCMD
std::vector<std::string> showCMD(std::vector<std::string> tokens, dbms::DBEngine&) {
  return tokens;
}
#endif

int main() {
  dbms::DBEngine engine;
  engine.createTable(
      "T", {dbms::Attribute("name", "VARCHAR", true, 8), dbms::Attribute("n", "INTEGER", false)});
  engine.insertValues("T", {"a", "1"});
  engine.insertValues("T", {"b", "2"});
  engine.insertValues("T", {"a", "3"});
  const dbms::Relation& t = engine.getTableFromName("T");
  dbms::Relation u(
      "U", {dbms::Attribute("name", "VARCHAR", true, 8), dbms::Attribute("n", "INTEGER", false)});
  u.insertTuple({"c", "4"});
  u.insertTuple({"a", "1"});

  engine.selection("name", "b", t).display();
  engine.projection({"n"}, t).display();
  engine.setUnion(t, u).display();
  engine.product("P", t, u).display();
  dbms::Relation renamed = t;
  engine.rename(renamed, {"name", "n"}, {"who", "count"});
  renamed.display();
  dbms::parse("SHOW T ;", engine);
  std::cout << ownAttributeSize() << "\n";
}
