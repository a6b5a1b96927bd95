/*
 * Both halves work on raw descriptors. Output gathers in the put area and leaves through drain(),
 * though large texts bypass it; input gathers in a string, refilled only when next() finds no
 * complete line in it.
 */
#include "Console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform.h"

namespace shell {

using platform::writeAll;

ConsoleOutput::ConsoleOutput(int fd) : fd(fd), replaced(std::cout.rdbuf(this)) {
  setp(buffer, buffer + sizeof buffer);
}

ConsoleOutput::~ConsoleOutput() {
  drain();
  // Must follow the drain: std::cout may not keep pointing at a buffer that is going away.
  std::cout.rdbuf(replaced);
}

bool ConsoleOutput::drain() {
  const bool ok = writeAll(fd, pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer, buffer + sizeof buffer);
  return ok;
}

ConsoleOutput::int_type ConsoleOutput::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  // An eof argument asks only for room, so nothing is stored and success is reported.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize ConsoleOutput::xsputn(const char* data, std::streamsize count) {
  if (count <= epptr() - pptr()) {
    std::memcpy(pptr(), data, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  if (!drain()) return 0;
  // The buffer is now empty: 65535 bytes are copied into it, 65536 or more go straight out.
  if (count < epptr() - pptr()) return xsputn(data, count);
  return writeAll(fd, data, static_cast<std::size_t>(count)) ? count : 0;
}

int ConsoleOutput::sync() { return drain() ? 0 : -1; }

bool InputLines::next(std::string& line) {
  for (;;) {
    const std::string::size_type end = buffer.find('\n', scanned);
    if (end != std::string::npos) {
      line.assign(buffer, begin, end - begin);
      begin = scanned = end + 1;
      return true;
    }
    if (ended) {
      if (begin >= buffer.size()) return false;
      line.assign(buffer, begin, std::string::npos);
      begin = scanned = buffer.size();
      return true;
    }
    // Returned lines are dropped; the unfinished tail was already searched, so the next find
    // starts at the new bytes.
    buffer.erase(0, begin);
    begin = 0;
    scanned = buffer.size();
    std::cout.flush();
    char chunk[1 << 16];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = true;
    } else {
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }
}

}  // namespace shell
