// Tables in and out of the Arrow C stream, through which other libraries in the same process
// (pyarrow, polars, DuckDB, ...) take columnar data without a copy (the structures: ArrowC.h).
//
// Export: one batch, a struct array of the table's rows (as many as its shortest column has) with
// a child per column in column order, named as the column. Every column goes out as text, whatever
// its type text: "utf8" (or "large_utf8") or "binary" (or "large_binary"), by ArrowExportOptions;
// the large forms, with 64-bit offsets, for a column whose bytes exceed 2^31 - 1. A column's value
// bytes are handed over as the column holds them, back to back, and only the offsets are built,
// on as many threads as DBMS_THREADS allows; the column keeps them until its values next change,
// so an unchanged table exported again builds nothing (4 bytes a value, 8 in the large forms,
// held while the column is unchanged or a consumer holds them). What is exported stays valid and
// unchanged after the table is changed or destroyed, or the engine it came from is: each array
// holds its own share of the bytes and offsets, which its release gives back. Each field carries
// the column's type text and width in its metadata ("dbms.type", "dbms.width"), which
// importArrowStream reads back. No value is null, and no field is marked nullable.
//
// Import: a stream of struct arrays, a child per column, in as many batches as it has. Text
// ("utf8", "large_utf8", "string_view") and bytes ("binary", "large_binary", "binary_view") are
// stored as they are, the column's type "VARCHAR" (or the type text and width in the field's
// metadata, as export writes them); integers of every width as decimal text, type "INTEGER";
// floating point numbers (32 and 64 bits) as the shortest text that reads back as the same
// number, type "FLOAT". A null value, a type not listed here (nested, dictionary, boolean,
// decimal, dates and times, ...) or a column past what a column holds (2^31 - 1 values, 2^32 - 1
// bytes) is refused with dbms::Error of kind ErrorKind::arrowUnsupported, details.column naming
// the column; nothing is kept. A long batch fills its columns one to a thread, as many threads
// as DBMS_THREADS allows (every core when unset), or as many as the caller gives.
#pragma once

#include "Export.h"
// Export.h first: it stops an older standard before anything else.

#include <string>

#include "ArrowC.h"
#include "Relation.h"

namespace dbms {

struct ArrowExportOptions {
  // How text columns are typed: automatic gives "utf8" to a column whose every value is valid
  // UTF-8 and "binary" to the others; utf8 and binary give that type to every column. utf8 does
  // not check the values: the caller vouches for them.
  enum class Text { automatic, utf8, binary };
  Text text = Text::automatic;
};

// Fills *out with a stream of the table's rows, owned by the caller, who releases it; the arrays
// and schemas it hands out are theirs to release too, before or after the stream, from any
// thread. The table is read here and never again. Throws std::bad_alloc, *out untouched; a
// schema asked for when memory is short fails with ENOMEM.
DBMS_API void exportArrowStream(const Relation& table, ArrowArrayStream* out,
                                ArrowExportOptions options = {});

// A table named name with the stream's columns and rows. Takes the stream over: it is released
// before this returns or throws. Throws dbms::Error: ErrorKind::arrowUnsupported as above;
// ErrorKind::arrowStreamFailed when the stream reports a failure (its message in what()) or hands
// out malformed data. Throws std::bad_alloc when memory runs short, here or in the producer
// (ENOMEM).
DBMS_API Relation importArrowStream(std::string name, ArrowArrayStream* in);
// importArrowStream on at most `threads` threads, the number read as DBEngine::setThreads reads
// it (0: DBMS_THREADS, or every core when unset; 1: the calling thread alone); an engine's
// DBEngine::threads() imports on as many as its operations use. The table is the same whatever
// the number.
DBMS_API Relation importArrowStream(std::string name, ArrowArrayStream* in, unsigned threads);

}  // namespace dbms
