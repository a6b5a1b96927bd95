// Helpers shared by the unit tests: capturing what the code prints, the sample tables, and a
// one-line picture of a table that one assertion can compare whole.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dbms/DBApp.h"
#include "engine/ColumnBuffer.h"
#include "harness.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

// Collects everything printed to stream (std::cout unless given) while it lives.
class CaptureOutput {
 public:
  explicit CaptureOutput(std::ostream& stream = std::cout)
      : stream(stream), saved(stream.rdbuf(captured.rdbuf())) {}
  ~CaptureOutput() { stream.rdbuf(saved); }
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;
  std::string text() const { return captured.str(); }

 private:
  std::ostringstream captured;
  std::ostream& stream;
  std::streambuf* saved;
};

// While it lives, standard error goes to a file of its own, outside the test's folder.
class CaptureErrors {
 public:
  CaptureErrors() : file(std::tmpfile()), saved(dup(2)) { dup2(fileno(file), 2); }
  ~CaptureErrors() {
    restore();
    (void)std::fclose(file);
  }
  // What was written to standard error; standard error is the process's own again.
  std::string text() {
    restore();
    std::string written;
    std::rewind(file);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
      written.push_back(static_cast<char>(c));
    }
    return written;
  }

 private:
  void restore() {
    if (saved < 0) return;
    dup2(saved, 2);
    close(saved);
    saved = -1;
  }
  std::FILE* file;
  int saved;
};

// Runs each test in a fresh empty working directory of its own, removed afterwards with what the
// test wrote there (SAVE and the engine's log write into the working directory).
class InScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.made()); }
  ScratchFolder scratch;
};

// While it lives, the requests column buffers make for memory (a realloc, a mapping of pages or
// a remapping, each the call production makes) fail at the failAt-th from its start (counted from
// 1; 0: none fails), and at every request after that when `sticky`.
class FailingGrowth {
 public:
  explicit FailingGrowth(int failAt, bool sticky = false) {
    countdown = failAt;
    keepFailing = sticky;
    failures = 0;
    lastCall = "";
    system = detail::setMemory({&reallocate, &mapPages, &remapPages});
  }
  ~FailingGrowth() { detail::setMemory(system); }
  FailingGrowth(const FailingGrowth&) = delete;
  FailingGrowth& operator=(const FailingGrowth&) = delete;
  // How many requests have been refused.
  static int refused() { return failures; }
  // The last request refused: "realloc", "map" or "remap"; "" for none.
  static const char* lastRefused() { return lastCall; }

 private:
  static bool refuses(const char* call) {
    if (countdown == 0 || --countdown != 0) return false;
    countdown = keepFailing ? 1 : 0;
    ++failures;
    lastCall = call;
    return true;
  }
  static void* reallocate(void* block, size_t bytes) {
    return refuses("realloc") ? nullptr : system.reallocate(block, bytes);
  }
  static void* mapPages(size_t bytes, bool largePages) {
    return refuses("map") ? nullptr : system.mapPages(bytes, largePages);
  }
  static void* remapPages(void* block, size_t oldBytes, size_t bytes, bool largePages) {
    return refuses("remap") ? nullptr : system.remapPages(block, oldBytes, bytes, largePages);
  }
  static inline detail::Memory system = detail::systemMemory();
  static inline int countdown = 0;
  static inline bool keepFailing = false;
  static inline int failures = 0;
  static inline const char* lastCall = "";
};

// Runs `step` on a fresh object from `make` with the 1st, 2nd, ... buffer request failing, and
// every one after it (a growth that fails retries smaller), until
// a run meets no failure. After each failed run the object must be as `make` built it. Returns
// the number of runs that failed.
template <typename Make, typename Step, typename Describe>
int failEachGrowthInTurn(Make make, Step step, Describe describeIt, const char* label) {
  for (int failAt = 1;; ++failAt) {
    auto subject = make();
    const std::string before = describeIt(subject);
    bool threw = false;
    {
      FailingGrowth failing(failAt, true);
      try {
        step(subject);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    if (!threw) return failAt - 1;
    EXPECT_EQ(before, describeIt(subject)) << label << ", growth " << failAt << " failing";
  }
}

inline Attribute column(std::string name, std::string type, std::vector<std::string> values,
                        bool key = false, int width = 0) {
  Attribute result(std::move(name), std::move(type), key, width);
  for (std::string& value : values) result.addCell(std::move(value));
  return result;
}

inline Relation foodTable() {
  return Relation("Food",
                  {column("Breakfast", "VARCHAR(20)", {"Pancakes", "Waffles", "Biscuits"}, true),
                   column("Lunch", "VARCHAR(20)", {"Turkey Sandwich", "Caesar Salad", "Pizza"}),
                   column("Dinner", "VARCHAR(20)", {"Steak", "Shrimp", "Ribs"})});
}

inline Relation moarFoodTable() {
  return Relation("MoarFood",
                  {column("Breakfast", "VARCHAR(20)", {"Pancakes", "Bacon", "Eggs"}, true),
                   column("Lunch", "VARCHAR(20)", {"Turkey Sandwich", "Pasta Salad", "Taco"}),
                   column("Dinner", "VARCHAR(20)", {"Steak", "Fajitas", "Spaghetti"})});
}

// "name(col:type*:width,...)|v,v|v,v": "*" marks a key column; then each column's values,
// column by column, so a ragged table shows as it is.
inline std::string describe(const Relation& table) {
  std::string text = table.getTableName() + "(";
  const std::vector<Attribute>& columns = table.viewAttributes();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) text += ",";
    text += columns[i].getName() + ":" + columns[i].getType() + (columns[i].isKey() ? "*" : "") +
            ":" + std::to_string(columns[i].getWidth());
  }
  text += ")";
  for (const Attribute& c : columns) {
    text += "|";
    for (size_t j = 0; j < c.viewValues().size(); ++j) {
      text += j ? "," : "";
      text += c.viewValues()[j];
    }
  }
  return text;
}
