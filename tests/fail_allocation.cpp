// Makes one allocation of the C library fail, in a program it is loaded into with LD_PRELOAD:
// counts the calls of malloc, calloc and realloc from the moment it is loaded, and makes the call
// that DBMS_FAIL_ALLOCATION names (1 for the first) return null with errno ENOMEM, as an
// exhausted heap does. Every other call goes to the C library's own allocator. When the failure
// happens it creates the file that DBMS_FAIL_ALLOCATION_REPORT names, so that the test can tell a
// run that reached the N-th allocation from one that ended before it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
// glibc's allocator under its own names, which stay reachable when malloc is replaced.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace {

// Read when the library is loaded, before main; getenv allocates nothing. Until then failAt is 0
// and no call is counted or failed (the loader's and the C library's first allocations).
struct Settings {
  unsigned long long failAt = 0;  // 0: no call fails
  const char* report = nullptr;
  Settings() {
    if (const char* n = std::getenv("DBMS_FAIL_ALLOCATION")) failAt = std::strtoull(n, nullptr, 10);
    report = std::getenv("DBMS_FAIL_ALLOCATION_REPORT");
  }
};
Settings settings;
unsigned long long calls = 0;

bool failsNow() {
  if (settings.failAt == 0 || ++calls != settings.failAt) return false;
  if (settings.report != nullptr) {
    const int fd = open(settings.report, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd >= 0) close(fd);
  }
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return failsNow() ? nullptr : __libc_malloc(size); }

void* calloc(std::size_t count, std::size_t size) {
  return failsNow() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  return failsNow() ? nullptr : __libc_realloc(block, size);
}

}  // extern "C"
