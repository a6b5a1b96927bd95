#include "shell/Console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "dbms/Error.h"
#include "dbms/Parserv4.h"
#include "shell/Hints.h"
#include "statements/Tokenizer.h"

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
const char kTablesAre[] = "the tables are ";
const char kMoreTables[] = " more";
const char kNoTables[] = "\" (there are no tables)";
const char kMeantTable[] = "did you mean %? ";
const char kTheValue[] = "the value ";
const char kDoesNotFitColumn[] = " does not fit column ";
const char kOfType[] = " of type ";
const char kWithoutQuotes[] = ", which takes values without double quotes";
const char kBetweenQuotes[] = ", which takes values between double quotes";
// After a type that ends with the "," of its CREATE TABLE, stuck to it there.
const char kCommaInType[] = "; a \",\" stuck to the type in CREATE TABLE became part of it";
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
// Whether standard output is written in small pieces, for Ctrl-C to stop: while a line runs at a
// terminal.
bool interruptible = false;

// " (the tables are ...)": ", " between names, " and " before the last; with the one meant
// first when a table's name differs from name only in letter case.
void appendTableNames(std::string& text, const std::string& name, const DBEngine& engine) {
  // Each name once, in creation order: a set of those seen, so that a catalog of many tables of
  // one name costs a line no more than linear time.
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  for (std::string& table : engine.getTableNames()) {
    if (seen.insert(table).second) distinct.push_back(std::move(table));
  }
  if (distinct.empty()) {
    text += kNoTables;
    return;
  }
  text += "\" (";
  const std::string meant = tableMeant(name, engine);
  if (!meant.empty()) {
    const std::string_view mark(kMeantTable);
    const std::size_t at = mark.find('%');
    text.append(mark.substr(0, at)).append(shown(meant)).append(mark.substr(at + 1));
  }
  text += kTablesAre;
  const std::size_t listed = std::min(distinct.size(), kTablesListed);
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) text += i + 1 == distinct.size() ? " and " : ", ";
    text += shown(distinct[i]);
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
      text = kNoTableNamed + shown(details.table);
      appendTableNames(text, details.table, engine);
      break;
    case dbms::ErrorKind::valueOfWrongForm:
      text = kTheValue + shown(details.value) + kDoesNotFitColumn + shown(details.column) +
             kOfType + shown(details.columnType) +
             (details.columnType == "INTEGER" ? kWithoutQuotes : kBetweenQuotes);
      if (details.columnType.size() > 1 && details.columnType.back() == ',') text += kCommaInType;
      break;
    case dbms::ErrorKind::tooManyValues:
    case dbms::ErrorKind::tooFewValues:
      text = std::to_string(details.given) + (details.given == 1 ? kValueGiven : kValuesGiven) +
             shown(details.table) + kWhichTakes + std::to_string(details.taken);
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
// The notes on the line's form (a split value, a stuck ")") come before that line.
[[gnu::noinline, gnu::cold]] void endFailedStatement(const dbms::Error& failure, DBEngine& engine,
                                                     const std::string& line,
                                                     std::size_t lineNumber) {
  platform::print(failure.what());
  if (failure.kind() == dbms::ErrorKind::exitStatement) platform::endProcess(0);
  sayNotes(tokensRun(line, engine), engine, lineNumber, true, endLineAfterFailure);
  const std::string text = failureLine(failure, engine, lineNumber);
  say(text);
  if (!endLineAfterFailure) platform::endProcess(1);
}

// Set by Ctrl-C while a line runs at a terminal; standard output is then discarded up to the
// line's end.
volatile std::sig_atomic_t lineInterrupted = 0;

void onLineInterrupt(int) { lineInterrupted = 1; }

// The bytes a write to standard output hands the system at once while a person may stop it:
// after a Ctrl-C, at most this much more reaches the terminal.
const std::size_t kInterruptibleWrite = 4096;

