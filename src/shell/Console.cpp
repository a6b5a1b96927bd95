#include "shell/Console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dbms/Error.h"
#include "dbms/Parserv4.h"

namespace dbms::shell {
namespace {

const char kCannotWrite[] = "dbms: cannot write to standard output: ";
const char kCannotRead[] = "dbms: cannot read standard input: ";
const char kOutOfMemory[] = "Failure to execute: out of memory.\n";
// What a failed statement's line on standard error says: kFailurePrefix, at a terminal
// alone and in a script followed by kLine, the line's number and kLineEnd; then the explanation,
// and in a script kRestNotRun.
const char kFailurePrefix[] = "dbms: ";
const char kLine[] = "line ";
const char kLineEnd[] = ": ";
const char kRestNotRun[] = "; the rest of the input was not run.";
const char kNoTableNamed[] = "no table is named \"";
const char kTablesAre[] = "\" (the tables are ";
const char kMoreTables[] = " more";
const char kNoTables[] = "\" (there are no tables)";
const char kTheValue[] = "the value ";
const char kDoesNotFitColumn[] = " does not fit column ";
const char kOfType[] = " of type ";
const char kWithoutQuotes[] = ", which takes values without double quotes";
const char kBetweenQuotes[] = ", which takes values between double quotes";
const char kValueGiven[] = " value given for table ";
const char kValuesGiven[] = " values given for table ";
const char kWhichTakes[] = ", which takes ";
const char kNotClosed[] = ", and no \")\" closes them";
const char kStatementFailed[] = "the statement failed";
// The tables an unknown name's explanation lists at most, before the count of the others.
const std::size_t kTablesListed = 10;

const std::size_t kReadBlock = 1 << 16;
// A buffer that one line grew beyond this is given back once the line is done with, so that an
// idle session returns near the size it had before a large line.
const std::size_t kKeptBytes = std::size_t{1} << 20;

// Says on standard error why a standard stream failed, without allocating: memory may be what
// ran out. A failure to write this too leaves nothing else to tell.
void reportStreamFailure(const char* what, int error) {
  const char* reason = std::strerror(error);
  platform::writeAll(2, what, std::strlen(what));
  platform::writeAll(2, reason, std::strlen(reason));
  platform::writeAll(2, "\n", 1);
  platform::noteStreamFailure();
}

bool endLineAfterFailure = false;

// ", " between names, " and " before the last.
void appendTableNames(std::string& text, const std::vector<std::string>& names) {
  std::vector<std::string> distinct;
  for (const std::string& name : names) {
    if (std::find(distinct.begin(), distinct.end(), name) == distinct.end()) {
      distinct.push_back(name);
    }
  }
  if (distinct.empty()) {
    text += kNoTables;
    return;
  }
  text += kTablesAre;
  const std::size_t listed = std::min(distinct.size(), kTablesListed);
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) text += i + 1 == distinct.size() ? " and " : ", ";
    text += distinct[i];
  }
  if (listed < distinct.size()) {
    text += " and " + std::to_string(distinct.size() - listed) + kMoreTables;
  }
  text += ')';
}

// What was wrong, in the terms of what was typed.
std::string explanation(const dbms::Error& failure, const DBEngine& engine) {
  const dbms::ErrorDetails& details = failure.details();
  std::string text;
  switch (failure.kind()) {
    case dbms::ErrorKind::noSuchTable:
      text = kNoTableNamed + details.table;
      appendTableNames(text, engine.getTableNames());
      break;
    case dbms::ErrorKind::valueOfWrongForm:
      text = kTheValue + details.value + kDoesNotFitColumn + details.column + kOfType +
             details.columnType +
             (details.columnType == "INTEGER" ? kWithoutQuotes : kBetweenQuotes);
      break;
    case dbms::ErrorKind::tooManyValues:
    case dbms::ErrorKind::tooFewValues:
      text = std::to_string(details.given) + (details.given == 1 ? kValueGiven : kValuesGiven) +
             details.table + kWhichTakes + std::to_string(details.taken);
      if (!details.closed) text += kNotClosed;
      break;
    default:
      text = kStatementFailed;
      break;
  }
  return text;
}

