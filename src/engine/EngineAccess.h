// What the statement handlers reach inside the engine beyond its programming interface: one
// lookup of a name's tables for INSERT, the log's held lines and the rows it refers to, the
// buffers kept from line to line, and the interrupt flag.
// Internal to the project (not installed), the one friend of DBEngine.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dbms/DBEngine.h"

namespace dbms::detail {

// The tables named name, as the INSERT handler looks them up: the first, whose columns it checks
// the values against, and the positions of all, which insertLoggedRow takes, so that a line looks
// the name up once.
struct NamedTables {
  const Relation* first;
  const std::vector<size_t>* positions;
};

class EngineAccess {
 public:
  // The tables named name. A name no table has fails as getTableFromName does.
  static NamedTables tablesNamed(const DBEngine& engine, const std::string& name);
  // engine.insertRow, into the tables named name, for the statement logged last: the log may
  // then hold that line as a reference to the row it added rather than as text (the saved log is
  // the same either way).
  static void insertLoggedRow(DBEngine& engine, const NamedTables& tables, const std::string& name,
                              const std::vector<std::string_view>& row);
  // engine.logCommand for a line that the caller holds, unchanged, until it calls settleLog,
  // which it must before the text goes: the log copies the line only then, or never when the
  // line becomes a reference to the row it adds. Same guarantee as logCommand.
  static void logHeldLine(DBEngine& engine, std::string_view line);
  // Copies the line logHeldLine gave into the log, if it is still needed. Never throws.
  static void settleLog(DBEngine& engine) noexcept;
  // The buffers the statement layer keeps from one line to the next on this engine.
  static LineBuffers& lineBuffers(DBEngine& engine) noexcept;
  // The engine's interrupt flag (DBEngine::setInterruptFlag), or null.
  static const std::atomic<bool>* interruptFlag(const DBEngine& engine) noexcept;
};

}  // namespace dbms::detail
