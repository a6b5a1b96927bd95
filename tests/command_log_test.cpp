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
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/CommandLog.h"
#include "test_support.h"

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

// The log is kept in blocks of a fixed size, cut wherever a block fills, and compressed once
// full; a block that does not shrink stays as it is, and the blocks after one that shrinks
// little are compressed with other settings. The log must give back every line byte for byte:
// lines that cross block boundaries, a line longer than several blocks, a long line of noise,
// lines of random words after it, empty lines, a NUL, and lines appended after a read.
TEST_F(InScratchFolder, LogOfManyBlocksGivesBackEveryByte) {
  Generator generate;
  CommandLog log;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    append(log, expected, insertLine(i));
    if (i % 5000 == 0) append(log, expected, "");
  }
  append(log, expected, std::string(900000, 'r') + "an end");
  append(log, expected, generate.noise(700000));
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
