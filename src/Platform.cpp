#include "Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

void (*processEndHandler)(int) = nullptr;

// A short name of the program's own beside the target: deriving it from the target's name could
// exceed the file system's limit for a name that itself fits.
std::string temporaryPathBeside(const std::string& path, unsigned attempt) {
  std::string::size_type slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return folder + ".dbms-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

bool writeAll(int fd, const char* data, std::size_t left) {
  while (left > 0) {
    ssize_t written = write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

ConsoleOutput::ConsoleOutput(int fd) : fd(fd), replaced(std::cout.rdbuf(this)) {
  setp(buffer, buffer + sizeof buffer);
}

ConsoleOutput::~ConsoleOutput() {
  drain();
  std::cout.rdbuf(replaced);
}

bool ConsoleOutput::drain() {
  const bool ok = writeAll(fd, pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer, buffer + sizeof buffer);
  return ok;
}

ConsoleOutput::int_type ConsoleOutput::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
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

void endProcess(int status) {
  std::cout.flush();
  if (processEndHandler != nullptr) processEndHandler(status);
  std::exit(status);
}

void setProcessEndHandler(void (*handler)(int)) { processEndHandler = handler; }

bool writeFileAtomically(const std::string& path, const std::string& content) {
  static unsigned attempts = 0;
  std::string temporary;
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    temporary = temporaryPathBeside(path, attempts++);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = writeAll(fd, content.data(), content.size());
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}
