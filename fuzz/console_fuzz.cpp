// Feeds arbitrary bytes to the console path, one line per line end, with a fresh engine per input.
// The documented ends of the process (EXIT, an unknown table, a refused INSERT) unwind back here
// through the process-end handler; anything else that stops the program is a finding.
//
// A few allocations of each input fail: this program replaces the global allocation functions,
// and a hash of the input's bytes chooses which allocations, counted from the first line, throw
// std::bad_alloc (zstd, which compresses the command log, allocates through them too). The lines
// go through the shell's own session, which ends a line that runs out of memory; after every
// line each table must still have columns of one length, and each table must hold the rows it
// held before the line or one more.
//
// A byte 0xFF and the byte after it stand for a run of (that byte + 1) * 300 letters 'v' (up to
// 76,800), so that a few bytes of input make values whose lengths take two and four bytes.
//
// After the session, the input's last bytes choose up to four changes through the programming
// interface to the stored tables (removeTuple, removeCell, clearAllValues, a column or a table
// assigned, a column renamed, a table appended to itself), each under the input's failures too;
// the command log then must save the lines it took, as given, in order, whatever the changes
// did to the rows its lines refer to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "dbms/DBApp.h"
#include "engine/ColumnBuffer.h"
#include "harness.h"
#include "platform/Platform.h"
#include "shell/Session.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

// Which allocations fail, counted while armed. Per thread: the fuzzing engine's own threads
// allocate too, and are never failed.
struct Faults {
  bool armed = false;
  uint64_t seen = 0;
  uint64_t next = 0;  // the allocation to fail next; 0 when none is left
  uint64_t seed = 0;  // the rest of the choices
  int left = 0;       // failures still to come
};
thread_local Faults faults;

// Up to three failures, the first among the first 64 allocations, each later one up to 512 after
// the one before.
// Returns the hash of the input's bytes that chose them.
uint64_t chooseFailures(const std::string& input) {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (unsigned char c : input) hash = (hash ^ c) * 1099511628211ULL;
  faults = Faults();
  faults.left = static_cast<int>(hash % 4);
  faults.seed = hash >> 2;
  faults.next = 1 + (faults.seed & 63);
  faults.seed >>= 6;
  return hash;
}

// Whether this allocation is one to fail; counts it when armed.
bool failsNow() {
  if (!faults.armed || faults.left == 0 || ++faults.seen != faults.next) return false;
  --faults.left;
  faults.next += 1 + (faults.seed & 511);
  faults.seed = faults.seed >> 9 | faults.seed << 55;
  return true;
}

