// The database: the catalog of tables in creation order, the log of the commands typed in, and
// the relational operations offered to callers in code.
//
// Table names need not be unique. A lookup by name finds the earliest table of that name; a row
// inserted by name goes into every table of that name. Tables are never removed or reordered,
// and the log only grows. The engine is handed around by reference and never copied.
//
// The relational operations take their tables by value, leave the catalog and the log alone, and
// return new tables that are not entered into the catalog; rename alone changes the table it is
// given, in place.
//
// Failures: by default each is printed on standard output, and the few that the statement
// language ends on end the process (dbms::FailureMode::printAndExit); setFailureMode makes them
// reach the program as dbms::Error instead (Error.h). Each operation below says what it reports.
//
// Allocation failure: every operation that changes the engine or a table (createTable,
// insertValues, insertRow, storeCommands, logCommand, rename) gives the strong guarantee. When it
// throws std::bad_alloc, what it was to change is as it was: no table is added in part, a row is in
// every table of its name or in none, the log holds the whole text or nothing of it, and a table
// keeps all its old column names. save() throws only before it creates a file, and leaves the
// previous file and no temporary. The other operations change nothing, whether they throw or not; a
// table they return is given whole or not at all.
//
// The operations that only read (the lookups, the relational operations, the counts) can be
// called on a const engine as well; each non-const form does what its const form does.
//
// Threads: engines are independent of one another. Separate engines may be used on separate
// threads at the same time, statements included (parse, runLine), as long as each engine and the
// tables a program hands it are used by one thread at a time. One engine's const operations (the
// lookups, the relational operations through the *Of forms or on tables the caller owns, the
// counts, getTableNames) may run on several threads at once while nothing changes the engine;
// anything that changes it (createTable, the inserts, the log, rename of a stored table, a
// statement, setFailureMode, setOutput, setThreads, setInterruptFlag) needs the engine to itself.
// save() of engines sharing a working directory write the same file, each write whole, the last
// one standing. The library installs no signal handler and changes no process-wide setting.
#pragma once

#include "Export.h"
// Export.h first: it stops an older standard before anything else.

#include <atomic>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Error.h"
#include "Relation.h"

namespace dbms {

class DBEngine;

namespace detail {
class CommandLog;
struct LineBuffers;
// The statement layer's way into the engine's log and catalog (not part of the programming
// interface, and not exported).
class EngineAccess;
}  // namespace detail

class DBMS_API DBEngine {
 public:
  DBEngine();
  ~DBEngine();
  DBEngine(const DBEngine&) = delete;
  DBEngine& operator=(const DBEngine&) = delete;

  // How failures of this engine's operations, and of the statements run on it, reach the
  // program; dbms::FailureMode::printAndExit until changed. A program sets it once, before use.
  void setFailureMode(dbms::FailureMode mode);
  dbms::FailureMode getFailureMode() const;

  // Where the statements run on this engine print (their echoes, tables, syntax errors) and where
  // this engine prints its failures: std::cout until changed. The stream stays the caller's and
  // must outlive its use here. runLine (Parserv4.h) sets it for one line.
  void setOutput(std::ostream& out) noexcept;
  std::ostream& getOutput() const noexcept;

  // A flag that a program may set from any thread, or a signal handler, to stop this engine's
  // long operations: selection, setUnion, product (and their *Of forms) look at it as they go and,
  // once it is set, throw ErrorKind::interrupted, having changed nothing; SHOW stops printing the
  // table. Null, as at first: nothing is interrupted. The program clears the flag itself.
  void setInterruptFlag(const std::atomic<bool>* flag) noexcept;

  // Each form appends one table (a copy of what it is given) to the catalog, beside any table of
  // the same name.
  void createTable(std::string name);
  void createTable(std::string name, std::vector<Attribute> attributes);
  void createTable(Relation relation);

  // Inserts values as one row into every table named name, each table checking the row's length
  // itself: one whose number of columns differs prints "Failure to insert: the sizes do not
  // match." and is left out. A name that no table has changes nothing and prints nothing. On
  // std::bad_alloc the row is taken back from the tables that had taken it. Under
  // FailureMode::throwAlways a table that would refuse the row makes every table refuse it:
  // throws ErrorKind::sizesDoNotMatch and inserts nothing; a name no table has throws
  // ErrorKind::noSuchTable.
  void insertValues(std::string name, std::vector<std::string> values);
  // insertValues for a row given as views of its values, which are copied into the tables.
  void insertRow(const std::string& name, const std::vector<std::string_view>& row);

  // Appends the text, unchanged, to the command log.
  void storeCommands(std::string command);
  // The same for a text held elsewhere, which is copied into the log and nowhere else.
  void logCommand(std::string_view command);
  // Writes the command log to "savefile.txt", one text per line, replacing the file as a whole
  // and durably. Prints "Failure to save: the file could not be written." and a line end
  // (throwAlways: throws ErrorKind::fileNotWritten) when any step fails; up to the rename, the
  // previous file is then as it was.
  void save();

