#include "platform/Threads.h"

#include <sched.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dbms::platform {

namespace {

// Filling columns one to a thread against one thread for all (relational_bench Product, 6
// columns, paired, 7 cores): 40,000 rows 0.49 ms against 0.46, 90,000 rows 0.90 against 0.99.
const std::size_t kRowsPerCopyThread = 64000;

// The whole number from 1 up that text writes in decimal digits alone, or 0 for any other text
// (a sign, a blank, a letter, nothing, or a number past what an unsigned long holds).
unsigned long wholeNumberIn(const char* text) noexcept {
  if (text == nullptr || *text == '\0') return 0;
  unsigned long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    const unsigned long digit = static_cast<unsigned long>(*p - '0');
    if (value > (ULONG_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// The number the environment variable `name` gives, or 0 when it is unset or gives none.
unsigned long positiveFrom(const char* name) noexcept { return wholeNumberIn(std::getenv(name)); }

// DBMS_THREADS_SPLIT's number, or 0: tests run whole programs with threads on at small sizes
// that way.
std::size_t splitAtStart() noexcept { return positiveFrom("DBMS_THREADS_SPLIT"); }

std::atomic<std::size_t> smallest{splitAtStart()};

unsigned capped(unsigned long threads) noexcept {
  const unsigned cores = usableCores();
  return threads > cores ? cores : static_cast<unsigned>(threads);
}

}  // namespace

std::vector<std::string> ignoredThreadSettings() {
  std::vector<std::string> ignored;
  for (const char* name : {"DBMS_THREADS", "DBMS_THREADS_SPLIT"}) {
    const char* text = std::getenv(name);
    if (text != nullptr && wholeNumberIn(text) == 0)
      ignored.push_back(std::string(name) + "=" + text);
  }
  return ignored;
}

unsigned usableCores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

unsigned threadLimit(unsigned limit) noexcept {
  if (limit != 0) return capped(limit);
  const unsigned long given = positiveFrom("DBMS_THREADS");
  return given > 0 ? capped(given) : usableCores();
}

unsigned threadsFor(unsigned limit, std::size_t rows, std::size_t rowsPerThread) noexcept {
  const std::size_t forced = smallestSplit();
  // Rounds down, so no thread gets less than the threshold: 200,000 rows at 64,000 each give 3.
  // Without an override, rowsPerThread must not be 0.
  const std::size_t byRows = rows / (forced > 0 ? forced : rowsPerThread);
  // Small work returns here, before the environment and the affinity mask are read.
  if (byRows <= 1) return 1;
  const unsigned most = threadLimit(limit);
  return byRows < most ? static_cast<unsigned>(byRows) : most;
}

unsigned threadsForColumns(unsigned limit, std::size_t columns, std::size_t rows) noexcept {
  const std::size_t forced = smallestSplit();
  if (columns <= 1 || rows < (forced > 0 ? forced : kRowsPerCopyThread)) return 1;
  const unsigned most = threadLimit(limit);
  return columns < most ? static_cast<unsigned>(columns) : most;
}

std::size_t smallestSplit() noexcept { return smallest.load(std::memory_order_relaxed); }

void setSmallestSplit(std::size_t rows) noexcept {
  smallest.store(rows == 0 ? splitAtStart() : rows, std::memory_order_relaxed);
}

Range rangeOf(std::size_t rows, std::size_t pieces, std::size_t piece) noexcept {
  const std::size_t base = rows / pieces;
  const std::size_t extra = rows % pieces;
  // The first `extra` pieces take one row more, so later ones start shifted by all of them: 10
  // rows in 4 pieces give [0,3), [3,6), [6,8), [8,10).
  const std::size_t begin = piece * base + (piece < extra ? piece : extra);
  return {begin, begin + base + (piece < extra ? 1 : 0)};
}

void runPieces(std::size_t pieces, void (*work)(void* context, std::size_t piece), void* context) {
  std::vector<std::exception_ptr> failures(pieces);
  std::vector<std::thread> threads;
  // Reserved before any thread starts, so that growing the vector cannot fail while threads run.
  // Needs pieces of at least 1, since 0 would wrap.
  threads.reserve(pieces - 1);
  // Each piece writes only its own slot, so no lock is needed; the joins make the slots visible
  // here.
  auto runOne = [&failures, work, context](std::size_t piece) noexcept {
    try {
      work(context, piece);
    } catch (...) {
      failures[piece] = std::current_exception();
    }
  };
  for (std::size_t piece = 1; piece < pieces; ++piece) {
    try {
      threads.emplace_back(runOne, piece);
    } catch (...) {
      // No thread to be had (no memory for one, or the system refused): the piece runs here.
      runOne(piece);
    }
  }
  runOne(0);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace dbms::platform