void* allocate(std::size_t size) {
  if (failsNow()) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// The growth of a column's buffers, which goes through realloc, or through mapped pages once large:
// failed in the same sequence.
void* failingReallocate(void* block, std::size_t bytes) {
  return failsNow() ? nullptr : std::realloc(block, bytes);
}
void* failingMapPages(std::size_t bytes, bool largePages) {
  return failsNow() ? nullptr : platform::mapPages(bytes, largePages);
}
void* failingRemapPages(void* block, std::size_t oldBytes, std::size_t bytes, bool largePages) {
  return failsNow() ? nullptr : platform::remapPages(block, oldBytes, bytes, largePages);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

struct ProcessEnded {
  int status;
};

[[noreturn]] void unwindToHarness(int status) { throw ProcessEnded{status}; }

Attribute column(const char* name, bool key, const char* a, const char* b, const char* c) {
  Attribute result(name, "VARCHAR(20)", key);
  for (const char* value : {a, b, c}) result.addCell(value);
  return result;
}

// The number of rows of each table, in catalog order; traps on a table whose columns differ in
// length.
std::vector<int> rowsOfEveryTable(const DBEngine& engine) {
  std::vector<int> rows;
  for (const Relation& table : engine.getRelations()) {
    const int count = table.getRowCount();
    for (const Attribute& c : table.viewAttributes()) {
      if (c.getSize() != count) __builtin_trap();
    }
    rows.push_back(count);
  }
  return rows;
}

// After one line the catalog holds the tables it held, each with the rows it had or one more,
// and at most one table more.
void checkLine(const std::vector<int>& before, const std::vector<int>& after) {
  if (after.size() < before.size() || after.size() > before.size() + 1) __builtin_trap();
  for (size_t i = 0; i < before.size(); ++i) {
    if (after[i] != before[i] && after[i] != before[i] + 1) __builtin_trap();
  }
}

// The line with each 0xFF and the byte after it replaced by its run of letters.
void expandRuns(std::string& line) {
  const std::string::size_type first = line.find('\xff');
  if (first == std::string::npos) return;
  std::string expanded(line, 0, first);
  for (std::string::size_type i = first; i < line.size(); ++i) {
    if (line[i] != '\xff') {
      expanded += line[i];
      continue;
    }
    const size_t count = i + 1 < line.size() ? static_cast<unsigned char>(line[++i]) + 1 : 1;
    expanded.append(count * 300, 'v');
  }
  line.swap(expanded);
}

// The input's lines for the session, one per line end. Between two lines it checks the line
// carried out, and the failures are armed while a line is read and carried out only.
class InputLines : public dbms::shell::Lines {
 public:
  InputLines(const std::string& input, const DBEngine& engine) : input(input), engine(engine) {}
  ~InputLines() override { faults.armed = false; }

  bool next(std::string& line) override {
    faults.armed = false;
    if (started) checkLine(before, rowsOfEveryTable(engine));
    if (start >= input.size()) return false;
    std::string::size_type end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    before = rowsOfEveryTable(engine);
    started = true;
    line.assign(input, start, end - start);
    expandRuns(line);
    given.push_back(line);
    start = end + 1;
    faults.armed = true;
    return true;
  }

  // Every line given to the session, in order.
  std::vector<std::string> given;

 private:
  const std::string& input;
  const DBEngine& engine;
  std::string::size_type start = 0;
  std::vector<int> before;
  bool started = false;
};

// One change to a stored table through the programming interface, chosen by `choice`; on
// std::bad_alloc the table is as it was.
void changeTable(DBEngine& engine, unsigned choice) {
  const std::vector<std::string> names = engine.getTableNames();
  if (names.empty()) return;
  Relation& table = engine.getTableFromName(names[(choice >> 3) % names.size()]);
  const std::vector<Attribute>& columns = table.viewAttributes();
  const unsigned pick = choice >> 6;
  const int rows = table.getRowCount();
  Attribute* column = columns.empty()
                          ? nullptr
                          : table.getAttributeByName(columns[pick % columns.size()].getName());
  switch (choice & 7) {
    case 0:
      if (rows > 0) table.removeTuple(static_cast<int>(pick % static_cast<unsigned>(rows)));
      break;
    case 1:
      if (column != nullptr && column->getSize() > 0) {
        column->removeCell(static_cast<int>(pick % static_cast<unsigned>(column->getSize())));
      }
      break;
    case 2:
      if (column != nullptr) column->clearAllValues();
      break;
    case 3:
      if (column != nullptr) *column = Attribute(column->getName(), column->getType(), false);
      break;
    case 4:
      table = engine.getTableFromName(names[pick % names.size()]);
      break;
    case 5:
      table = Relation(table.getTableName());
      break;
    case 6:
      if (column != nullptr) table.renameAttribute(column->getName(), "renamed");
      break;
    default:
      table.insertFromRelation(table);
      break;
  }
}

// The lines of the log file that engine.save() writes.
std::vector<std::string> savedLog(DBEngine& engine) {
  engine.save();
  std::ifstream in("savefile.txt", std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  std::string::size_type end = text.find('\n');
  for (; end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start != text.size()) __builtin_trap();  // every line ends with its line end
  return lines;
}

// The log holds lines given, in order: each one given, or left out when it ran out of memory.
void checkLogged(const std::vector<std::string>& logged, const std::vector<std::string>& given) {
  size_t at = 0;
  for (const std::string& line : logged) {
    while (at < given.size() && given[at] != line) ++at;
    if (at == given.size()) __builtin_trap();
    ++at;
  }
}

// The changes the input's last bytes choose, then the log saved: the lines it took, as given.
void changeAndSave(DBEngine& engine, const std::string& input, std::vector<std::string> given) {
  faults.armed = false;
  const std::vector<std::string> before = savedLog(engine);
  checkLogged(before, given);
  const size_t changes = input.empty() ? 0 : static_cast<unsigned char>(input.back()) % 5;
  for (size_t k = 0; k < changes && k + 1 < input.size(); ++k) {
    const size_t at = input.size() - 2 - k;
    const unsigned choice = static_cast<unsigned char>(input[at]) |
                            static_cast<unsigned>(static_cast<unsigned char>(input[at / 2])) << 8;
    faults.armed = true;
    try {
      changeTable(engine, choice);
    } catch (const std::bad_alloc&) {
    }
    faults.armed = false;
  }
  if (savedLog(engine) != before) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NullBuffer discard;
  static bool ready = [] {
    platform::setProcessEndHandler(unwindToHarness);
    detail::setMemory({failingReallocate, failingMapPages, failingRemapPages});
    std::cout.rdbuf(&discard);
    std::cerr.rdbuf(&discard);  // a script's stop says why there, once per failing input
    return true;
  }();
  (void)ready;

  DBEngine engine;
  engine.createTable("Food", {column("Breakfast", true, "Pancakes", "Waffles", "Biscuits"),
                              column("Lunch", false, "Turkey Sandwich", "Caesar Salad", "Pizza"),
                              column("Dinner", false, "Steak", "Shrimp", "Ribs")});
  const std::string input(reinterpret_cast<const char*>(data), size);
  // For one input in four the command log starts just short of a full block (256 KiB,
  // DBEngine.cpp), so that the input's first lines fill it and it is compressed while the input's
  // allocation failures are armed, zstd's own allocations among them. Every input would run at a
  // third of the speed.
  std::vector<std::string> given;
  if (chooseFailures(input) >> 62 == 0) {
    given.emplace_back((size_t{1} << 18) - 64, '~');
    engine.logCommand(given.back());
  }
  InputLines lines(input, engine);
  try {
    dbms::shell::runSession(lines, engine);
  } catch (const ProcessEnded& ended) {
    if (ended.status != 0 && ended.status != 1) __builtin_trap();
  }
  faults.armed = false;  // EXIT and the other ends leave the session with its line armed
  given.insert(given.end(), lines.given.begin(), lines.given.end());
  changeAndSave(engine, input, std::move(given));
  return 0;
}