// What a line run at a terminal has around it: Ctrl-C stops its output (the statement itself
// runs to its end, so the catalog and the log are what they would be), and a SAVE's file is
// looked at before and after, so that its hint says whether the line wrote it.
class PersonsLine {
 public:
  PersonsLine(bool atTerminal, const std::string& line) : active(atTerminal) {
    if (!active) return;
    lineInterrupted = 0;
    struct sigaction action {};
    action.sa_handler = onLineInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a Ctrl-C must not fail the line's file writes
    sigaction(SIGINT, &action, &previous);
    std::vector<std::string> tokens = detail::tokensOf(line);
    if (tokens.size() == 3 && tokens[0] == "SAVE" && tokens[2] == ";") {
      savedFile = tokens[1] + ".txt";
      before = stamp();
    }
  }
  ~PersonsLine() { finish(); }
  PersonsLine(const PersonsLine&) = delete;
  PersonsLine& operator=(const PersonsLine&) = delete;

  // Ends the line's output: a line end after a Ctrl-C stopped it. Then Ctrl-C is the line
  // editor's again.
  void finish() {
    if (!active) return;
    active = false;
    sigaction(SIGINT, &previous, nullptr);
    if (lineInterrupted) {
      std::cout.flush();  // what the line left in the buffer is dropped too
      lineInterrupted = 0;
      platform::print("\n");
    }
  }

  // Whether the line wrote the file its SAVE names: it is there, and not the one that was.
  bool saved() const {
    if (savedFile.empty()) return false;
    const Stamp after = stamp();
    return after.there &&
           (!before.there || after.inode != before.inode || after.modified != before.modified);
  }

 private:
  struct Stamp {
    bool there = false;
    ino_t inode = 0;
    long long modified = 0;
  };
  Stamp stamp() const {
    struct stat file {};
    if (stat(savedFile.c_str(), &file) != 0) return {};
    return {true, file.st_ino,
            static_cast<long long>(file.st_mtim.tv_sec) * 1'000'000'000LL + file.st_mtim.tv_nsec};
  }

  bool active;
  struct sigaction previous {};
  std::string savedFile;
  Stamp before;
};

}  // namespace

ConsoleOutput::ConsoleOutput(int fd) : fd(fd), replaced(std::cout.rdbuf(this)) {
  setp(buffer, buffer + sizeof buffer);
}

ConsoleOutput::~ConsoleOutput() {
  drain();
  std::cout.rdbuf(replaced);
}

void ConsoleOutput::write(const char* data, std::size_t count) {
  if (failed) return;
  // After a Ctrl-C at a terminal the rest of the line's output is dropped; until then it goes
  // out in pieces small enough that little follows the Ctrl-C.
  while (count > 0 && lineInterrupted == 0) {
    const std::size_t piece = interruptible ? std::min(count, kInterruptibleWrite) : count;
    if (!platform::writeAll(fd, data, piece)) {
      failed = true;
      reportStreamFailure(kCannotWrite, errno);
      return;
    }
    data += piece;
    count -= piece;
  }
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

namespace {

// runLine at a terminal: Ctrl-C stops the line's output, and a SAVE says where it wrote.
[[gnu::noinline]] void runPersonsLine(const std::string& line, DBEngine& engine,
                                      std::size_t lineNumber) {
  bool saved = false;
  try {
    PersonsLine around(true, line);
    interruptible = true;
    parseLine(line, engine);
    interruptible = false;
    around.finish();
    saved = around.saved();
  } catch (const std::bad_alloc&) {
    interruptible = false;
    reportOutOfMemory();
    return;
  } catch (const dbms::Error& failure) {
    interruptible = false;
    endFailedStatement(failure, engine, line, lineNumber);
    return;
  }
  sayNotes(tokensRun(line, engine), engine, lineNumber, false, true, saved);
}

}  // namespace

void runLine(const std::string& line, DBEngine& engine, std::size_t lineNumber) {
  if (endLineAfterFailure) {
    runPersonsLine(line, engine, lineNumber);
    return;
  }
  // The one place every step of a line passes through, and above all of them: a catch further
  // down would need one in every handler, and one further up would end the session.
  try {
    parseLine(line, engine);
  } catch (const std::bad_alloc&) {
    reportOutOfMemory();
    return;
  } catch (const dbms::Error& failure) {
    endFailedStatement(failure, engine, line, lineNumber);
    return;
  }
  const Tokens& tokens = tokensRun(line, engine);
  if (!plainInsert(tokens)) sayNotes(tokens, engine, lineNumber, false, false);
}

}  // namespace dbms::shell
