// Feeds arbitrary bytes to the console path, one line per line end, with a fresh engine per input.
// The documented ends of the process (EXIT, an unknown table, a refused INSERT) unwind back here
// through the process-end handler; anything else that stops the program is a finding.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>

#include "DBApp.h"
#include "Platform.h"

namespace {

struct ProcessEnded {
  int status;
};

[[noreturn]] void unwindToHarness(int status) { throw ProcessEnded{status}; }

// Discards what the console prints; the output's bytes are checked by the transcript tests.
struct NullBuffer : std::streambuf {
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

Attribute column(const char* name, bool key, const char* a, const char* b, const char* c) {
  Attribute result(name, "VARCHAR(20)", key);
  for (const char* value : {a, b, c}) result.addCell(value);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NullBuffer discard;
  static bool ready = [] {
    platform::setProcessEndHandler(unwindToHarness);
    std::cout.rdbuf(&discard);
    return true;
  }();
  (void)ready;

  DBEngine engine;
  engine.createTable("Food", {column("Breakfast", true, "Pancakes", "Waffles", "Biscuits"),
                              column("Lunch", false, "Turkey Sandwich", "Caesar Salad", "Pizza"),
                              column("Dinner", false, "Steak", "Shrimp", "Ribs")});
  const std::string input(reinterpret_cast<const char*>(data), size);
  try {
    std::string::size_type start = 0;
    while (start < input.size()) {
      std::string::size_type end = input.find('\n', start);
      if (end == std::string::npos) end = input.size();
      parse(input.substr(start, end - start), engine);
      start = end + 1;
    }
  } catch (const ProcessEnded& ended) {
    if (ended.status != 0 && ended.status != 1) __builtin_trap();
  }
  return 0;
}
