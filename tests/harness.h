// Helpers for the programs that drive the engine in-process (the tests, the fuzz targets and the
// benchmarks): a stream buffer that discards what is printed, and a scratch folder of its own.
// Nothing here needs a test framework.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

using namespace dbms;  // the project's own tests name the library's types unqualified

// Discards what is printed without allocating, where capturing it could fail an allocation or
// would only cost time.
struct NullBuffer : std::streambuf {
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// A fresh empty folder below `parent` (the system's temporary folder unless given), removed with
// everything in it when the object goes. Made with Enter::yes it is the working directory while
// the object lives, and the previous one is restored after. made() tells whether all of it
// succeeded; the caller checks it.
class ScratchFolder {
 public:
  enum class Enter { no, yes };

  explicit ScratchFolder(Enter enter = Enter::yes, const std::string& parent = "") {
    std::error_code failure;
    std::string base = parent;
    if (base.empty()) base = std::filesystem::temp_directory_path(failure).string();
    if (failure) return;
    previous = std::filesystem::current_path(failure).string();
    if (failure) return;
    std::string pattern = base + "/dbms-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder = std::filesystem::absolute(pattern, failure).string();
    if (failure) return;
    entered = enter == Enter::yes;
    made_ = !entered || chdir(folder.c_str()) == 0;
  }
  ~ScratchFolder() {
    if (entered && chdir(previous.c_str()) != 0) std::abort();
    std::error_code failure;
    if (!folder.empty()) std::filesystem::remove_all(folder, failure);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool made() const { return made_; }
  // The folder's absolute path.
  const std::string& path() const { return folder; }

 private:
  std::string folder;
  std::string previous;
  bool entered = false;
  bool made_ = false;
};
