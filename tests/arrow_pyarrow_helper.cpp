// The engine's Arrow import and export as C functions, for tests/arrow_pyarrow.py to call through
// ctypes with streams that pyarrow makes and reads.
#include <cstdio>
#include <string>

#include "dbms/Arrow.h"
#include "dbms/Error.h"

namespace {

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
    dbms::exportArrowStream(table, out,
                            dbms::ArrowExportOptions{
                                static_cast<dbms::ArrowExportOptions::Text>(text)});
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
}
