// The engine's Arrow import and export as C functions, for tests/arrow_pyarrow.py to call through
// ctypes with streams that pyarrow makes and reads.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dbms/Arrow.h"
#include "dbms/Error.h"
#include "engine/ArrowExport.h"
#include "engine/SharedBytes.h"

namespace {

// The addresses of the bytes each column lent to the last export through lendAndRecord.
std::vector<std::uintptr_t> lent;

dbms::detail::SharedBytes lendAndRecord(const dbms::Attribute& column) {
  dbms::detail::SharedBytes bytes = dbms::detail::shareValueBytes(column);
  lent.push_back(reinterpret_cast<std::uintptr_t>(bytes.data));
  return bytes;
}

const char* kindName(dbms::ErrorKind kind) {
  switch (kind) {
    case dbms::ErrorKind::arrowUnsupported:
      return "arrowUnsupported";
    case dbms::ErrorKind::arrowStreamFailed:
      return "arrowStreamFailed";
    default:
      return "other";
  }
}

}  // namespace

extern "C" {

// Imports in as a table and exports the table into out, text typed as `text` says (0 automatic,
// 1 utf8, 2 binary); the table is gone before this returns. 0 when done; 1 when the import
// refused the stream, with "kind|column|message" written into message.
__attribute__((visibility("default"))) int dbms_round_trip(ArrowArrayStream* in,
                                                           ArrowArrayStream* out, int text,
                                                           char* message, std::size_t room) {
  try {
    const dbms::Relation table = dbms::importArrowStream("T", in);
    dbms::exportArrowStream(
        table, out, dbms::ArrowExportOptions{static_cast<dbms::ArrowExportOptions::Text>(text)});
    return 0;
  } catch (const dbms::Error& e) {
    std::snprintf(message, room, "%s|%s|%s", kindName(e.kind()), e.details().column.c_str(),
                  e.what());
    return 1;
  }
}

// The type text of each column of the stream's table, separated by "|"; the stream is
// consumed.
__attribute__((visibility("default"))) int dbms_import_types(ArrowArrayStream* in, char* types,
                                                             std::size_t room) {
  try {
    const dbms::Relation table = dbms::importArrowStream("T", in);
    std::string all;
    for (const dbms::Attribute& column : table.viewAttributes()) {
      if (!all.empty()) all += "|";
      all += column.getType();
    }
    std::snprintf(types, room, "%s", all.c_str());
    return 0;
  } catch (const dbms::Error& e) {
    std::snprintf(types, room, "%s", e.what());
    return 1;
  }
}

// dbms_round_trip with the text typed automatically, and the address of the bytes each column
// lent to the export written into addresses (room for count).
__attribute__((visibility("default"))) int dbms_round_trip_lent(ArrowArrayStream* in,
                                                                ArrowArrayStream* out,
                                                                std::uintptr_t* addresses,
                                                                std::size_t count) {
  try {
    const dbms::Relation table = dbms::importArrowStream("T", in);
    lent.clear();
    dbms::detail::exportArrowStreamWith(table, out, {}, lendAndRecord,
                                        dbms::detail::kArrowNarrowBytes);
    for (std::size_t k = 0; k < count && k < lent.size(); ++k) addresses[k] = lent[k];
    return 0;
  } catch (const dbms::Error&) {
    return 1;
  }
}
}
