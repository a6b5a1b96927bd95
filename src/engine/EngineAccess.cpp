#include "engine/EngineAccess.h"

#include "engine/CommandLog.h"

namespace dbms::detail {

NamedTables EngineAccess::tablesNamed(const DBEngine& engine, const std::string& name) {
  // One lookup for the check of the values and the insert (W1 under callgrind: 3,198
  // instructions a line against 3,315 with one for each).
  const std::vector<size_t>* positions = engine.positionsOf(name);
  // getTableFromName fails for a name no table has, printing or throwing: it does not return.
  if (positions == nullptr) return {&engine.getTableFromName(name), nullptr};
  return {&engine.relations[positions->front()], positions};
}

void EngineAccess::insertLoggedRow(DBEngine& engine, const NamedTables& tables,
                                   const std::string& name,
                                   const std::vector<std::string_view>& row) {
  engine.insertRowAt(*tables.positions, name, row);
  // The line is rebuilt from the first table that took the row.
  for (size_t position : *tables.positions) {
    const Relation& table = engine.relations[position];
    if (static_cast<size_t>(table.getSize()) != row.size()) continue;
    engine.log->referLastLine(position, table.viewAttributes(), row);
    return;
  }
}

void EngineAccess::logHeldLine(DBEngine& engine, std::string_view line) {
  engine.log->appendHeld(line);
}

void EngineAccess::settleLog(DBEngine& engine) noexcept { engine.log->settle(); }

LineBuffers& EngineAccess::lineBuffers(DBEngine& engine) noexcept { return *engine.lineBuffers; }

const std::atomic<bool>* EngineAccess::interruptFlag(const DBEngine& engine) noexcept {
  return engine.interrupt;
}

}  // namespace dbms::detail