  std::vector<Relation> getRelations() const;
  // The first table of that name, inside the catalog; valid until the catalog next grows.
  // A name that no table has prints "No Relation with this name." and ends the process with
  // status 1; under FailureMode::throwInsteadOfExit or throwAlways it throws
  // ErrorKind::noSuchTable instead, printing nothing.
  Relation& getTableFromName(std::string name);
  const Relation& getTableFromName(std::string name) const;
  // The first table of that name, or null; prints nothing.
  Relation* findTable(const std::string& name);
  const Relation* findTable(const std::string& name) const;

  // The read-only operations on tables the caller keeps, without copying them first: each does
  // what its by-value form below does. The tables may be the catalog's own (getTableFromName).
  Relation selectionOf(const Relation& table, const std::string& columnName,
                       const std::string& value) const;
  Relation projectionOf(const Relation& table, const std::vector<std::string>& names) const;
  Relation unionOf(const Relation& first, const Relation& second) const;
  Relation productOf(const std::string& name, const Relation& first, const Relation& second) const;

  // The rows of table whose value in the column named columnName equals value exactly, under
  // the name "TEMP" with all of table's columns. An unknown column prints the lookup's message
  // and gives "TEMP" with the columns and no rows (throwAlways: throws ErrorKind::noSuchColumn).
  Relation selection(std::string columnName, std::string value, Relation table);
  Relation selection(std::string columnName, std::string value, Relation table) const;
  // The columns named in names, in the order of names (a name twice gives its column twice,
  // an unknown name nothing; throwAlways: throws ErrorKind::noSuchColumn for the first unknown
  // name), under table's name followed by " Projection".
  Relation projection(std::vector<std::string> names, Relation table);
  Relation projection(std::vector<std::string> names, Relation table) const;
  // Renames table's columns in place: oldNames must be the table's column names in order, and
  // newNames as long; otherwise prints "FAILURE TO RENAME: ..." and changes nothing
  // (throwAlways: throws ErrorKind::renameCountMismatch or renameUnknownNames).
  void rename(Relation& table, std::vector<std::string> oldNames,
              std::vector<std::string> newNames);
  void rename(Relation& table, std::vector<std::string> oldNames,
              std::vector<std::string> newNames) const;
  // The rows of first, then the rows of second that the result does not hold yet, in order.
  // Tables whose column-name lists differ print "Failure to union: ..." and give first as it was
  // (throwAlways: throw ErrorKind::notUnionCompatible).
  Relation setUnion(Relation first, Relation second);
  Relation setUnion(Relation first, Relation second) const;
  // The Cartesian product under the given name: first's columns then second's, and for each row
  // of first in order, each row of second in order, the two rows side by side.
  Relation product(std::string name, Relation first, Relation second);
  Relation product(std::string name, Relation first, Relation second) const;

  // The most threads that selection, setUnion and product may use: 1 runs them on the calling
  // thread alone; 0 (as at first) takes the environment variable DBMS_THREADS, or else every
  // core the process may run on. Never more than those cores; a table too small to gain from
  // threads is worked on by one. The results are the same whatever the number.
  void setThreads(unsigned threads) noexcept;
  // The number of threads the operations may use as things stand: what setThreads gave, or the
  // DBMS_THREADS setting, capped at the usable cores; at least 1.
  unsigned threads() const noexcept;

  // The names of the tables in the catalog, in creation order (a name twice when two tables
  // share it).
  std::vector<std::string> getTableNames() const;

 private:
  friend class dbms::detail::EngineAccess;

  std::vector<Relation> relations;
  // Every text logged, in order, as save() writes it: held compressed, inside the engine's
  // source (a type this header only names).
  std::unique_ptr<dbms::detail::CommandLog> log;
  std::unique_ptr<dbms::detail::LineBuffers> lineBuffers;  // the statement layer's, made here
  int relationCount = 0;
  dbms::FailureMode failureMode = dbms::FailureMode::printAndExit;
  unsigned threadLimit = 0;  // as setThreads was given
  std::ostream* output;      // std::cout, or what setOutput gave
  const std::atomic<bool>* interrupt = nullptr;
  // Positions in relations of every table of each name, in creation order, so that lookups do
  // not scan the catalog.
  // Names hashed under a key drawn at random for the process, so that names chosen to collide
  // cannot make each lookup walk every table.
  struct DBMS_LOCAL NameHash {
    size_t operator()(const std::string& name) const noexcept;
  };
  std::unordered_map<std::string, std::vector<size_t>, NameHash> positionsByName;

  // The positions of every table named name, or null when there is none.
  DBMS_LOCAL const std::vector<size_t>* positionsOf(const std::string& name) const;
  // setUnion on first, this call's own copy.
  DBMS_LOCAL Relation unite(Relation first, const Relation& second) const;
  // insertRow into the tables at positions, those of the name.
  DBMS_LOCAL void insertRowAt(const std::vector<size_t>& positions, const std::string& name,
                              const std::vector<std::string_view>& row);
};

}  // namespace dbms
