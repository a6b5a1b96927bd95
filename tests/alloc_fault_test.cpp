// Allocation failure at every point. This program replaces the allocation functions with counting
// ones that, once armed, fail exactly the N-th allocation; each case runs for N = 1, 2, ... until
// a run completes without reaching N. After each failed run, what the run changed must be what
// the run without the failing step gives, or what the run with the whole of it gives, and every
// allocation made must have been given back.
//
// What is replaced: malloc, calloc, realloc and free themselves, which glibc then uses for its
// own allocations too (operator new calls malloc), so that a failure anywhere in the C and C++
// libraries is one of the points tried. The sanitizer build cannot replace them, since its
// runtime owns the heap; there operator new and the columns' realloc are replaced instead, and the
// runtime's leak checker checks the same. Either way the pages that large columns map and remap
// are counted and failed in the same sequence, through the columns' memory seam.
//
// Its own executable, since replacing the allocator is a whole-program choice.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <set>
#include <thread>

#include "dbms/Arrow.h"
#include "dbms/Parserv4.h"
#include "engine/ColumnBuffer.h"
#include "platform/Platform.h"
#include "shell/Console.h"
#include "shell/Session.h"
#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

// The allocator's state: lock-free atomic values, so that reading and setting them allocates
// nothing, and the operations' threads can allocate at once.
struct {
  std::atomic<long long> failAt{0};  // the allocation to fail, counted from arming; 0: not armed
  std::atomic<long long> seen{0};    // allocations since arming
  std::atomic<long long> bytes{0};   // the bytes they asked for
  std::atomic<bool> fired{false};    // whether the failAt-th allocation came and failed
  std::atomic<long long> live{0};    // allocations not yet given back
  // Whether the failed one was asked for by the nothrow form (zstd's).
  std::atomic<bool> firedNothrow{false};
} faults;

void arm(long long n) {
  faults.failAt = n;
  faults.seen = 0;
  faults.bytes = 0;
  faults.fired = false;
  faults.firedNothrow = false;
}

void disarm() { faults.failAt = 0; }

// Whether this allocation, of `size` bytes, is the one to fail; counts it when armed.
bool failsNow(std::size_t size) {
  if (faults.failAt == 0) return false;
  faults.bytes += static_cast<long long>(size);
  if (++faults.seen != faults.failAt) return false;
  faults.fired = true;
  return true;
}

}  // namespace

#if DBMS_FAIL_C_ALLOCATOR