// The line on standard error for a failed statement; empty when there is no memory left to make
// it, which must not keep a script from ending.
std::string failureLine(const dbms::Error& failure, const DBEngine& engine,
                        std::size_t lineNumber) {
  try {
    std::string text = kFailurePrefix;
    if (!endLineAfterFailure) text += kLine + std::to_string(lineNumber) + kLineEnd;
    text += explanation(failure, engine);
    if (!endLineAfterFailure) text += kRestNotRun;
    text += '\n';
    return text;
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

// The end of a failed statement: its message, as the engine's default mode prints it, then the
// line on standard error, then the end of the line or of the process. Out of line, so that
// runLine needs no frame of its own for it (W1 under callgrind: 8 instructions a line fewer).
[[gnu::noinline, gnu::cold]] void endFailedStatement(const dbms::Error& failure,
                                                     const DBEngine& engine,
                                                     std::size_t lineNumber) {
  platform::print(failure.what());
  if (failure.kind() == dbms::ErrorKind::exitStatement) platform::endProcess(0);
  const std::string text = failureLine(failure, engine, lineNumber);
  std::cout.flush();
  std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cerr.flush();
  if (!endLineAfterFailure) platform::endProcess(1);
}

}  // namespace

ConsoleOutput::ConsoleOutput(int fd) : fd(fd), replaced(std::cout.rdbuf(this)) {
  setp(buffer, buffer + sizeof buffer);
}

ConsoleOutput::~ConsoleOutput() {
  drain();
  std::cout.rdbuf(replaced);
}

void ConsoleOutput::write(const char* data, std::size_t count) {
  if (failed || platform::writeAll(fd, data, count)) return;
  failed = true;
  reportStreamFailure(kCannotWrite, errno);
}

// After a failed write the buffer is emptied all the same: the stream reports every write as
// done, so that std::cout stays usable and the program goes on with its input.
void ConsoleOutput::drain() {
  write(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer, buffer + sizeof buffer);
}

ConsoleOutput::int_type ConsoleOutput::overflow(int_type c) {
  drain();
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
  drain();
  if (count < epptr() - pptr()) return xsputn(data, count);
  write(data, static_cast<std::size_t>(count));
  return count;
}

int ConsoleOutput::sync() {
  drain();
  return 0;
}

bool InputLines::next(std::string& line) {
  // The caller is done with the line it was given last.
  if (line.capacity() > kKeptBytes) std::string().swap(line);
  for (;;) {
    const void* found = std::memchr(buffer.data() + scanned, '\n', held - scanned);
    if (found != nullptr) {
      const std::size_t end =
          static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
      const std::size_t start = begin;
      begin = scanned = end + 1;  // the line is taken, or dropped when it cannot be
      if (dropping) {
        dropping = false;
        continue;
      }
      line.assign(buffer, start, end - start);
      return true;
    }
    if (ended) {
      if (dropping || begin >= held) return false;
      const std::size_t start = begin;
      begin = scanned = held;
      line.assign(buffer, start, held - start);  // the last line, which has no line end
      return true;
    }
    if (dropping) held = begin;  // what is left belongs to the dropped line
    std::memmove(buffer.data(), buffer.data() + begin, held - begin);
    held -= begin;
    begin = 0;
    scanned = held;
    // shrink_to_fit gives the room back when it can and never throws.
    if (buffer.size() > kKeptBytes && held + kReadBlock <= kKeptBytes) {
      buffer.resize(held + kReadBlock);
      buffer.shrink_to_fit();
    }
    std::cout.flush();
    // The block is read straight into the buffer, so that running out of room loses no byte
    // read: the line that does not fit is dropped, and its memory given back. The buffer keeps
    // its size from one read to the next, and only bytes up to `held` count (resizing it to the
    // bytes read after each read cost 63 instructions per W1 line in filling the block with
    // zeros).
    if (buffer.size() < held + kReadBlock) {
      try {
        buffer.resize(held + kReadBlock);
      } catch (const std::bad_alloc&) {
        std::string().swap(buffer);
        held = scanned = 0;
        dropping = true;
        throw;
      }
    }
    const ssize_t got = read(fd, &buffer[held], kReadBlock);
    const int error = errno;
    if (got < 0 && error == EINTR) continue;
    if (got < 0) {
      // A line cut short by the error is not carried out.
      reportStreamFailure(kCannotRead, error);
      begin = scanned = held = 0;
      ended = true;
      return false;
    }
    held += static_cast<std::size_t>(got);
    if (got == 0) ended = true;
  }
}

void reportOutOfMemory() { platform::print(kOutOfMemory); }

bool atTerminal() { return isatty(0) == 1; }

void endLineOnFailure(bool endLine) { endLineAfterFailure = endLine; }

void runLine(const std::string& line, DBEngine& engine, std::size_t lineNumber) {
  // The one place every step of a line passes through, and above all of them: a catch further
  // down would need one in every handler, and one further up would end the session.
  try {
    parseLine(line, engine);
  } catch (const std::bad_alloc&) {
    reportOutOfMemory();
  } catch (const dbms::Error& failure) {
    endFailedStatement(failure, engine, lineNumber);
  }
}

}  // namespace dbms::shell
