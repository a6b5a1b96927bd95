#include "engine/TableText.h"

#include <iostream>
#include <string>
#include <string_view>

#include "dbms/Attribute.h"
#include "dbms/Relation.h"

namespace dbms {

using dbms::detail::typeLine;

namespace detail {
namespace {

const char kTableRule[] = "--------------------------";
const char kColumnRule[] = "-------------\n";

// A PieceWriter's drain into std::cout's buffer, which reports its own failures.
bool drainToConsole(void*, const char* data, std::size_t count) {
  platform::print(std::string_view(data, count));
  return true;
}

}  // namespace

void writeColumn(platform::PieceWriter& out, const Attribute& column) {
  out.write(kColumnRule);
  out.write(column.getName());
  out.put('\n');
  out.write(typeLine(column.getType(), column.getWidth()));
  out.write("\n\n");
  out.writeLines(column.viewValues());
  out.write(kColumnRule);
}

void writeTable(platform::PieceWriter& out, const Relation& table, Layout layout) {
  const bool file = layout == Layout::kFile;
  out.write(kTableRule);
  out.put('\n');
  out.write(table.getTableName());
  out.write(file ? "\n\n" : "\n");
  for (const Attribute& column : table.viewAttributes()) writeColumn(out, column);
  out.write(file ? "\n" : "");
  out.write(kTableRule);
  if (!file) out.put('\n');
}

}  // namespace detail

// The displays are printed here, beside the file text they share their blocks with.

void Attribute::display() const {
  platform::PieceWriter out(detail::drainToConsole, nullptr);
  detail::writeColumn(out, *this);
  out.flush();
}

void Relation::display() const {
  platform::PieceWriter out(detail::drainToConsole, nullptr);
  detail::writeTable(out, *this, detail::Layout::kDisplay);
  out.flush();
}

}  // namespace dbms