extern "C" {

// glibc's allocator under its own names, which stay reachable when malloc is replaced.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);

// Each fails as an exhausted heap does: null, with errno ENOMEM.
void* malloc(std::size_t size) {
  if (failsNow(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = __libc_malloc(size);
  if (block != nullptr) ++faults.live;
  return block;
}

void* calloc(std::size_t count, std::size_t size) {
  if (failsNow(count * size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = __libc_calloc(count, size);
  if (block != nullptr) ++faults.live;
  return block;
}

void* realloc(void* block, std::size_t size) {
  if (failsNow(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* moved = __libc_realloc(block, size);
  if (block == nullptr && moved != nullptr) ++faults.live;
  if (block != nullptr && size == 0 && moved == nullptr) --faults.live;  // realloc freed it
  return moved;
}

// The aligned forms, so that every block that reaches free was counted when it was made.
void* memalign(std::size_t alignment, std::size_t size) {
  if (failsNow(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = __libc_memalign(alignment, size);
  if (block != nullptr) ++faults.live;
  return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  void* block = memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

void free(void* block) {
  if (block == nullptr) return;
  --faults.live;
  __libc_free(block);
}

}  // extern "C"

namespace {
// std::realloc is counted already.
void* (*const countedReallocate)(void*, std::size_t) = std::realloc;
}  // namespace

// zstd allocates through the nothrow operator new, which calls malloc as the library's own does;
// replaced only to mark its failures, so that a test can tell them from the others.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  const bool firedBefore = faults.fired;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr && !firedBefore && faults.fired) faults.firedNothrow = true;
  return block;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}

#else  // operator new and the columns' realloc seam

namespace {

void* allocate(std::size_t size) {
  if (failsNow(size)) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  ++faults.live;
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  --faults.live;
  std::free(block);
}

// The growth of a column's buffers, which goes through realloc rather than operator new: counted
// and failed in the same sequence. Its blocks are freed by the columns with std::free, so the
// leak count leaves them to the sanitizer build's leak checker.
void* countedReallocate(void* block, std::size_t bytes) {
  return failsNow(bytes) ? nullptr : std::realloc(block, bytes);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    faults.firedNothrow = faults.fired.load();
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

#endif

namespace {

// The pages mapped for large column buffers, counted and failed in the same sequence as the rest.
void* countedMapPages(std::size_t bytes, bool largePages) {
  return failsNow(bytes) ? nullptr : platform::mapPages(bytes, largePages);
}
void* countedRemapPages(void* block, std::size_t oldBytes, std::size_t bytes, bool largePages) {
  return failsNow(bytes) ? nullptr : platform::remapPages(block, oldBytes, bytes, largePages);
}

// Puts the counted calls behind every column buffer (on) or the system's back (off).
void countColumnGrowth(bool on) {
  detail::setMemory(on ? detail::Memory{countedReallocate, countedMapPages, countedRemapPages}
                       : detail::systemMemory());
}

const char kOutOfMemory[] = "Failure to execute: out of memory.\n";

struct ProcessEnded {
  int status;
};

[[noreturn]] void unwindToTest(int status) { throw ProcessEnded{status}; }

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every file in folder by name, with its bytes.
std::map<std::string, std::string> filesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  DIR* dir = opendir(folder.c_str());
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") files[name] = contents(folder + "/" + name);
  }
  closedir(dir);
  return files;
}

void emptyFolder(const std::string& folder) {
  for (const auto& file : filesIn(folder)) unlink((folder + "/" + file.first).c_str());
}

std::string describeCatalog(const DBEngine& engine) {
  std::string text;
  for (const Relation& table : engine.getRelations()) text += describe(table) + "\n";
  return text;
}

// Each test works in a fresh folder of its own: "run" is the
// session's working directory, where SAVE writes; the session's input, output and catalog are
// kept beside it.
class AllocationFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.made());
    work = scratch.path();
    run = work + "/run";
    ASSERT_EQ(0, mkdir(run.c_str(), 0777));
    platform::setProcessEndHandler(unwindToTest);
    countColumnGrowth(true);
  }
  void TearDown() override {
    countColumnGrowth(false);
    platform::setProcessEndHandler(nullptr);
  }

  ScratchFolder scratch{ScratchFolder::Enter::no};
  std::string work;
  std::string run;
};

// What a session left behind.
struct Outcome {
  std::string catalog;                       // every table, one per line, in catalog order
  std::string log;                           // the command log as engine.save() writes it
  std::map<std::string, std::string> files;  // what SAVE wrote, by file name
  std::string output;                        // standard output
  int status = -1;                           // how the process would end; -1 at end of input
  long long leaked = 0;                      // allocations made and not given back
  bool operator==(const Outcome& other) const {
    return catalog == other.catalog && files == other.files && status == other.status;
  }
};

// Feeds lines to the shell's session the way the shell reads them, and keeps the index of the
// line being read or carried out when the failing allocation came: a line that cannot be read is
// dropped whole, and the next call returns the line after it.
class CountedLines : public dbms::shell::Lines {
 public:
  explicit CountedLines(int fd) : input(fd) {}
  bool next(std::string& line) override {
    if (!faults.fired) lineOfFailure = taken;
    ++taken;
    platform::print(dbms::shell::kPrompt);
    return input.next(line);
  }
  size_t lineOfFailure = 0;

 private:
  dbms::shell::InputLines input;
  size_t taken = 0;
};

class AllocationFailureInSession : public AllocationFailure {
 protected:
  // Runs the script through the shell's session, failing the failAt-th allocation (none when
  // 0). Sets failedLine to the line the failure fell in.
  Outcome runScript(const std::vector<std::string>& lines, long long failAt,
                    size_t* failedLine = nullptr) {
    std::string script;
    for (const std::string& line : lines) script += line + "\n";
    writeFile(work + "/input", script);
    emptyFolder(run);
    Outcome outcome;
    size_t lineOfFailure = 0;
    // In a thread of its own, so that whatever the shell keeps per thread is made afresh at its
    // first use in each run, as in a new process: glibc ends the process when the registration
    // of a thread_local's destructor cannot allocate. What such an object still holds when the
    // session is over counts as not given back.
    std::thread session([&] {
      const long long liveBefore = faults.live;
      const int in = open((work + "/input").c_str(), O_RDONLY);
      const int out = open((work + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      char here[4096];
      EXPECT_NE(nullptr, getcwd(here, sizeof here));
      EXPECT_EQ(0, chdir(run.c_str()));
      {
        dbms::shell::ConsoleOutput console(out);
        DBEngine engine;
        CountedLines input(in);
        arm(failAt);
        try {
          dbms::shell::runSession(input, engine);
        } catch (const ProcessEnded& ended) {
          outcome.status = ended.status;
        }
        disarm();
        lineOfFailure = input.lineOfFailure;
        writeFile(work + "/catalog", describeCatalog(engine));
        engine.save();
      }
      EXPECT_EQ(0, chdir(here));
      close(in);
      close(out);
      outcome.leaked = faults.live - liveBefore;
    });
    session.join();
    if (failedLine != nullptr) *failedLine = lineOfFailure;
    outcome.catalog = contents(work + "/catalog");
    outcome.output = contents(work + "/output");
    outcome.files = filesIn(run);
    outcome.log = outcome.files["savefile.txt"];
    outcome.files.erase("savefile.txt");
    return outcome;
  }
  Outcome failEachAllocation(const std::vector<std::string>& script,
                             const std::set<size_t>& neverFailed);
};

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Every statement, a table of several columns, a name that three tables share (one of another
// width), values longer than a string holds in place (tokens hold no blanks), a table file written
// and then replaced, a line without its semicolon, a line that runs two statements, and EXIT.
const std::vector<std::string> kScript = {
    "CREATE TABLE People ( id INTEGER , name VARCHAR(20) , city VARCHAR ) PRIMARY KEY ( id ) ;",
    "INSERT INTO People VALUES FROM ( 1 , \"Ann\" , \"Oslo\" ) ;",
    "INSERT INTO People VALUES FROM ( 2 , \"a_name_longer_than_a_short_string\" , \"Rome\" ) ;",
    "CREATE TABLE Twin ( a VARCHAR(8) , b VARCHAR(8) ) ;",
    "CREATE TABLE Twin ( c VARCHAR(8) , d VARCHAR(8) ) ;",
    "CREATE TABLE Twin ( e INTEGER ) ;",
    "INSERT INTO Twin VALUES FROM ( \"a_left_value_long_enough_to_be_held_apart\" , \"right\" ) ;",
    "SHOW People ;",
    "SAVE People ;",
    "UPDATE People SET ( name = \"Bo\" , city = \"Bergen\" ) WHERE ( id = 1 ) ;",
    "DELETE FROM People WHERE ( id = 2 ) ;",
    "OPEN People ;",
    "CLOSE People ;",
    "OPEN CLOSE ;",
    "SHOW People",
    "SHOW Twin ;",
    "SAVE Twin ;",
    "INSERT INTO People VALUES FROM ( 3 , \"Cy\" , \"a_city_with_a_long_name_too\" ) ;",
    "SAVE People ;",
    "EXIT ;",
};

// Runs the script failing each allocation in turn: the failed line is dropped whole or kept
// whole, tables and log alike, and the session goes on. Gives the run without failures. Every
// line fails somewhere, its reading included, but the lines of neverFailed (by index): those that
// allocate nothing once the buffers kept from line to line have grown, or only where the line
// goes through without what failed.
Outcome AllocationFailureInSession::failEachAllocation(const std::vector<std::string>& script,
                                                       const std::set<size_t>& neverFailed) {
  runScript(script, 0);  // what the process makes once, at its first use, is made here
  Outcome whole = runScript(script, 0);
  EXPECT_EQ(0, whole.status);
  EXPECT_EQ(0, whole.leaked);
  std::map<size_t, Outcome> without;  // the script without line k, by k

  long long failures = 0;
  long long keptLine = 0;  // failed runs in which the line's change stayed, the failure after it
  std::map<size_t, int> failuresByLine;
  long long n = 1;
  for (;; ++n) {
    size_t line = 0;
    const Outcome failed = runScript(script, n, &line);
    if (!faults.fired) break;
    const std::string label =
        "allocation " + std::to_string(n) + ", line " + std::to_string(line) + ": " + script[line];
    EXPECT_EQ(0, failed.leaked) << label;
    const size_t messages = occurrences(failed.output, kOutOfMemory);
    EXPECT_GE(1u, messages) << label;
    if (messages == 0) {
      // The allocation failed and a smaller one took its place: the line went through.
      EXPECT_TRUE(failed == whole) << label;
      EXPECT_EQ(whole.log, failed.log) << label;
      continue;
    }
    ++failures;
    ++failuresByLine[line];
    EXPECT_NE(std::string::npos,
              failed.output.find(std::string(kOutOfMemory) + dbms::shell::kPrompt))
        << label;
    if (!without.count(line)) {
      std::vector<std::string> rest = script;
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(line));
      without[line] = runScript(rest, 0);
    }
    const Outcome& dropped = without[line];
    if (failed == whole && !(failed == dropped)) ++keptLine;
    EXPECT_TRUE(failed == dropped || failed == whole) << label << "\ncatalog:\n"
                                                      << failed.catalog << "without the line:\n"
                                                      << dropped.catalog;
    // The log holds the line or not: the lines before it, it, then what the run without it
    // logged after them.
    std::string logWithLine;
    for (size_t i = 0; i <= line; ++i) logWithLine += script[i] + "\n";
    size_t after = 0;
    for (size_t i = 0; i < line; ++i) after = dropped.log.find('\n', after) + 1;
    logWithLine += dropped.log.substr(after);
    EXPECT_TRUE(failed.log == dropped.log || failed.log == logWithLine) << label << "\n"
                                                                        << failed.log;
    // The session went on: every later line was read and answered with a prompt.
    const size_t prompts = occurrences(failed.output, dbms::shell::kPrompt);
    EXPECT_TRUE(prompts == occurrences(dropped.output, dbms::shell::kPrompt) + 1 ||
                prompts == occurrences(whole.output, dbms::shell::kPrompt))
        << label;
  }
  std::set<size_t> failedLines;
  for (const auto& [line, outcome] : without) failedLines.insert(line);
  std::set<size_t> expected;
  for (size_t line = 0; line < script.size(); ++line) {
    if (!neverFailed.count(line)) expected.insert(line);
  }
  EXPECT_EQ(expected, failedLines);
  std::cout << "failed " << failures << " of " << n - 1 << " allocations, in " << without.size()
            << " lines; the line's change stayed in " << keptLine << "\nfailures by line:";
  for (const auto& [line, count] : failuresByLine) std::cout << " " << line + 1 << ":" << count;
  std::cout << "\n";
  return whole;
}

TEST_F(AllocationFailureInSession, EveryAllocationOfEveryStatementFailsOnlyItsLine) {
  // Lines 3 and 18 are INSERTs into room their columns have, line 15 is refused for its
  // semicolon: their tokens are read in place, and nothing else of them allocates. EXIT (line 20)
  // allocates nothing. Lines 2 and 7, the first rows of their tables, fail where their columns
  // make the stores of their values; line 2, the first INSERT, also grows the engine's own buffer
  // for the values of a row, which each engine makes for itself.
  const Outcome whole = failEachAllocation(kScript, {2, 14, 17, 19});
  ASSERT_EQ(2u, whole.files.size()) << "People.txt and Twin.txt";
  ASSERT_EQ(2u, occurrences(whole.catalog, "|a_left_value_long_enough_to_be_held_apart"))
      << whole.catalog;  // both tables of width 2 took the row, the third refused it
}

// INSERTs that the log keeps as references to their rows: runs of one shape into a name two
// tables share, a line of another shape between them, lines that are no INSERT between runs.
const std::vector<std::string> kLoggedInserts = {
    "CREATE TABLE T ( a VARCHAR(48) , b VARCHAR(48) ) ;",
    "CREATE TABLE T ( c VARCHAR(48) , d VARCHAR(48) ) ;",
    "INSERT INTO T VALUES FROM ( \"a_first_value_long_enough_to_be_held_apart\" , \"1\" ) ;",
    "INSERT INTO T VALUES FROM ( \"a_second_value_long_enough_to_be_held_apart\" , \"2\" ) ;",
    "INSERT INTO T VALUES FROM ( \"a_third\" , \"3\" ) ;",
    "INSERT INTO T VALUES FROM (\"another_shape_long_enough_to_be_held_apart\",\"4\") ;",
    "INSERT INTO T VALUES FROM ( \"a_fifth_value_long_enough_to_be_held_apart\" , \"5\" ) ;",
    "SHOW T ;",
    "INSERT INTO T VALUES FROM ( \"a_sixth_value_long_enough_to_be_held_apart\" , \"6\" ) ;",
    "SAVE T ;",
    "INSERT INTO T VALUES FROM ( \"a_seventh_value_long_enough_to_be_held_apart\" , \"7\" ) ;",
    "EXIT ;",
};

TEST_F(AllocationFailureInSession, EveryAllocationOfLoggedInsertsFailsOnlyItsLine) {
  // Lines 5, 9 and 11 are INSERTs into room their columns have, and the log refers to their rows
  // from the runs it holds; line 6 allocates only for a new shape, which the log does without;
  // lines 4 and 7 allocate only to grow their columns, which take a smaller step when one fails,
  // and EXIT (line 12) allocates nothing.
  const Outcome whole = failEachAllocation(kLoggedInserts, {3, 4, 5, 6, 8, 10, 11});
  std::string typed;
  for (const std::string& line : kLoggedInserts) typed += line + "\n";
  EXPECT_EQ(typed, whole.log);
  EXPECT_EQ(2u, occurrences(whole.catalog, "a_seventh_value_long_enough_to_be_held_apart"))
      << whole.catalog;  // both tables of the name took every row
}

// Row i holds "a<i>", "b<i>", "c<i>" for i from offset: two such tables of 20,000 rows are enough
// for the union to spread them over several partitions. Built once, before any allocation is
// failed, and copied into each union afresh.
const Relation& numberedTable(const char* name, int offset) {
  static std::map<std::string, Relation> built;
  auto found = built.find(name);
  if (found != built.end()) return found->second;
  std::vector<Attribute> columns;
  for (const char* prefix : {"a", "b", "c"}) {
    Attribute column(prefix, "VARCHAR(20)", false, 20);
    for (int i = 0; i < 20000; ++i) column.addValue(prefix + std::to_string(offset + i));
    columns.push_back(std::move(column));
  }
  return built.emplace(name, Relation(name, std::move(columns))).first->second;
}

// Rows "a<i>", "b<i>", "c<i>" as numberedTable's, then one row whose first value is `longest`
// bytes long. Built once, before any allocation is failed.
const Relation& tableWithALongValue(const char* name, size_t longest) {
  static std::map<std::string, Relation> built;
  auto found = built.find(name);
  if (found != built.end()) return found->second;
  Relation table = numberedTable(name, 0);
  table.insertTuple({std::string(longest, 'x'), "b", "c"});
  return built.emplace(name, std::move(table)).first->second;
}

// A stream of the batches of the given streams in turn, taking them over: the schema is the
// first's, each batch passed on as it comes, and every stream released with this one.
struct ChainedStreams {
  std::vector<ArrowArrayStream> streams;
  size_t next = 0;
  ArrowArrayStream handle{};

  ArrowArrayStream* stream() {
    handle.get_schema = [](ArrowArrayStream* s, ArrowSchema* out) {
      ArrowArrayStream& first = static_cast<ChainedStreams*>(s->private_data)->streams[0];
      return first.get_schema(&first, out);
    };
    handle.get_next = [](ArrowArrayStream* s, ArrowArray* out) {
      auto* self = static_cast<ChainedStreams*>(s->private_data);
      for (; self->next < self->streams.size(); ++self->next) {
        ArrowArrayStream& from = self->streams[self->next];
        if (const int code = from.get_next(&from, out); code != 0) return code;
        if (out->release != nullptr) return 0;
      }
      out->release = nullptr;
      return 0;
    };
    handle.get_last_error = [](ArrowArrayStream*) -> const char* { return nullptr; };
    handle.release = [](ArrowArrayStream* s) {
      for (ArrowArrayStream& from : static_cast<ChainedStreams*>(s->private_data)->streams) {
        if (from.release != nullptr) from.release(&from);
      }
      s->release = nullptr;
    };
    handle.private_data = this;
    return &handle;
  }
};

// One operation of the programming interface on an engine, with the table it is given; an
// operation that returns a table puts it in result.
struct Operation {
  const char* label;
  std::function<void(DBEngine&, Relation& given, Relation& result)> run;
};

const Operation kOperations[] = {
    {"createTable(name)",
     [](DBEngine& e, Relation&, Relation&) {
       e.createTable("a table name too long to be held in place");
     }},
    {"createTable(name, columns)",
     [](DBEngine& e, Relation&, Relation&) {
       e.createTable("Food", {column("Breakfast", "VARCHAR(20)", {"a value long enough, too"})});
     }},
    {"createTable(table)", [](DBEngine& e, Relation& given, Relation&) { e.createTable(given); }},
    {"insertValues into a name three tables share",
     [](DBEngine& e, Relation&, Relation&) {
       e.insertValues("Food", {"Crepes with a long name", "Soup of the day", "Stew"});
     }},
    {"storeCommands, then save",
     [](DBEngine& e, Relation&, Relation&) {
       e.storeCommands("SHOW Food ;");
       e.save();
     }},
    {"storeCommands of lines that fill log blocks (compressed by zstd), then save",
     [](DBEngine& e, Relation&, Relation&) {
       const std::string line(100000, 'l');
       for (int i = 0; i < 6; ++i) e.storeCommands(line);
       e.save();
     }},
    {"selection",
     [](DBEngine& e, Relation& given, Relation& result) {
       result = e.selection("Lunch", "Turkey Sandwich", given);
     }},
    {"projection",
     [](DBEngine& e, Relation& given, Relation& result) {
       result = e.projection({"Dinner", "Breakfast", "Dinner"}, given);
     }},
    {"rename",
     [](DBEngine& e, Relation& given, Relation&) {
       e.rename(given, {"Breakfast", "Lunch", "Dinner"},
                {"Lunch", "Morning meal of the day", "Supper"});
     }},
    {"setUnion", [](DBEngine& e, Relation& given,
                    Relation& result) { result = e.setUnion(e.getTableFromName("Food"), given); }},
    {"setUnion of tables in several partitions",
     [](DBEngine& e, Relation&, Relation& result) {
       result = e.setUnion(numberedTable("A", 0), numberedTable("B", 10000));
     }},
    {"product",
     [](DBEngine& e, Relation& given, Relation& result) {
       result = e.product("Product of both", e.getTableFromName("Food"), given);
     }},
    {"exportArrowStream, then importArrowStream of it",
     [](DBEngine&, Relation& given, Relation& result) {
       ArrowArrayStream stream{};
       exportArrowStream(given, &stream);
       result = importArrowStream("Back", &stream);
     }},
    {"importArrowStream of many batches, longer values in the later ones",
     [](DBEngine&, Relation&, Relation& result) {
       const Relation* tables[] = {&numberedTable("A", 0), &tableWithALongValue("Wider", 300),
                                   &numberedTable("B", 10000),
                                   &tableWithALongValue("Widest", 70000)};
       ChainedStreams chained;
       chained.streams.resize(std::size(tables));  // each released until exported
       try {
         for (size_t i = 0; i < std::size(tables); ++i) {
           exportArrowStream(*tables[i], &chained.streams[i]);
         }
       } catch (...) {
         chained.stream()->release(&chained.handle);
         throw;
       }
       result = importArrowStream("Back", chained.stream());
     }},
};

class AllocationFailureInEngine : public AllocationFailure {
 protected:
  void SetUp() override {
    AllocationFailure::SetUp();
    saved = std::cout.rdbuf(&discard);
  }
  void TearDown() override {
    std::cout.rdbuf(saved);
    AllocationFailure::TearDown();
  }

  // Runs the operation in a fresh engine holding three tables named "Food" (the last of other
  // columns), with MoarFood as the table it is given. Returns what it left: the catalog, the
  // operation's result and the files in the working directory.
  std::string runOperation(const Operation& op, long long failAt, bool* threw, long long* leaked) {
    char here[4096];
    EXPECT_NE(nullptr, getcwd(here, sizeof here));
    EXPECT_EQ(0, chdir(run.c_str()));
    writeFile("savefile.txt", "the previous log\n");
    const long long liveBefore = faults.live;
    *threw = false;
    {
      DBEngine engine;
      engine.createTable(foodTable());
      engine.createTable(foodTable());
      engine.createTable("Food", {column("Only", "INTEGER", {"1"})});
      Relation given = moarFoodTable();
      Relation result("none");
      arm(failAt);
      try {
        op.run(engine, given, result);
      } catch (const std::bad_alloc&) {
        *threw = true;
      }
      disarm();
      writeFile(work + "/left", describeCatalog(engine) + "given: " + describe(given) + "\n" +
                                    "result: " + describe(result) + "\n");
    }
    *leaked = faults.live - liveBefore;
    EXPECT_EQ(0, chdir(here));
    std::string left = contents(work + "/left");
    for (const auto& file : filesIn(run)) left += file.first + ": " + file.second + "\n";
    emptyFolder(run);
    return left;
  }

  NullBuffer discard;
  std::streambuf* saved = nullptr;
};

TEST_F(AllocationFailureInEngine, EachLeavesEverythingAsItWasWhenAnAllocationFails) {
  for (const Operation& op : kOperations) {
    bool threw = false;
    long long leaked = 0;
    const std::string before =
        runOperation({op.label, [](DBEngine&, Relation&, Relation&) {}}, 0, &threw, &leaked);
    const std::string after = runOperation(op, 0, &threw, &leaked);
    ASSERT_NE(before, after) << op.label << ": the operation changes or gives something";
    long long n = 1;
    for (;; ++n) {
      const std::string left = runOperation(op, n, &threw, &leaked);
      const std::string label = std::string(op.label) + ", allocation " + std::to_string(n);
      EXPECT_EQ(0, leaked) << label;
      if (!faults.fired) break;
      if (threw) {
        // The result is not given, and nothing the operation was to change has changed.
        EXPECT_EQ(before, left) << label;
      } else {
        EXPECT_EQ(after, left) << label;  // a smaller allocation took the failed one's place
      }
    }
    EXPECT_LT(1, n) << op.label << " allocates";
    std::cerr << op.label << ": failed each of " << n - 1 << " allocations\n";
  }
}

// Changes through the programming interface to tables whose rows the log refers to, each
// allocation failing in turn: the change is made whole or not at all, and the log, saved after
// it, gives the lines as typed; then save() itself with each allocation failing, which leaves the
// previous file or the whole log.
TEST_F(AllocationFailureInEngine, ChangesToLoggedRowsAndTheSaveAfterThem) {
  // A line logged as it is that fills a block of the log, so that the save decompresses one.
  const std::string filler(300000, 'f');
  std::vector<std::string> lines = {"CREATE TABLE T ( a VARCHAR(40) , b VARCHAR(40) ) ;",
                                    "CREATE TABLE T ( c VARCHAR(40) , d VARCHAR(40) ) ;", filler};
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    std::string line = "INSERT INTO T VALUES FROM ( \"a_value_long_enough_to_be_held_apart_";
    line.append(n).append("\" , \"b").append(n).append("\" ) ;");
    lines.push_back(line);
    if (i % 16 == 5) lines.push_back("INSERT INTO T VALUES FROM (\"other\",\"shape" + n + "\") ;");
  }
  std::string typed;
  for (const std::string& line : lines) typed += line + "\n";
  const auto typeLines = [&](DBEngine& engine) {
    for (const std::string& line : lines) {
      if (line == filler) {
        engine.storeCommands(line);
      } else {
        parseLine(line, engine);
      }
    }
  };
  auto columnOf = [](DBEngine& e, const char* name) {
    return e.getTableFromName("T").getAttributeByName(name);
  };
  const Operation changes[] = {
      {"removeTuple",
       [](DBEngine& e, Relation&, Relation&) { e.getTableFromName("T").removeTuple(3); }},
      {"removeCell", [&](DBEngine& e, Relation&, Relation&) { columnOf(e, "b")->removeCell(20); }},
      {"clearAllValues",
       [&](DBEngine& e, Relation&, Relation&) { columnOf(e, "a")->clearAllValues(); }},
      {"a column assigned",
       [&](DBEngine& e, Relation&, Relation&) {
         *columnOf(e, "a") = Attribute("a", "VARCHAR", false, 40);
       }},
      {"the table assigned",
       [](DBEngine& e, Relation&, Relation&) { e.getTableFromName("T") = Relation("T"); }},
      {"rename",
       [](DBEngine& e, Relation&, Relation&) {
         Relation& table = e.getTableFromName("T");
         e.rename(table, {"a", "b"}, {"b_renamed", "a_renamed"});
       }},
      {"the table appended to itself",
       [](DBEngine& e, Relation&, Relation&) {
         e.getTableFromName("T").insertFromRelation(e.getTableFromName("T"));
       }},
  };
  char here[4096];
  ASSERT_NE(nullptr, getcwd(here, sizeof here));
  ASSERT_EQ(0, chdir(run.c_str()));
  // Runs the change, failing allocation n of it (saveToo: of the save after it, the change made
  // whole); gives the tables left and the log file, and whether the step failed.
  const auto runChange = [&](const Operation& change, long long n, bool saveToo, bool* threw) {
    writeFile("savefile.txt", "the previous log\n");
    std::string left;
    left.reserve(1 << 16);  // made before the count, and not grown
    const long long liveBefore = faults.live;
    *threw = false;
    {
      DBEngine engine;
      typeLines(engine);
      Relation none("none");
      if (!saveToo) arm(n);
      try {
        change.run(engine, none, none);
      } catch (const std::bad_alloc&) {
        *threw = true;
      }
      disarm();
      left += describeCatalog(engine);
      if (saveToo) arm(n);
      try {
        engine.save();
      } catch (const std::bad_alloc&) {
        *threw = true;
      }
      disarm();
    }
    left += contents("savefile.txt");
    EXPECT_EQ(liveBefore, faults.live) << change.label << ", allocation " << n;
    return left;
  };
  {  // what the parser and the log make once, at their first use
    DBEngine engine;
    typeLines(engine);
    engine.save();
  }
  bool threw = false;
  const std::string before =
      runChange({"nothing", [](DBEngine&, Relation&, Relation&) {}}, 0, false, &threw);
  ASSERT_NE(std::string::npos, before.find(typed));
  for (const Operation& change : changes) {
    const std::string after = runChange(change, 0, false, &threw);
    ASSERT_NE(before, after) << change.label;
    ASSERT_EQ(after.size() - typed.size(), after.find(typed)) << change.label;
    for (bool saveToo : {false, true}) {
      long long n = 1;
      for (;; ++n) {
        const std::string left = runChange(change, n, saveToo, &threw);
        if (!faults.fired) break;
        const std::string label = std::string(change.label) + (saveToo ? ", save" : "") +
                                  ", allocation " + std::to_string(n);
        if (!threw) {
          EXPECT_EQ(after, left) << label;
        } else if (saveToo) {
          EXPECT_EQ(after.substr(0, after.size() - typed.size()) + "the previous log\n", left)
              << label;
        } else {
          EXPECT_EQ(before, left) << label;
        }
      }
      std::cerr << change.label << (saveToo ? ", then save" : "") << ": failed each of " << n - 1
                << " allocations\n";
    }
  }
  ASSERT_EQ(0, chdir(here));
}

// A line that fills a block of the log, which is then compressed, with each allocation failing in
// turn, zstd's own among them: the log holds the whole line or none of it, and nothing leaks; a
// failure inside zstd keeps the block uncompressed and the line logged.
TEST_F(AllocationFailureInEngine, ALineThatFillsALogBlockIsLoggedWholeOrNotAtAll) {
  const std::string first(200000, 'f');
  const std::string second = "a line across the block's end " + std::string(400000, 's');
  char here[4096];
  ASSERT_NE(nullptr, getcwd(here, sizeof here));
  ASSERT_EQ(0, chdir(run.c_str()));
  long long n = 1;
  long long failed = 0;
  long long failedInZstd = 0;  // failed allocations that zstd asked for
  for (;; ++n) {
    const long long liveBefore = faults.live;
    bool threw = false;
    {
      DBEngine engine;
      engine.storeCommands(first);
      arm(n);
      try {
        engine.storeCommands(second);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      disarm();
      engine.save();
      const std::string log = contents("savefile.txt");
      EXPECT_TRUE(log == first + "\n" + (threw ? "" : second + "\n"))
          << "allocation " << n << (threw ? ", failed" : "") << ": " << log.size() << " bytes";
    }
    EXPECT_EQ(liveBefore, faults.live) << "allocation " << n;
    if (!faults.fired) break;
    failed += threw ? 1 : 0;
    if (faults.firedNothrow) {
      ++failedInZstd;
      // A block that zstd has no memory to compress is kept as it is: the line is logged.
      EXPECT_FALSE(threw) << "allocation " << n << ", made by zstd";
    }
  }
  ASSERT_EQ(0, chdir(here));
  // The log holds its compression context from its start; the context's workspace, made at the
  // first block compressed and kept, is the one allocation zstd asks for here.
  EXPECT_EQ(1, failedInZstd);
  std::cerr << "a line across a log block: failed " << failed << " of " << n - 1 << " allocations, "
            << failedInZstd << " of them zstd's\n";
}

// EXIT ; when the log cannot take its line: a log whose open block is full, so that the line
// needs a new block, with each allocation after the line's tokens failing in turn (the log's
// among them). The session ends with status 0 every time, and the log keeps the lines it took:
// the line before, with or without EXIT ;.
TEST_F(AllocationFailureInEngine, ExitEndsTheSessionWhenTheLogCannotTakeItsLine) {
  const std::string exitLine = "EXIT ;";
  const std::string first = "OPEN Food ;";  // a line that makes the shell's buffers
  // The log's blocks are 256 KiB: the first line and this one fill one to its last byte.
  const std::string filler((size_t{1} << 18) - (first.size() + 1) - 1, 'f');
  const std::string took = first + "\n" + filler + "\n";
  arm(LLONG_MAX);
  splitTokens(exitLine);
  const long long tokenAllocations = faults.seen;
  disarm();
  char here[4096];
  ASSERT_NE(nullptr, getcwd(here, sizeof here));
  ASSERT_EQ(0, chdir(run.c_str()));
  long long n = tokenAllocations + 1;
  long long leftOut = 0;  // runs whose log has no room for EXIT ;
  for (;; ++n) {
    int status = -1;
    {
      DBEngine engine;
      engine.setFailureMode(dbms::FailureMode::throwInsteadOfExit);
      dbms::shell::runLine(first, engine, 1);
      engine.storeCommands(filler);
      arm(n);
      try {
        dbms::shell::runLine(exitLine, engine, 3);
      } catch (const ProcessEnded& ended) {
        status = ended.status;
      }
      disarm();
      engine.save();
      const std::string log = contents("savefile.txt");
      EXPECT_TRUE(log == took || log == took + exitLine + "\n")
          << "allocation " << n << ": " << log.size() << " bytes";
      leftOut += log == took ? 1 : 0;
    }
    EXPECT_EQ(0, status) << "allocation " << n;
    if (!faults.fired) break;
  }
  ASSERT_EQ(0, chdir(here));
  EXPECT_LT(0, leftOut) << "no failing allocation kept EXIT ; out of the log";
  std::cerr << "EXIT ; across a log block: " << leftOut << " of " << n - tokenAllocations - 1
            << " failing allocations left it out of the log\n";
}

// The bytes asked for while lines make `tables` tables of 10 rows each, every INSERT kept by the
// log as a reference: each table adds a shape and a source to the log's lists.
long long bytesForTables(int tables) {
  NullBuffer discard;
  std::streambuf* const saved = std::cout.rdbuf(&discard);
  DBEngine engine;
  arm(LLONG_MAX);
  for (int t = 0; t < tables; ++t) {
    const std::string name = "T" + std::to_string(t);
    parseLine("CREATE TABLE " + name + " ( a INTEGER , b VARCHAR(8) ) ;", engine);
    for (int i = 0; i < 10; ++i) {
      const std::string row = std::to_string(i);
      std::string line = "INSERT INTO " + name;
      line.append(" VALUES FROM ( ").append(row).append(" , \"v").append(row).append("\" ) ;");
      parseLine(line, engine);
    }
  }
  const long long bytes = faults.bytes;
  disarm();
  std::cout.rdbuf(saved);
  return bytes;
}

// Many tables: what the log's lists ask for grows with the tables, not with their square (a list
// grown one slot at a time asks for its whole size again at each new table: 10,000 tables took
// ten times as long). Bytes rather than time, which a loaded machine stretches.
TEST(LogGrowth, BytesAskedForGrowWithTheTablesNotTheirSquare) {
  const long long half = bytesForTables(2000);
  const long long whole = bytesForTables(4000);
  EXPECT_LT(whole, 3 * half) << "2,000 tables: " << half << " bytes, 4,000: " << whole;
  std::cerr << "bytes asked for: 2,000 tables " << half << ", 4,000 tables " << whole << "\n";
}

}  // namespace
