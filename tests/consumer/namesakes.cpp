// A program that defines functions of the same names and signatures as the library's own helpers
// and, one at a time (-DNAMESAKE_<name>), as its interface's free functions, each giving a wrong
// answer; with -DNO_NAMESAKES it defines none. It runs selection, projection, union, product,
// rename, display and a statement, and prints what they give: the output must be that of the
// program without namesakes. The helpers' namesakes must change nothing with either library; an
// interface namesake must change nothing with the shared library and fail to link with the static
// one (run.sh).
#include <DBApp.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#ifndef NO_NAMESAKES
std::string typeLine(const std::string&, int) { return "WRONG TYPE LINE"; }
Attribute emptyColumnLike(const Attribute&) { return Attribute("wrong", "WRONG", true, 1); }
void appendColumnBlock(std::string& out, const Attribute&) { out += "WRONG COLUMN\n"; }
std::vector<std::string_view> statementKeywords() { return {}; }
namespace unionrows {
uint64_t hashValue(std::string_view) noexcept { return 0; }
std::vector<int> rowsToAdd(const std::vector<Attribute>&, size_t, const std::vector<Attribute>&,
                           size_t, uint64_t (*)(std::string_view)) {
  return {0, 0, 0};
}
}  // namespace unionrows
namespace platform {
bool writeAll(int, const char*, std::size_t) { return false; }
unsigned usableCores() noexcept { return 0; }
}  // namespace platform
Attribute::Values::iterator valuesFrom(const Attribute::Values& values, size_t) {
  return values.end();
}
#endif

#ifdef NAMESAKE_equality
Relation equality(std::string, std::string, Relation) { return Relation("WRONG"); }
#endif
#ifdef NAMESAKE_tokenize
std::vector<std::string> tokenize(std::string) { return {"WRONG", ";"}; }
#endif
#ifdef NAMESAKE_par_line
void par_line(std::vector<std::string>, DBEngine&) {}
#endif
#ifdef NAMESAKE_showCMD
std::vector<std::string> showCMD(std::vector<std::string> tokens, DBEngine&) { return tokens; }
#endif

int main() {
  DBEngine engine;
  engine.createTable("T",
                     {Attribute("name", "VARCHAR", true, 8), Attribute("n", "INTEGER", false)});
  engine.insertValues("T", {"a", "1"});
  engine.insertValues("T", {"b", "2"});
  engine.insertValues("T", {"a", "3"});
  const Relation& t = engine.getTableFromName("T");
  Relation u("U", {Attribute("name", "VARCHAR", true, 8), Attribute("n", "INTEGER", false)});
  u.insertTuple({"c", "4"});
  u.insertTuple({"a", "1"});

  engine.selection("name", "b", t).display();
  engine.projection({"n"}, t).display();
  engine.setUnion(t, u).display();
  engine.product("P", t, u).display();
  Relation renamed = t;
  engine.rename(renamed, {"name", "n"}, {"who", "count"});
  renamed.display();
  parse("SHOW T ;", engine);
}
