// The command log: the unit itself, and the engine's logging and saving through it.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "dbms/Parserv4.h"
#include "engine/CommandLog.h"
#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

using dbms::detail::CommandLog;

namespace {

// The names in the working directory, sorted, one per line.
std::string listing() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string lines;
  for (const std::string& name : names) lines += name + "\n";
  return lines;
}

std::string contents(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pseudo-random bytes, which zstd cannot shrink, and lines like the shell's of random words,
// which compress to about two fifths; the same for every run.
class Generator {
 public:
  std::string noise(size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(next());
    return bytes;
  }
  std::string wordsLine(int i) {
    std::string word = noise(24);
    for (char& c : word) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    return "INSERT INTO P VALUES FROM ( " + std::to_string(i) + " , \"" + word + "\" ) ;";
  }

 private:
  uint8_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint8_t>(state >> 56);
  }
  uint64_t state = 42;
};

// A line of W1's kind, which compresses to a small part of its size.
std::string insertLine(int i) {
  return "INSERT INTO T VALUES FROM ( \"a" + std::to_string(i) + "\" ) ;";
}

// Appends the line to the log and, with its line end, to what the log must give back.
void append(CommandLog& log, std::string& expected, const std::string& line) {
  log.append(line);
  expected += line + "\n";
}

// The same through appendHeld, the line settled before it goes.
void appendHeld(CommandLog& log, std::string& expected, const std::string& line) {
  log.appendHeld(line);
  expected += line + "\n";
  log.settle();
}

// The log is kept in blocks of a fixed size, cut wherever a block fills, and compressed once
// full; a block that does not shrink stays as it is, and the blocks after one that shrinks
// little are compressed with other settings. The log must give back every line byte for byte:
// lines that cross block boundaries, a line longer than several blocks, a long line of noise,
// lines of random words after it, empty lines, a NUL, and lines appended after a read; every
// other line of the first ones, and the noise, held by their caller until settled.
TEST_F(InScratchFolder, LogOfManyBlocksGivesBackEveryByte) {
  Generator generate;
  CommandLog log;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    (i % 2 == 0 ? append : appendHeld)(log, expected, insertLine(i));
    if (i % 5000 == 0) append(log, expected, "");
  }
  append(log, expected, std::string(900000, 'r') + "an end");
  appendHeld(log, expected, generate.noise(700000));
  append(log, expected, "after the noise");
  for (int i = 0; i < 20000; ++i) append(log, expected, generate.wordsLine(i));
  append(log, expected, std::string("\0with a NUL\0\0", 13));
  ASSERT_GT(expected.size(), 2000000u) << "several blocks of the log";
  EXPECT_EQ(expected.size(), log.textSize());
  EXPECT_TRUE(log.text() == expected) << "the first read";
  for (size_t size : {100000, 300000, 5}) append(log, expected, generate.noise(size));
  EXPECT_TRUE(log.text() == expected) << "the read after more lines";
  ASSERT_TRUE(log.writeTo("log.txt"));
  EXPECT_TRUE(contents("log.txt") == expected) << "the file written";
}

// A line held by its caller is in the log at once, in every read, and is copied before the next
// line is logged or when settled, once: the caller may then change or drop its text.
TEST_F(InScratchFolder, HeldLineIsLoggedBeforeItIsCopied) {
  CommandLog log;
  std::string expected;
  append(log, expected, "CREATE TABLE T ( a INTEGER ) ;");
  std::string line = "SHOW T ;";
  log.appendHeld(line);
  expected += line + "\n";
  EXPECT_EQ(expected.size(), log.textSize());
  EXPECT_TRUE(log.text() == expected) << "read while held";
  ASSERT_TRUE(log.writeTo("log.txt"));
  EXPECT_TRUE(contents("log.txt") == expected) << "written while held";
  append(log, expected, "SAVE T ;");
  line.assign(line.size(), 'x');
  EXPECT_TRUE(log.text() == expected) << "copied by the next line";
  log.appendHeld(line);
  expected += line + "\n";
  log.settle();
  log.settle();
  line = "gone";
  EXPECT_TRUE(log.text() == expected) << "settled twice";
}

