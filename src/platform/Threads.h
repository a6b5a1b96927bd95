// Work split among threads: how many threads an operation may use, and running a number of
// pieces of work on that many threads at once. Internal to the project. Threads are made for
// one call of run and joined before it returns, so no thread outlives the operation that needs
// it, and none is left at the process's exit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dbms::platform {

// The cores this process may run on (sched_getaffinity), at least 1.
unsigned usableCores() noexcept;

// The settings of DBMS_THREADS and DBMS_THREADS_SPLIT in the environment that are not a whole
// number from 1 up and so are ignored, each as NAME=text: DBMS_THREADS then means every usable
// core, DBMS_THREADS_SPLIT each operation's own split.
std::vector<std::string> ignoredThreadSettings();

// The threads an operation may use under `limit`: limit itself when it is between 1 and
// usableCores(), usableCores() when it is above; for 0, the number that the environment
// variable DBMS_THREADS gives (capped the same way), or usableCores() when it is unset or not a
// positive number.
unsigned threadLimit(unsigned limit) noexcept;

// The threads for work over `rows` rows under `limit` (as threadLimit reads it): one for each
// rowsPerThread rows (the operation's measured break-even, unless a test set smallestSplit),
// at most threadLimit(limit), at least 1. One thread runs the work as a single piece on the
// calling thread, as it ran before it was split.
unsigned threadsFor(unsigned limit, std::size_t rows, std::size_t rowsPerThread) noexcept;

// The threads for filling `columns` columns of `rows` values each, one column to a thread
// (runEach): one for each column, at most threadLimit(limit), where the columns are long
// enough to gain (a measured size, unless a test set smallestSplit), else 1.
unsigned threadsForColumns(unsigned limit, std::size_t columns, std::size_t rows) noexcept;

// The rows per thread that every operation takes in place of its own when positive: 0 at start
// unless the environment variable DBMS_THREADS_SPLIT gives a positive number. Tests set it low
// so that small tables take the threaded paths; 0 restores the value at start.
std::size_t smallestSplit() noexcept;
void setSmallestSplit(std::size_t rows) noexcept;

// Piece `piece` of `rows` rows cut into `pieces` nearly equal ranges in order: [begin, end).
struct Range {
  std::size_t begin;
  std::size_t end;
  std::size_t size() const noexcept { return end - begin; }
};
Range rangeOf(std::size_t rows, std::size_t pieces, std::size_t piece) noexcept;

// Calls work(context, i) for each i below pieces, piece 0 on the calling thread and each other
// piece on a thread of its own (on the calling thread when a thread cannot be made), and returns
// when every piece has ended. When pieces throw, the exception of the lowest such piece is
// rethrown once all have ended; the others are dropped. Throws std::bad_alloc before any piece
// runs when it cannot hold their outcomes.
void runPieces(std::size_t pieces, void (*work)(void* context, std::size_t piece), void* context);

// runPieces for a callable: work(i) for each piece i.
template <typename Work>
void runPieces(std::size_t pieces, Work&& work) {
  if (pieces <= 1) {
    if (pieces == 1) work(std::size_t{0});
    return;
  }
  runPieces(
      pieces, [](void* context, std::size_t piece) { (*static_cast<Work*>(context))(piece); },
      &work);
}

// work(i) for each i below items, the items dealt in turn among at most `threads` pieces
// (runPieces): for work on whole columns, one column to a thread.
template <typename Work>
void runEach(std::size_t items, unsigned threads, Work&& work) {
  const std::size_t pieces = items < threads ? items : threads;
  runPieces(pieces, [&](std::size_t piece) {
    for (std::size_t i = piece; i < items; i += pieces) work(i);
  });
}

}  // namespace dbms::platform
