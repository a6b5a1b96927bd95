// How long this machine takes to hand out memory: the first writes to a mapping of MiB mebibytes
// on every core the process may use, once straight after the same amount was freed and once after
// the machine's free memory lay unused for some seconds. A virtual machine whose host takes back
// the guest's free pages (free page reporting) pays far more for the second; the operations at
// ten million rows pay it on their scratch and result pages, the same operations at a million
// rows hardly at all, so read their growth beside these figures.
//
//   fresh_pages [MiB [SECONDS]]    (defaults: 200 MiB, 3 seconds)
//
// Prints one line of JSON: {"mib": M, "threads": T, "reused_ms": [...], "idle_ms": [...]}, three
// samples of each.
#include <sched.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Maps bytes with large pages asked for, as the engine maps its large blocks, writes one byte of
// every page on `threads` threads, each over a range of its own, and gives the mapping back;
// returns the milliseconds the writes took, or a negative figure when nothing could be mapped.
double firstWrites(size_t bytes, unsigned threads) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return -1;
#ifdef MADV_HUGEPAGE
  ::madvise(block, bytes, MADV_HUGEPAGE);
#endif
  char* const bytesAt = static_cast<char*>(block);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([=] {
      const size_t begin = bytes / threads * t;
      const size_t end = t + 1 == threads ? bytes : bytes / threads * (t + 1);
      for (size_t at = begin; at < end; at += 4096) bytesAt[at] = 1;
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double took = millisecondsSince(start);
  ::munmap(block, bytes);
  return took;
}

std::string list(const std::vector<double>& samples) {
  std::string text = "[";
  for (size_t i = 0; i < samples.size(); ++i) {
    if (i > 0) text += ", ";
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.1f", samples[i]);
    text += figure;
  }
  return text + "]";
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  const double idle = argc > 2 ? std::strtod(argv[2], nullptr) : 3;
  if (mib <= 0 || idle < 0) {
    std::fprintf(stderr, "usage: fresh_pages [MiB [SECONDS]]\n");
    return 2;
  }
  cpu_set_t cores;
  const unsigned threads = sched_getaffinity(0, sizeof cores, &cores) == 0
                               ? static_cast<unsigned>(CPU_COUNT(&cores))
                               : 1;
  const size_t bytes = static_cast<size_t>(mib) << 20;
  std::vector<double> reused;
  std::vector<double> idled;
  for (int sample = 0; sample < 3; ++sample) {
    // The first mapping takes whatever the machine has; the second reuses what it just gave back.
    if (firstWrites(bytes, threads) < 0) return 1;
    reused.push_back(firstWrites(bytes, threads));
    std::this_thread::sleep_for(std::chrono::duration<double>(idle));
    idled.push_back(firstWrites(bytes, threads));
  }
  std::printf("{\"mib\": %ld, \"threads\": %u, \"reused_ms\": %s, \"idle_ms\": %s}\n", mib, threads,
              list(reused).c_str(), list(idled).c_str());
  return 0;
}
