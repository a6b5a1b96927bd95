#include "engine/TableText.h"

#include <iostream>
#include <string>
#include <string_view>

#include "dbms/Attribute.h"
#include "dbms/Relation.h"
#include "engine/ColumnStore.h"

namespace dbms {

namespace detail {
namespace {

// Holds no line end, unlike kColumnRule, because the file form closes with this rule and nothing
// after it; writeTable adds the line end elsewhere.
const char kTableRule[] = "--------------------------";
const char kColumnRule[] = "-------------\n";

// A PieceWriter's drain into a stream's buffer, which reports its own failures.
bool drainToStream(void* stream, const char* data, std::size_t count) {
  static_cast<std::ostream*>(stream)->rdbuf()->sputn(data, static_cast<std::streamsize>(count));
  return true;
}

// Where a display goes, and the flag that stops it.
struct StoppableStream {
  std::ostream* out;
  const std::atomic<bool>* stop;
};

// drainToStream until the flag is set; then refuses, and the writer drops the rest.
bool drainUntilStopped(void* target, const char* data, std::size_t count) {
  const StoppableStream& to = *static_cast<StoppableStream*>(target);
  if (to.stop->load(std::memory_order_relaxed)) return false;
  return drainToStream(to.out, data, count);
}

}  // namespace

std::string typeLine(const std::string& type, int width) {
  if (type != "VARCHAR") return type;
  return type + "(" + std::to_string(width) + ")";
}

void writeColumn(platform::PieceWriter& out, const Attribute& column) {
  out.write(kColumnRule);
  out.write(column.getName());
  out.put('\n');
  out.write(typeLine(column.getType(), column.getWidth()));
  out.write("\n\n");
  out.writeLines(ColumnStore::viewOf(column));
  out.write(kColumnRule);
}

void writeTable(platform::PieceWriter& out, const Relation& table, Layout layout) {
  const bool file = layout == Layout::kFile;
  out.write(kTableRule);
  out.put('\n');
  out.write(table.getTableName());
  out.write(file ? "\n\n" : "\n");
  // With no columns, the display is rule, name, rule, while the file form has two empty lines
  // between name and closing rule.
  for (const Attribute& column : table.viewAttributes()) writeColumn(out, column);
  out.write(file ? "\n" : "");
  out.write(kTableRule);
  if (!file) out.put('\n');
}

void displayTable(std::ostream& out, const Relation& table, const std::atomic<bool>* stop) {
  if (stop == nullptr) {
    table.display(out);
    return;
  }
  StoppableStream to{&out, stop};
  platform::PieceWriter writer(drainUntilStopped, &to);
  writeTable(writer, table, Layout::kDisplay);
  writer.flush();
}

}  // namespace detail

// The displays are printed here, beside the file text they share their blocks with.

void Attribute::display() const {
  platform::PieceWriter out(detail::drainToStream, &std::cout);
  detail::writeColumn(out, *this);
  out.flush();
}

void Relation::display() const { display(std::cout); }

void Relation::display(std::ostream& stream) const {
  platform::PieceWriter out(detail::drainToStream, &stream);
  detail::writeTable(out, *this, detail::Layout::kDisplay);
  out.flush();
}

}  // namespace dbms
