#include "platform/Threads.h"

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Not yet tuned: with pieces of this many rows the union of 2 x 100,000 rows took 4.4-4.5 ms on
// 7 threads against 4.2-6.2 on one, the selection of 100,000 rows 0.49-0.59 ms against 0.40-0.42
// (relational_bench, 2 paired rounds); the union of 2 x 10M rows 330-422 ms against 1004-1203.
const std::size_t kSmallestSplit = 50000;

// A positive number in the environment variable `name`, or 0.
unsigned long positiveFrom(const char* name) noexcept {
  const char* text = std::getenv(name);
  if (text == nullptr) return 0;
  char* end = nullptr;
  const unsigned long given = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' ? given : 0;
}

// The measured size unless DBMS_THREADS_SPLIT gives one: tests run whole programs with threads
// on at small sizes that way.
std::size_t splitAtStart() noexcept {
  const unsigned long given = positiveFrom("DBMS_THREADS_SPLIT");
  return given > 0 ? given : kSmallestSplit;
}

std::atomic<std::size_t> smallest{splitAtStart()};

unsigned capped(unsigned long threads) noexcept {
  const unsigned cores = usableCores();
  return threads > cores ? cores : static_cast<unsigned>(threads);
}

}  // namespace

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

unsigned threadsFor(unsigned limit, std::size_t rows) noexcept {
  const std::size_t split = smallestSplit();
  const std::size_t byRows = rows / split;
  if (byRows <= 1) return 1;
  const unsigned most = threadLimit(limit);
  return byRows < most ? static_cast<unsigned>(byRows) : most;
}

std::size_t smallestSplit() noexcept { return smallest.load(std::memory_order_relaxed); }

void setSmallestSplit(std::size_t rows) noexcept {
  smallest.store(rows == 0 ? splitAtStart() : rows, std::memory_order_relaxed);
}

Range rangeOf(std::size_t rows, std::size_t pieces, std::size_t piece) noexcept {
  const std::size_t base = rows / pieces;
  const std::size_t extra = rows % pieces;
  const std::size_t begin = piece * base + (piece < extra ? piece : extra);
  return {begin, begin + base + (piece < extra ? 1 : 0)};
}

void runPieces(std::size_t pieces, void (*work)(void* context, std::size_t piece), void* context) {
  std::vector<std::exception_ptr> failures(pieces);
  std::vector<std::thread> threads;
  threads.reserve(pieces - 1);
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

}  // namespace platform