// What each kind of text costs the log: noise is held as it is, never in more bytes than its
// text; lines of random words after it, compressed with the quicker settings, still shrink to
// under half (their literals coded: left as they are, they would take more than half); W1's
// lines, which keep the first settings, to under a fifth (the quicker ones would take more than
// a quarter). The block being filled is held as it is, so each log is many blocks long.
TEST(CommandLog, HoldsEachKindOfTextInNoMoreThanItsShare) {
  Generator generate;
  CommandLog log;
  std::string expected;
  append(log, expected, generate.noise(3 << 18));
  EXPECT_EQ(log.textSize(), log.storedSize()) << "noise";
  const size_t noiseSize = log.textSize();
  for (int i = 0; i < 100000; ++i) append(log, expected, generate.wordsLine(i));
  EXPECT_LT(2 * (log.storedSize() - noiseSize), log.textSize() - noiseSize) << "random words";
  EXPECT_TRUE(log.text() == expected);
  CommandLog compressible;
  for (int i = 0; i < 200000; ++i) compressible.append(insertLine(i));
  EXPECT_LT(5 * compressible.storedSize(), compressible.textSize()) << "W1's lines";
}

#if !DBMS_SANITIZED
// Appends a line of random words, a line of noise and another after it (the block it completes,
// all noise, is kept as it is), each longer than several blocks, to a log of some blocks, under
// an address-space limit raised step by step from what the process uses until the append
// succeeds. Tells whether every failed append threw std::bad_alloc and left the log as it was,
// each line failed at least once, and the successful append added the whole line. Every allocation
// of 64 KiB or more is mapped, and unmapped when freed, so that none finds room the process held
// already: the steps reach the failures of the blocks' room and of zstd's contexts in turn.
bool appendsPastTheAddressLimitLeaveTheLogAsItWas() {
  if (mallopt(M_MMAP_THRESHOLD, 1 << 16) != 1) return false;
  Generator generate;
  CommandLog log;
  std::string expected;
  for (int i = 0; i < 10000; ++i) append(log, expected, generate.wordsLine(i));
  std::string words;
  while (words.size() < 1200000) words += generate.wordsLine(0) + " ";
  const std::string lines[] = {words, generate.noise(1100000), generate.noise(700000)};
  rlimit unlimited{};
  if (getrlimit(RLIMIT_AS, &unlimited) != 0) return false;
  for (const std::string& line : lines) {
    for (size_t step = 0;; ++step) {
      std::ifstream statm("/proc/self/statm");
      size_t pages = 0;
      statm >> pages;
      const size_t limit = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + (step << 14);
      const rlimit limited{limit, unlimited.rlim_max};
      if (setrlimit(RLIMIT_AS, &limited) != 0) return false;
      bool threw = false;
      try {
        log.append(line);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      if (setrlimit(RLIMIT_AS, &unlimited) != 0) return false;
      if (!threw) {
        if (step == 0) return false;  // no failure tried
        expected += line + "\n";
      }
      if (log.textSize() != expected.size() || log.text() != expected) return false;
      if (!threw) break;
    }
  }
  return true;
}
#endif

TEST(CommandLog, FailedAppendLeavesTheLogAsItWas) {
#if DBMS_SANITIZED
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#else
  // A process of its own, started afresh: the heap that earlier tests left would serve
  // allocations without new mappings.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(appendsPastTheAddressLimitLeaveTheLogAsItWas() ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
#endif
}

TEST_F(InScratchFolder, SaveWritesOneLinePerCommandAndReplacesTheFile) {
  DBEngine engine;
  engine.save();
  EXPECT_EQ("", contents("savefile.txt"));
  engine.storeCommands("SHOW Food ;");
  engine.storeCommands("");
  engine.storeCommands("  no semicolon");
  engine.save();
  engine.save();
  EXPECT_EQ("SHOW Food ;\n\n  no semicolon\n", contents("savefile.txt"));
  EXPECT_EQ("savefile.txt\n", listing());
}

// Every line given to the console is logged exactly as read, before and whether or not it parses.
TEST_F(InScratchFolder, ParseLogsEveryLineAsRead) {
  DBEngine engine;
  engine.createTable(foodTable());
  const std::vector<std::string> lines = {
      "", " \t", "SHOW Food;", "show Food ;", "OPEN CLOSE ;", "SHOW Food ;\r"};
  {
    CaptureOutput out;
    for (const std::string& line : lines) parse(line, engine);
  }
  engine.save();
  EXPECT_EQ("\n \t\nSHOW Food;\nshow Food ;\nOPEN CLOSE ;\nSHOW Food ;\r\n",
            contents("savefile.txt"));
}

TEST_F(InScratchFolder, SaveThatCannotWriteReportsAndLeavesNoTemporaryFile) {
  ASSERT_EQ(0, mkdir("savefile.txt", 0755));
  DBEngine engine;
  engine.storeCommands("x");
  CaptureOutput out;
  engine.save();
  EXPECT_EQ("Failure to save: the file could not be written.\n", out.text());
  EXPECT_EQ("savefile.txt\n", listing());
}

// Saves a log larger than a file-size limit of 100 bytes, with the limit's signal ignored, and
// tells whether the failure was reported and the previous file and folder left as they were.
// The death test below runs it in a child process, which alone takes the limit.
bool saveFailsPartWayAndKeepsPreviousFile() {
  if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return false;
  rlimit limit{100, 100};
  setrlimit(RLIMIT_FSIZE, &limit);
  DBEngine engine;
  for (int i = 0; i < 50; ++i) engine.storeCommands("INSERT INTO Food ;");
  CaptureOutput out;
  engine.save();
  return out.text() == "Failure to save: the file could not be written.\n" &&
         contents("savefile.txt") == "previous log\n" && listing() == "savefile.txt\n";
}

TEST_F(InScratchFolder, SaveThatFailsPartWayKeepsThePreviousFile) {
  {
    std::ofstream previous("savefile.txt");
    previous << "previous log\n";
  }
  EXPECT_EXIT(std::_Exit(saveFailsPartWayAndKeepsPreviousFile() ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace

// A logged INSERT that its row rebuilds is held as a reference to the row; save() must still write
// every line as it was typed. The fixture logs, through the console's parser, CREATE lines, lines
// of W1's and W3's kinds, and INSERTs with tabs, CR, several blanks, quotes inside values, a NUL,
// bytes above 0x7F, values that spell keywords or parentheses, an empty value, refused and
// malformed lines; a second table shares the name T. Statements that would end the process throw.
class LoggedRows : public InScratchFolder {
 protected:
  // Gives the line to the parser and remembers it as the log must give it back.
  void type(const std::string& line) {
    CaptureOutput quiet;
    try {
      parseLine(line, *engine);
    } catch (const dbms::Error&) {
    }
    typed += line + "\n";
  }
  void typeTables() {
    type("CREATE TABLE T ( a VARCHAR(20) , b VARCHAR(20) , c VARCHAR(20) ) ;");
    type(
        "CREATE TABLE P ( id INTEGER , name VARCHAR(24) , city VARCHAR(24) , note VARCHAR(24) ) ;");
    type("CREATE TABLE T ( x VARCHAR(20) , y VARCHAR(20) , z VARCHAR(20) ) ;");
  }
  void typeRows(int from, int to) {
    Generator generate;
    for (int i = from; i < to; ++i) {
      const std::string n = std::to_string(i);
      std::string w1 = "INSERT INTO T VALUES FROM ( \"a";
      for (const char* next : {"\" , \"b", "\" , \"c", "\" ) ;"}) w1.append(n).append(next);
      type(w1);
      std::string words = generate.noise(12);
      for (char& c : words) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
      type("INSERT INTO P VALUES FROM ( " + n + " , \"" + words.substr(0, 3 + i % 5) + "\" , \"" +
           words.substr(3) + "\" , \"" + words.substr(i % 7) + "\" ) ;");
      if (i % 97 == 0) {
        for (const std::string& odd : oddLines()) type(odd);
      }
    }
  }
  static constexpr char kNulAndHighBytes[] =
      "INSERT INTO T VALUES FROM ( \"n\0l\" , \"\xc3\xa9t\xe9\" , \"\xff\" ) ;";
  static std::vector<std::string> oddLines() {
    return {"INSERT INTO T VALUES FROM (\t\"tab\" ,\t\"x\" , \"y\" ) ;",
            "INSERT INTO T VALUES FROM ( \"cr\" , \"x\" , \"y\" ) ;\r",
            "  INSERT   INTO T  VALUES FROM (  \"a\"  ,   \"a\" ,\"a\"   )   ;  ",
            "INSERT INTO T VALUES FROM ( \"in\"side\" , \"\"\" , \"tail\"after ) ;",
            std::string(kNulAndHighBytes, sizeof kNulAndHighBytes - 1),
            "INSERT INTO T VALUES FROM ( \"T\" , \"INTO\" , \"(\" ) ;",
            "INSERT INTO T VALUES FROM ( \"\" , \"\" , \"\" ) ;",
            "INSERT INTO T VALUES FROM ( \"a\" \"b\" \"c\" ) ;",
            "INSERT INTO T VALUES FROM ( \"short\" ) ;",
            "INSERT INTO P VALUES FROM ( \"1\" , \"a\" , \"b\" , \"c\" ) ;",
            "INSERT INTO T VALUES FROM ( \"a\" , \"b\" , \"c\" ) ",
            "INSERT INTO Nowhere VALUES FROM ( \"a\" ) ;",
            "SHOW T ;"};
  }
  // Saves the log and compares it with the lines typed.
  void expectSavedAsTyped(const std::string& when) {
    engine->save();
    EXPECT_TRUE(contents("savefile.txt") == typed) << when;
  }

  static std::unique_ptr<DBEngine> newEngine() {
    auto made = std::make_unique<DBEngine>();
    made->setFailureMode(dbms::FailureMode::throwInsteadOfExit);
    return made;
  }

  std::unique_ptr<DBEngine> engine = newEngine();
  std::string typed;
};

TEST_F(LoggedRows, SaveWritesTheTranscriptsInputsAsTyped) {
  for (const auto& entry : std::filesystem::directory_iterator(DBMS_TRANSCRIPTS)) {
    typed.clear();
    engine = newEngine();
    const std::string input = contents((entry.path() / "input").c_str());
    for (size_t at = 0; at < input.size();) {
      const size_t end = std::min(input.find('\n', at), input.size());
      type(input.substr(at, end - at));
      at = end + 1;
    }
    expectSavedAsTyped(entry.path().filename().string());
  }
}

// Changes made through the programming interface to tables whose rows the log refers to, each
// made twice: after some rows, and again after more rows logged since the first.
TEST_F(LoggedRows, SaveWritesTheLinesAsTypedAfterTheirRowsChange) {
  auto columnOf = [](DBEngine& e, const char* table, const char* name) {
    return e.getTableFromName(table).getAttributeByName(name);
  };
  const std::vector<std::pair<const char*, std::function<void(DBEngine&)>>> changes = {
      {"a logged row removed", [](DBEngine& e) { e.getTableFromName("T").removeTuple(3); }},
      {"a value of one column removed",
       [&](DBEngine& e) { columnOf(e, "P", "city")->removeCell(0); }},
      {"a column cleared", [&](DBEngine& e) { columnOf(e, "T", "a")->clearAllValues(); }},
      {"a column assigned",
       [&](DBEngine& e) { *columnOf(e, "T", "b") = Attribute("b", "VARCHAR", false, 20); }},
      {"a column moved out and destroyed, another put in its place",
       [&](DBEngine& e) {
         Attribute* column = columnOf(e, "P", "name");
         { Attribute gone = std::move(*column); }
         *column = Attribute("name", "VARCHAR", false, 24);
       }},
      {"two columns swapped",
       [&](DBEngine& e) { std::swap(*columnOf(e, "T", "a"), *columnOf(e, "T", "c")); }},
      {"the table assigned", [](DBEngine& e) { e.getTableFromName("P") = Relation("P"); }},
      {"the table's columns renamed",
       [](DBEngine& e) {
         Relation& table = e.getTableFromName("T");
         std::vector<std::string> names = table.getAttributeNames();
         std::rotate(names.begin(), names.begin() + 1, names.end());
         e.rename(table, table.getAttributeNames(), names);
       }},
      {"a column added to the table",
       [](DBEngine& e) {
         e.getTableFromName("T").insertAttributes({Attribute("d", "VARCHAR", false, 20)});
       }},
      {"the table appended to itself",
       [](DBEngine& e) { e.getTableFromName("T").insertFromRelation(e.getTableFromName("T")); }},
      {"tables created until the catalog moves",
       [](DBEngine& e) {
         for (int i = 0; i < 40; ++i) e.createTable("X" + std::to_string(i));
       }},
  };
  for (const auto& [name, change] : changes) {
    typed.clear();
    engine = newEngine();
    typeTables();
    typeRows(0, 300);
    change(*engine);
    expectSavedAsTyped(std::string(name) + ", once");
    typeRows(300, 600);
    change(*engine);
    expectSavedAsTyped(std::string(name) + ", twice");
  }
}

// A session of INSERTs costs the log a few words, whatever the number of rows: consecutive
// rows of one shape are one run, whether the line is held by its caller and the values are views
// into it (the bytes between them are compared) or the line is copied and the values apart from
// it. A line that the row does not rebuild stays text.
TEST(CommandLog, ConsecutiveInsertsOfOneShapeAreOneRun) {
  CommandLog log;
  Relation table("T", {Attribute("a", "VARCHAR", false, 20), Attribute("b", "VARCHAR", false, 20)});
  std::string expected;
  const std::string head = "INSERT INTO T VALUES FROM ( \"";
  for (int i = 0; i < 100000; ++i) {
    const std::string a = "a" + std::to_string(i);
    const std::string b = std::string(i % 30, 'b');
    std::string line = head;
    line.append(a).append("\" , \"").append(b).append("\" ) ;");
    table.insertRow({a, b});
    if (i % 2 == 0) {
      append(log, expected, line);
      log.referLastLine(0, table.viewAttributes(), {a, b});
    } else {
      log.appendHeld(line);
      expected += line + "\n";
      const std::string_view typed = line;
      log.referLastLine(0, table.viewAttributes(),
                        {typed.substr(head.size(), a.size()),
                         typed.substr(head.size() + a.size() + 5, b.size())});
      log.settle();
    }
  }
  EXPECT_LT(log.storedSize(), 200u);
  // Lines typed otherwise, whose values are views into the typed text: they are kept exactly,
  // as text or as references of a shape of their own.
  const std::string quoted = "INSERT INTO T VALUES FROM ( \"x\" , \"y\" ) ;";
  const std::string blanks = "INSERT INTO T VALUES FROM (  \"x\" , \"y\" ) ;";
  struct Case {
    const char* label;
    const std::string& line;
    size_t first, second;  // where the values' views start in the line
    const char* row[2];    // the row the table takes
  };
  const Case cases[] = {
      {"one more blank between the values' pieces", blanks, 30, 36, {"x", "y"}},
      {"the row's values given out of order", quoted, 35, 29, {"y", "x"}},
      {"a value that takes in the next piece", quoted, 29, 35, {"x\" ,", "y"}},
  };
  for (const Case& c : cases) {
    log.appendHeld(c.line);
    expected += c.line + "\n";
    table.insertRow({c.row[0], c.row[1]});
    const std::string_view typed = c.line;
    log.referLastLine(0, table.viewAttributes(),
                      {typed.substr(c.first, std::strlen(c.row[0])),
                       typed.substr(c.second, std::strlen(c.row[1]))});
    EXPECT_TRUE(log.text() == expected) << c.label << ", held";
    log.settle();
    EXPECT_TRUE(log.text() == expected) << c.label << ", settled";
  }
  // A row that the line does not hold.
  append(log, expected, quoted);
  table.insertRow({"x", "z"});
  log.referLastLine(0, table.viewAttributes(), {"x", "z"});
  EXPECT_EQ(expected.size(), log.textSize());
  EXPECT_TRUE(log.text() == expected);
}
