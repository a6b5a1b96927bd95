/*
 * Writes bytes to a descriptor, replaces a file's content by a single rename, and ends the process
 * through one replaceable hook. The file replacement fills a temporary file with writeAll, so the
 * target shows none of the new content until the rename. The hook is a plain pointer shared by the
 * whole process.
 */
#include "Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace platform {
namespace {

void (*processEndHandler)(int) = nullptr;

// A short name of the program's own beside the target: deriving it from the target's name could
// exceed the file system's limit for a name that itself fits.
std::string temporaryPathBeside(const std::string& path, unsigned attempt) {
  std::string::size_type slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return folder + ".dbms-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

}  // namespace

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
    // O_EXCL makes open fail with EEXIST when the name is taken, so an existing file is not
    // overwritten; the loop then tries the next number.
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = writeAll(fd, content.data(), content.size());
  // The call stands before && ok so that it runs even after a failed write; close below must, to
  // release fd.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

}  // namespace platform
