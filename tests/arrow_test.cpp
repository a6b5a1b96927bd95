#include "dbms/Arrow.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ArrowExport.h"
#include "engine/SharedBytes.h"
#include "platform/Threads.h"
#include "test_support.h"

namespace {

using dbms::ArrowExportOptions;
using dbms::ErrorKind;

// ---- Reading what the export hands out, as a consumer would ----

// The values of one exported column, read through its offsets, and its format.
struct ReadColumn {
  std::string format;
  std::string name;
  std::vector<std::string> values;
};

std::vector<std::string> readValues(const ArrowArray& array, const std::string& format) {
  std::vector<std::string> values;
  const auto* data = static_cast<const char*>(array.buffers[2]);
  for (int64_t i = array.offset; i < array.offset + array.length; ++i) {
    int64_t start = 0;
    int64_t stop = 0;
    if (format == "u" || format == "z") {
      start = static_cast<const int32_t*>(array.buffers[1])[i];
      stop = static_cast<const int32_t*>(array.buffers[1])[i + 1];
    } else {
      start = static_cast<const int64_t*>(array.buffers[1])[i];
      stop = static_cast<const int64_t*>(array.buffers[1])[i + 1];
    }
    values.emplace_back(data + start, static_cast<size_t>(stop - start));
  }
  return values;
}

// Reads the whole stream and releases it.
std::vector<ReadColumn> consume(ArrowArrayStream* stream) {
  ArrowSchema schema{};
  EXPECT_EQ(0, stream->get_schema(stream, &schema));
  EXPECT_STREQ("+s", schema.format);
  std::vector<ReadColumn> columns(static_cast<size_t>(schema.n_children));
  for (size_t k = 0; k < columns.size(); ++k) {
    columns[k].format = schema.children[k]->format;
    columns[k].name = schema.children[k]->name;
  }
  schema.release(&schema);
  EXPECT_EQ(nullptr, schema.release);
  for (;;) {
    ArrowArray batch{};
    EXPECT_EQ(0, stream->get_next(stream, &batch));
    if (batch.release == nullptr) break;
    EXPECT_EQ(0, batch.null_count);
    for (size_t k = 0; k < columns.size(); ++k) {
      std::vector<std::string> values = readValues(*batch.children[k], columns[k].format);
      columns[k].values.insert(columns[k].values.end(), values.begin(), values.end());
    }
    batch.release(&batch);
  }
  stream->release(stream);
  EXPECT_EQ(nullptr, stream->release);
  return columns;
}

Relation roundTrip(const Relation& table, ArrowExportOptions options = {}) {
  ArrowArrayStream stream{};
  dbms::exportArrowStream(table, &stream, options);
  return dbms::importArrowStream(table.getTableName(), &stream);
}

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Export then import gives the same columns, values, type texts and widths; each column goes out
// as text where its values are valid UTF-8 and as bytes where not.
TEST(ArrowRoundTrip, ValuesComeBackEqual) {
  std::vector<std::string> many;
  for (int i = 0; i < 5000; ++i) many.push_back(repeated("v", static_cast<size_t>(i % 37)));
  struct Case {
    const char* label;
    Relation table;
    std::vector<std::string> formats;
  };
  const std::string nul("a\0b\0", 4);
  const std::string huge(70000, 'x');
  const Case cases[] = {
      {"no columns", Relation("T"), {}},
      {"columns without rows",
       Relation("T", {column("a", "INTEGER", {}), column("b", "VARCHAR", {}, false, 20)}),
       {"u", "u"}},
      {"one row",
       Relation("T", {column("a", "INTEGER", {"1"}), column("b", "TEXT", {"x"})}),
       {"u", "u"}},
      {"many rows of many lengths, empty values among them",
       Relation("T", {column("a", "VARCHAR", many, false, 40)}),
       {"u"}},
      {"NUL bytes", Relation("T", {column("a", "VARCHAR", {nul, "", nul})}), {"u"}},
      {"invalid UTF-8 beside valid",
       Relation("T", {column("a", "VARCHAR", {"ok", "\xff\xfe"}),
                      column("b", "VARCHAR", {"caf\xc3\xa9", "x"})}),
       {"z", "u"}},
      {"70,000-byte values", Relation("T", {column("a", "VARCHAR", {huge, "y", huge})}), {"u"}},
  };
  for (const Case& c : cases) {
    ArrowArrayStream stream{};
    dbms::exportArrowStream(c.table, &stream);
    const std::vector<ReadColumn> read = consume(&stream);
    ASSERT_EQ(c.formats.size(), read.size()) << c.label;
    for (size_t k = 0; k < read.size(); ++k) {
      EXPECT_EQ(c.formats[k], read[k].format) << c.label;
      EXPECT_EQ(c.table.viewAttributes()[k].getName(), read[k].name) << c.label;
      EXPECT_EQ(c.table.viewAttributes()[k].getValues(), read[k].values) << c.label;
    }
    const Relation back = roundTrip(c.table);
    EXPECT_EQ(describe(c.table), describe(back)) << c.label;
  }
}

// The automatic choice calls a column text only when every value on its own is well-formed
// UTF-8, which the bytes of all values together being well-formed does not make sure of.
TEST(ArrowExport, TextWhereEveryValueIsValidUtf8) {
  struct Case {
    const char* label;
    std::vector<std::string> values;
    const char* format;
  };
  const Case cases[] = {
      {"ASCII past eight bytes", {"abcdefghijklmnop", "q"}, "u"},
      {"two, three and four bytes", {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}, "u"},
      {"a character cut between two values", {"\xc3", "\xa9"}, "z"},
      {"a lone continuation byte", {"a\x80"}, "z"},
      {"an overlong NUL", {"\xc0\x80"}, "z"},
      {"an overlong three-byte form", {"\xe0\x80\xaf"}, "z"},
      {"a surrogate", {"\xed\xa0\x80"}, "z"},
      {"past U+10FFFF", {"\xf4\x90\x80\x80"}, "z"},
      {"cut short at the end", {"ok\xe2\x82"}, "z"},
      {"invalid after eight ASCII bytes", {"abcdefgh\xff"}, "z"},
      {"invalid after 32 ASCII bytes", {std::string(32, 'a') + "\xff" + std::string(40, 'b')}, "z"},
      {"valid after 32 ASCII bytes",
       {std::string(35, 'a') + "\xc3\xa9" + std::string(40, 'b')},
       "u"},
  };
  for (const Case& c : cases) {
    const Relation table("T", {column("a", "VARCHAR", c.values)});
    ArrowArrayStream stream{};
    dbms::exportArrowStream(table, &stream);
    const std::vector<ReadColumn> read = consume(&stream);
    EXPECT_EQ(c.format, read.at(0).format) << c.label;
    EXPECT_EQ(c.values, read.at(0).values) << c.label;
  }
  // A table of columns of unlike lengths has as many rows as its shortest: the one row of a
  // goes out, cut from the next value, which the export does not hand over.
  {
    const Relation ragged("T", {column("a", "VARCHAR", {"\xc3", "\xa9"}), column("b", "X", {"x"})});
    ArrowArrayStream stream{};
    dbms::exportArrowStream(ragged, &stream);
    const std::vector<ReadColumn> read = consume(&stream);
    EXPECT_EQ("z", read.at(0).format);
    EXPECT_EQ(std::vector<std::string>{"\xc3"}, read.at(0).values);
  }
  // The caller's choice overrides the check, either way.
  const Relation table("T", {column("a", "VARCHAR", {"\xff"}), column("b", "VARCHAR", {"x"})});
  for (const auto& [text, format] : {std::pair{ArrowExportOptions::Text::utf8, "u"},
                                     std::pair{ArrowExportOptions::Text::binary, "z"}}) {
    ArrowArrayStream stream{};
    dbms::exportArrowStream(table, &stream, ArrowExportOptions{text});
    const std::vector<ReadColumn> read = consume(&stream);
    EXPECT_EQ(format, read.at(0).format);
    EXPECT_EQ(format, read.at(1).format);
  }
}

// What shareValueBytes lent, for the export's check below.
std::vector<dbms::detail::SharedBytes>& lent() {
  static std::vector<dbms::detail::SharedBytes> held;
  return held;
}
dbms::detail::SharedBytes recordLent(const Attribute& column) {
  lent().push_back(dbms::detail::shareValueBytes(column));
  return lent().back();
}

// The consumer's data buffer is the one the column's bytes were lent in: the export copies no
// value. Past the byte count of 32-bit offsets a column goes out with 64-bit ones.
TEST(ArrowExport, HandsOverTheLentBytesAndTakesLargeFormsPastNarrowOffsets) {
  const Relation table("T", {column("narrow", "VARCHAR", {"01234567", "ab"}),
                             column("wide", "VARCHAR", {"0123456789", "a"}),
                             column("wideBytes", "VARCHAR", {"\xff", "0123456789"})});
  lent().clear();
  ArrowArrayStream stream{};
  dbms::detail::exportArrowStreamWith(table, &stream, {}, recordLent, 10);
  ASSERT_EQ(3U, lent().size());
  ArrowArray batch{};
  ASSERT_EQ(0, stream.get_next(&stream, &batch));
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(static_cast<const void*>(lent()[k].data), batch.children[k]->buffers[2]);
  }
  batch.release(&batch);
  const std::vector<ReadColumn> read = consume(&stream);
  EXPECT_EQ("u", read[0].format);
  EXPECT_EQ("U", read[1].format);
  EXPECT_EQ("Z", read[2].format);
  lent().clear();

  // The large forms read back as they went out.
  ArrowArrayStream again{};
  dbms::detail::exportArrowStreamWith(table, &again, {}, dbms::detail::shareValueBytes, 10);
  EXPECT_EQ(describe(table), describe(dbms::importArrowStream("T", &again)));
}

// The lent bytes outlive the column and keep the values it had when lent.
TEST(SharedBytes, KeepTheValuesWhateverHappensToTheColumn) {
  auto owned = std::make_unique<Attribute>(column("a", "VARCHAR", {"ab", "", "cde"}));
  const dbms::detail::SharedBytes bytes = dbms::detail::shareValueBytes(*owned);
  owned->addValue("zz");
  owned->removeCell(0);
  owned.reset();
  EXPECT_EQ("abcde", std::string(bytes.data, bytes.size));
  const dbms::detail::SharedBytes none = dbms::detail::shareValueBytes(Attribute("e", "X", false));
  EXPECT_NE(nullptr, none.data);
  EXPECT_EQ(0U, none.size);
}

// What was exported stays readable, with the values it had, after the table changes and the
// engine goes; each piece is released on its own, in any order (LeakSanitizer checks that all is
// given back).
TEST(ArrowExport, ExportedArraysOutliveTheTableAndTheEngine) {
  auto engine = std::make_unique<DBEngine>();
  engine->createTable(foodTable());
  ArrowArrayStream stream{};
  dbms::exportArrowStream(engine->getTableFromName("Food"), &stream);
  ArrowArray batch{};
  ASSERT_EQ(0, stream.get_next(&stream, &batch));
  Relation& food = engine->getTableFromName("Food");
  food.insertTuple({"Toast", "Soup", "Curry"});
  food.removeTuple(0);
  food.getAttributeByName("Lunch")->clearAllValues();
  engine.reset();

  // The schema is asked for only now, and the stream released before the arrays.
  ArrowSchema schema{};
  ASSERT_EQ(0, stream.get_schema(&stream, &schema));
  ArrowArray end{};
  ASSERT_EQ(0, stream.get_next(&stream, &end));
  EXPECT_EQ(nullptr, end.release);
  stream.release(&stream);
  EXPECT_STREQ("Lunch", schema.children[1]->name);

  // A column moved out of the batch lives on after the batch is released.
  ArrowArray lunch = *batch.children[1];
  batch.children[1]->release = nullptr;
  ArrowSchema lunchField = *schema.children[1];
  schema.children[1]->release = nullptr;
  schema.release(&schema);
  EXPECT_EQ((std::vector<std::string>{"Pancakes", "Waffles", "Biscuits"}),
            readValues(*batch.children[0], "u"));
  batch.release(&batch);
  EXPECT_EQ(nullptr, batch.release);
  EXPECT_EQ((std::vector<std::string>{"Turkey Sandwich", "Caesar Salad", "Pizza"}),
            readValues(lunch, lunchField.format));
  lunch.release(&lunch);
  lunchField.release(&lunchField);
  EXPECT_EQ(nullptr, lunch.release);
  EXPECT_EQ(nullptr, lunchField.release);

  // A table of the program's own, exported and then destroyed.
  auto table = std::make_unique<Relation>(moarFoodTable());
  ArrowArrayStream own{};
  dbms::exportArrowStream(*table, &own);
  table.reset();
  EXPECT_EQ("Fajitas", consume(&own).at(2).values.at(1));
}

// An exported stream's one batch, held, and its columns' formats.
struct Taken {
  ArrowArray batch{};
  std::vector<std::string> formats;
  const void* offsets(size_t k) const { return batch.children[k]->buffers[1]; }
  std::vector<std::string> values(size_t k) const {
    return readValues(*batch.children[k], formats[k]);
  }
};
Taken take(const Relation& table, ArrowExportOptions options = {}) {
  ArrowArrayStream stream{};
  dbms::exportArrowStream(table, &stream, options);
  ArrowSchema schema{};
  EXPECT_EQ(0, stream.get_schema(&stream, &schema));
  Taken taken;
  for (int64_t k = 0; k < schema.n_children; ++k)
    taken.formats.emplace_back(schema.children[k]->format);
  schema.release(&schema);
  EXPECT_EQ(0, stream.get_next(&stream, &taken.batch));
  stream.release(&stream);
  return taken;
}

// A table exported again unchanged lends the offsets its columns kept; once it changes, the
// export builds them afresh, and what was handed out before keeps its values. A forced text type
// looks at no byte, so an export that chooses after it still looks.
TEST(ArrowExport, AnUnchangedTableLendsWhatItKeptAChangedOneBuildsAfresh) {
  Relation table("T", {column("a", "VARCHAR", {"x", "\xff"}), column("b", "VARCHAR", {"p", "q"})});
  Taken forced = take(table, ArrowExportOptions{ArrowExportOptions::Text::utf8});
  EXPECT_EQ((std::vector<std::string>{"u", "u"}), forced.formats);
  Taken checked = take(table);
  EXPECT_EQ((std::vector<std::string>{"z", "u"}), checked.formats);
  Taken again = take(table);
  EXPECT_EQ(checked.formats, again.formats);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(checked.offsets(k), again.offsets(k));
    EXPECT_EQ(checked.batch.children[k]->buffers[2], again.batch.children[k]->buffers[2]);
  }

  table.insertTuple({"y", "r"});
  Taken grown = take(table);
  EXPECT_NE(again.offsets(0), grown.offsets(0));
  EXPECT_EQ((std::vector<std::string>{"x", "\xff", "y"}), grown.values(0));
  EXPECT_EQ((std::vector<std::string>{"p", "q", "r"}), grown.values(1));
  table.removeTuple(0);
  table.insertTuple({"z", "s"});  // as many rows as before the removal, other values
  Taken changed = take(table);
  EXPECT_EQ((std::vector<std::string>{"\xff", "y", "z"}), changed.values(0));
  EXPECT_EQ((std::vector<std::string>{"q", "r", "s"}), changed.values(1));
  EXPECT_EQ((std::vector<std::string>{"x", "\xff", "y"}), grown.values(0));
  EXPECT_EQ((std::vector<std::string>{"x", "\xff"}), again.values(0));
  // Removals, and an append of many values at once, as many rows as before.
  Attribute* const a = table.getAttributeByName("a");
  Attribute* const b = table.getAttributeByName("b");
  Taken before = take(table);
  for (Attribute* c : {a, b}) {
    c->removeCell(0);
    c->removeCell(0);
    c->addValue("w", 2);
  }
  Taken after = take(table);
  EXPECT_EQ((std::vector<std::string>{"z", "w", "w"}), after.values(0));
  EXPECT_EQ((std::vector<std::string>{"\xff", "y", "z"}), before.values(0));
  for (Taken* held : {&forced, &checked, &again, &grown, &changed, &before, &after}) {
    held->batch.release(&held->batch);
  }
}

// Threads exporting one table at once, while its kept forms are dropped now and then, each read
// what one thread alone reads.
TEST(ArrowExportOnThreads, OneTableFromSeveralThreadsAtOnce) {
  std::vector<std::string> keys;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    keys.push_back("k" + std::to_string(i));
    names.push_back(i % 7 == 0 ? "\xc3\xa9" : "n" + std::to_string(i % 10));
  }
  const Relation table("T", {column("k", "VARCHAR", keys), column("n", "VARCHAR", names)});
  auto work = [&table] {
    std::vector<std::string> read;
    for (int i = 0; i < 50; ++i) {
      if (i % 3 == 0) {
        for (const Attribute& c : table.viewAttributes()) dbms::detail::keepArrowForm(c, nullptr);
      }
      ArrowArrayStream stream{};
      dbms::exportArrowStream(table, &stream);
      for (const ReadColumn& c : consume(&stream)) {
        read.push_back(c.format);
        read.insert(read.end(), c.values.begin(), c.values.end());
      }
    }
    return read;
  };
  const std::vector<std::string> expected = work();
  std::vector<std::vector<std::string>> got(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) threads.emplace_back([&, t] { got[t] = work(); });
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<std::string>& read : got) EXPECT_EQ(expected, read);
}

// ---- A producer made here, for the import ----

// One array of a stream made by the test: its buffers' storage and the structure pointing at it.
// Everything lives as long as the FakeStream; release only marks the structure released.
struct FakeArray {
  std::vector<std::vector<unsigned char>> storage;
  std::vector<const void*> buffers;
  ArrowArray array{};
};

template <typename T>
std::vector<unsigned char> bytesOf(const std::vector<T>& values) {
  std::vector<unsigned char> out(values.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// Validity bits: bit i set where valid[i].
std::vector<unsigned char> bitsOf(const std::vector<bool>& valid) {
  std::vector<unsigned char> out((valid.size() + 7) / 8, 0);
  for (size_t i = 0; i < valid.size(); ++i) {
    if (valid[i]) out[i / 8] = static_cast<unsigned char>(out[i / 8] | (1U << (i % 8)));
  }
  return out;
}

void markReleased(ArrowArray* array) { array->release = nullptr; }
void markReleased(ArrowSchema* schema) { schema->release = nullptr; }

// A column of a batch: values as offsets (32- or 64-bit) into one data buffer, after the bytes
// of `before`, which no value holds (the first offset is their length).
template <typename Offset>
FakeArray offsetsArray(const std::vector<std::string>& values, const std::string& before = "") {
  FakeArray out;
  std::vector<Offset> offsets{static_cast<Offset>(before.size())};
  std::string data = before;
  for (const std::string& value : values) {
    data += value;
    offsets.push_back(static_cast<Offset>(data.size()));
  }
  out.storage = {{}, bytesOf(offsets), std::vector<unsigned char>(data.begin(), data.end())};
  out.array.length = static_cast<int64_t>(values.size());
  return out;
}

// A column of views: values of up to 12 bytes inline, longer ones in two data buffers by turns.
FakeArray viewsArray(const std::vector<std::string>& values) {
  FakeArray out;
  std::vector<unsigned char> views;
  std::vector<unsigned char> data[2];
  int turn = 0;
  for (const std::string& value : values) {
    unsigned char view[16] = {};
    const auto length = static_cast<int32_t>(value.size());
    std::memcpy(view, &length, 4);
    if (value.size() <= 12) {
      std::memcpy(view + 4, value.data(), value.size());
    } else {
      const int32_t index = turn;
      const auto offset = static_cast<int32_t>(data[turn].size());
      std::memcpy(view + 4, value.data(), 4);
      std::memcpy(view + 8, &index, 4);
      std::memcpy(view + 12, &offset, 4);
      data[turn].insert(data[turn].end(), value.begin(), value.end());
      turn = 1 - turn;
    }
    views.insert(views.end(), view, view + 16);
  }
  const std::vector<int64_t> sizes{static_cast<int64_t>(data[0].size()),
                                   static_cast<int64_t>(data[1].size())};
  out.storage = {{}, views, data[0], data[1], bytesOf(sizes)};
  out.array.length = static_cast<int64_t>(values.size());
  return out;
}

template <typename T>
FakeArray numbersArray(const std::vector<T>& values) {
  FakeArray out;
  out.storage = {{}, bytesOf(values)};
  out.array.length = static_cast<int64_t>(values.size());
  return out;
}

// A stream of struct arrays whose fields and batches the test gives.
class FakeStream {
 public:
  struct Batch {
    std::vector<FakeArray> columns;
    int64_t offset = 0;       // the struct's
    std::vector<bool> valid;  // the struct's validity, none when empty
    std::vector<ArrowArray*> pointers;
    std::vector<unsigned char> bits;
    const void* buffers[1] = {nullptr};
    ArrowArray array{};
  };

  // Each field's name and format.
  using Fields = std::vector<std::pair<std::string, std::string>>;
  explicit FakeStream(Fields fields, std::string top = "+s")
      : fields(std::move(fields)), topFormat(std::move(top)) {}
  FakeStream(const FakeStream&) = delete;
  FakeStream& operator=(const FakeStream&) = delete;

  void add(Batch batch) { batches.push_back(std::move(batch)); }
  // get_next fails at batch `index`.
  void failAt(size_t index) { failing = index; }

  ArrowArrayStream* stream() {
    schemas.resize(fields.size());
    for (size_t k = 0; k < fields.size(); ++k) {
      schemas[k] = ArrowSchema{};
      schemas[k].format = fields[k].second.c_str();
      schemas[k].name = fields[k].first.c_str();
      schemas[k].release = markReleased;
      schemaPointers.push_back(&schemas[k]);
    }
    for (Batch& batch : batches) {
      for (FakeArray& column : batch.columns) {
        for (auto& buffer : column.storage) {
          column.buffers.push_back(buffer.empty() ? nullptr : buffer.data());
        }
        column.array.n_buffers = static_cast<int64_t>(column.buffers.size());
        column.array.buffers = column.buffers.data();
        column.array.release = markReleased;
        batch.pointers.push_back(&column.array);
      }
      if (!batch.valid.empty()) {
        batch.bits = bitsOf(batch.valid);
        batch.buffers[0] = batch.bits.data();
        batch.array.null_count = -1;
      }
      batch.array.length =
          (batch.columns.empty() ? 0 : batch.columns[0].array.length) - batch.offset;
      batch.array.offset = batch.offset;
      batch.array.n_buffers = 1;
      batch.array.buffers = batch.buffers;
      batch.array.n_children = static_cast<int64_t>(batch.columns.size());
      batch.array.children = batch.pointers.data();
      batch.array.release = markReleased;
    }
    handle.get_schema = [](ArrowArrayStream* s, ArrowSchema* out) {
      auto* self = static_cast<FakeStream*>(s->private_data);
      *out = ArrowSchema{};
      out->format = self->topFormat.c_str();
      out->name = "";
      out->n_children = static_cast<int64_t>(self->schemas.size());
      out->children = self->schemaPointers.data();
      out->release = markReleased;
      return 0;
    };
    handle.get_next = [](ArrowArrayStream* s, ArrowArray* out) {
      auto* self = static_cast<FakeStream*>(s->private_data);
      if (self->next == self->failing) return EIO;
      if (self->next == self->batches.size()) {
        out->release = nullptr;
        return 0;
      }
      *out = self->batches[self->next++].array;
      return 0;
    };
    handle.get_last_error = [](ArrowArrayStream*) -> const char* { return "the disk went away"; };
    handle.release = [](ArrowArrayStream* s) {
      ++static_cast<FakeStream*>(s->private_data)->releases;
      s->release = nullptr;
    };
    handle.private_data = this;
    return &handle;
  }

  int releases = 0;

 private:
  std::vector<std::pair<std::string, std::string>> fields;
  std::string topFormat;
  std::vector<Batch> batches;
  size_t next = 0;
  size_t failing = SIZE_MAX;
  std::vector<ArrowSchema> schemas;
  std::vector<ArrowSchema*> schemaPointers;
  ArrowArrayStream handle{};
};

// Every type the import takes, over several batches, with offsets in the struct and in a column:
// numbers as the text the engine stores, text and bytes as they are.
TEST(ArrowImport, EveryTypeOverManyBatches) {
  FakeStream producer(FakeStream::Fields{{"i8", "c"},
                                         {"u8", "C"},
                                         {"i16", "s"},
                                         {"u16", "S"},
                                         {"i32", "i"},
                                         {"u32", "I"},
                                         {"i64", "l"},
                                         {"u64", "L"},
                                         {"f32", "f"},
                                         {"f64", "g"},
                                         {"utf8", "u"},
                                         {"large", "U"},
                                         {"bin", "z"},
                                         {"largeBin", "Z"},
                                         {"view", "vu"},
                                         {"binView", "vz"}});
  const std::string longText = "a value longer than twelve bytes";
  auto batch = [&](int64_t first, int64_t structOffset, int64_t columnOffset) {
    FakeStream::Batch b;
    // Each column holds the rows first, first + 1, preceded by columnOffset + structOffset
    // values that the offsets skip.
    const int64_t skipped = columnOffset + structOffset;
    auto rows = [&](auto value) {
      using T = decltype(value(0));
      std::vector<T> out;
      for (int64_t i = 0; i < skipped; ++i) out.push_back(value(-1));
      out.push_back(value(first));
      out.push_back(value(first + 1));
      return out;
    };
    auto texts = [&](int64_t i) {
      return i < 0 ? std::string("skipped") : longText + std::to_string(i);
    };
    auto shorts = [&](int64_t i) { return i < 0 ? std::string("no") : "v" + std::to_string(i); };
    b.columns.push_back(numbersArray(rows([](int64_t i) { return static_cast<int8_t>(-i); })));
    b.columns.push_back(
        numbersArray(rows([](int64_t i) { return static_cast<uint8_t>(250 + i); })));
    b.columns.push_back(
        numbersArray(rows([](int64_t i) { return static_cast<int16_t>(-300 * i); })));
    b.columns.push_back(
        numbersArray(rows([](int64_t i) { return static_cast<uint16_t>(65530 + i); })));
    b.columns.push_back(
        numbersArray(rows([](int64_t i) { return static_cast<int32_t>(-70000 * i); })));
    b.columns.push_back(
        numbersArray(rows([](int64_t i) { return static_cast<uint32_t>(4294967290U + i); })));
    b.columns.push_back(numbersArray(rows([](int64_t i) { return INT64_MIN + (i + 1); })));
    b.columns.push_back(
        numbersArray(rows([](int64_t i) { return UINT64_MAX - static_cast<uint64_t>(i + 1); })));
    b.columns.push_back(numbersArray(rows([](int64_t i) { return 0.1f * static_cast<float>(i); })));
    b.columns.push_back(numbersArray(
        rows([](int64_t i) { return i == 0 ? -0.0 : 1e300 / static_cast<double>(i); })));
    b.columns.push_back(offsetsArray<int32_t>(rows(texts)));
    b.columns.push_back(offsetsArray<int64_t>(rows(shorts)));
    b.columns.push_back(offsetsArray<int32_t>(
        rows([](int64_t i) { return std::string("\xff\0", 2) + std::to_string(i); })));
    b.columns.push_back(offsetsArray<int64_t>(rows(shorts)));
    b.columns.push_back(viewsArray(rows(texts)));
    b.columns.push_back(viewsArray(rows(shorts)));
    for (FakeArray& column : b.columns) {
      column.array.offset = columnOffset;
      column.array.length -= columnOffset;
    }
    b.offset = structOffset;
    return b;
  };
  producer.add(batch(0, 0, 0));
  producer.add(batch(2, 1, 0));
  producer.add(batch(4, 0, 2));
  producer.add(batch(6, 3, 1));
  const Relation table = dbms::importArrowStream("Imported", producer.stream());
  EXPECT_EQ(1, producer.releases);
  ASSERT_EQ(16, table.getSize());
  ASSERT_EQ(8, table.getRowCount());
  EXPECT_EQ("INTEGER", table[0].getType());
  EXPECT_EQ("INTEGER", table[7].getType());
  EXPECT_EQ("FLOAT", table[9].getType());
  EXPECT_EQ("VARCHAR", table[10].getType());
  EXPECT_EQ("VARCHAR", table[15].getType());
  EXPECT_EQ((std::vector<std::string>{"0", "-1", "-2", "-3", "-4", "-5", "-6", "-7"}),
            table[0].getValues());
  EXPECT_EQ("255", table[1][5]);
  EXPECT_EQ("-2100", table[2][7]);
  EXPECT_EQ("65535", table[3][5]);
  EXPECT_EQ("-490000", table[4][7]);
  EXPECT_EQ("4294967295", table[5][5]);
  EXPECT_EQ("-9223372036854775807", table[6][0]);
  EXPECT_EQ("18446744073709551614", table[7][0]);
  EXPECT_EQ((std::vector<std::string>{"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7"}),
            table[8].getValues());
  EXPECT_EQ("-0", table[9][0]);
  EXPECT_EQ("1e+300", table[9][1]);
  for (int row = 0; row < 8; ++row) {
    const std::string i = std::to_string(row);
    EXPECT_EQ(longText + i, table[10][row]);
    EXPECT_EQ("v" + i, table[11][row]);
    EXPECT_EQ(std::string("\xff\0", 2) + i, table[12][row]);
    EXPECT_EQ("v" + i, table[13][row]);
    EXPECT_EQ(longText + i, table[14][row]);
    EXPECT_EQ("v" + i, table[15][row]);
  }
  // Read back as the same numbers.
  for (int row = 0; row < 8; ++row) {
    EXPECT_EQ(0.1f * static_cast<float>(row), std::stof(table[8][row]));
    EXPECT_EQ(row == 0 ? 0.0 : 1e300 / row, std::stod(table[9][row]));
  }
}

// Each refusal names the column (none for the stream's own shape), keeps nothing, and releases
// the stream.
TEST(ArrowImport, RefusesWhatNoColumnTakes) {
  using Make = std::function<void(FakeStream&)>;
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string top;
    Make make;
    ErrorKind kind;
    const char* column;
  };
  // A batch of one good value, then one of the column given.
  auto oneColumn = [](FakeArray column, std::vector<bool> structValid = {},
                      FakeArray first = offsetsArray<int32_t>({"fine"})) {
    return [column, structValid, first](FakeStream& s) {
      FakeStream::Batch good;
      good.columns.push_back(first);
      s.add(std::move(good));
      FakeStream::Batch b;
      b.columns.push_back(column);
      b.valid = structValid;
      s.add(std::move(b));
    };
  };
  FakeArray counted = offsetsArray<int32_t>({"a", "b"});
  counted.storage[0] = bitsOf({true, false});
  counted.array.null_count = 1;
  FakeArray uncounted = offsetsArray<int32_t>({"a", "b", "c"});
  uncounted.storage[0] = bitsOf({true, true, false});
  uncounted.array.null_count = -1;
  FakeArray nullSkipped = offsetsArray<int32_t>({"a", "b"});
  nullSkipped.storage[0] = bitsOf({false, true});
  nullSkipped.array.null_count = -1;
  nullSkipped.array.offset = 1;
  nullSkipped.array.length = 1;
  // A value of 2^32 bytes, which no column holds; its bytes are never read.
  FakeArray huge = offsetsArray<int64_t>({"x"});
  const std::vector<int64_t> hugeOffsets{0, int64_t{1} << 32};
  huge.storage[1] = bytesOf(hugeOffsets);
  FakeArray backwards = offsetsArray<int32_t>({"ab"});
  backwards.storage[1] = bytesOf(std::vector<int32_t>{2, 0});
  const Case cases[] = {
      {"a null value, counted",
       {{"c", "u"}},
       "+s",
       oneColumn(counted),
       ErrorKind::arrowUnsupported,
       "c"},
      {"a null value, not counted",
       {{"c", "u"}},
       "+s",
       oneColumn(uncounted),
       ErrorKind::arrowUnsupported,
       "c"},
      {"a null row of the struct",
       {{"c", "u"}},
       "+s",
       oneColumn(offsetsArray<int32_t>({"a", "b"}), {true, false}),
       ErrorKind::arrowUnsupported,
       ""},
      {"a list",
       {{"fine", "u"}, {"l", "+l"}},
       "+s",
       [](FakeStream&) {},
       ErrorKind::arrowUnsupported,
       "l"},
      {"a boolean", {{"b", "b"}}, "+s", [](FakeStream&) {}, ErrorKind::arrowUnsupported, "b"},
      {"a decimal", {{"d", "d:10,2"}}, "+s", [](FakeStream&) {}, ErrorKind::arrowUnsupported, "d"},
      {"a half float", {{"h", "e"}}, "+s", [](FakeStream&) {}, ErrorKind::arrowUnsupported, "h"},
      {"rows that are no struct", {}, "u", [](FakeStream&) {}, ErrorKind::arrowUnsupported, ""},
      {"a value past what a column holds",
       {{"c", "U"}},
       "+s",
       oneColumn(huge, {}, offsetsArray<int64_t>({"fine"})),
       ErrorKind::arrowUnsupported,
       "c"},
      {"offsets that go backwards",
       {{"c", "u"}},
       "+s",
       oneColumn(backwards),
       ErrorKind::arrowStreamFailed,
       "c"},
      {"a batch of more columns than the schema",
       {{"c", "u"}},
       "+s",
       [](FakeStream& s) {
         FakeStream::Batch b;
         b.columns.push_back(offsetsArray<int32_t>({"a"}));
         b.columns.push_back(offsetsArray<int32_t>({"b"}));
         s.add(std::move(b));
       },
       ErrorKind::arrowStreamFailed,
       ""},
      {"the producer fails",
       {{"c", "u"}},
       "+s",
       [](FakeStream& s) {
         FakeStream::Batch b;
         b.columns.push_back(offsetsArray<int32_t>({"fine"}));
         s.add(std::move(b));
         s.failAt(1);
       },
       ErrorKind::arrowStreamFailed,
       ""},
  };
  for (const Case& c : cases) {
    FakeStream producer(c.fields, c.top);
    c.make(producer);
    try {
      dbms::importArrowStream("T", producer.stream());
      ADD_FAILURE() << c.label << ": imported";
    } catch (const dbms::Error& e) {
      EXPECT_EQ(c.kind, e.kind()) << c.label;
      EXPECT_EQ(c.column, e.details().column) << c.label;
      if (*c.column != '\0') {
        EXPECT_NE(std::string::npos, std::string(e.what()).find(std::string("\"") + c.column))
            << c.label << ": " << e.what();
      }
    }
    EXPECT_EQ(1, producer.releases) << c.label;
  }
  // A null where the column's offset skips it is no null of the column.
  FakeStream producer(FakeStream::Fields{{"c", "u"}});
  oneColumn(nullSkipped)(producer);
  EXPECT_EQ("T(c:VARCHAR:0)|fine,b", describe(dbms::importArrowStream("T", producer.stream())));
  FakeStream failing(FakeStream::Fields{{"c", "u"}});
  failing.failAt(0);
  try {
    dbms::importArrowStream("T", failing.stream());
    ADD_FAILURE() << "imported from a failing stream";
  } catch (const dbms::Error& e) {
    EXPECT_STREQ("Failure to import: the stream reported a failure: the disk went away", e.what());
  }
}

// Values taken whole from each batch's offsets or views: batches of lengths that leave blocks of
// values open across them, the first offset past the start of the data, offsets in the column and
// in the struct, an empty batch, and longer values in later batches, so that the lengths take a
// wider form between batches. Every value reads back, in order and by its index.
TEST(ArrowImport, ValuesTakenWholeAcrossBatchesAsTheyCome) {
  struct Case {
    const char* label;
    const char* format;
    std::function<FakeArray(const std::vector<std::string>&, const std::string&)> make;
  };
  const Case cases[] = {
      {"32-bit offsets", "u", offsetsArray<int32_t>},
      {"64-bit offsets", "U", offsetsArray<int64_t>},
      {"32-bit offsets of bytes", "z", offsetsArray<int32_t>},
      {"views", "vu",
       [](const std::vector<std::string>& values, const std::string&) {
         return viewsArray(values);
       }},
  };
  // Each batch: its values, the bytes before the first offset, the column's and the struct's
  // offset (skipped values before the batch's own).
  struct Shape {
    std::vector<std::string> values;
    std::string before;
    int64_t columnOffset;
    int64_t structOffset;
  };
  auto numbered = [](const std::string& stem, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(stem + std::to_string(i));
    return out;
  };
  std::vector<Shape> shapes = {{numbered("a", 7), "skipped", 2, 1},
                               {numbered("b", 25), "", 0, 0},
                               {{"c"}, "xyz", 0, 3},
                               {numbered("d", 40), "", 1, 0},
                               {{}, "", 0, 0},
                               {numbered("e", 17), "-", 0, 0}};
  shapes[1].values[11] = std::string(300, 'w') + "two bytes of length";
  shapes[3].values[20] = std::string(70000, 'W') + "four bytes of length";
  shapes[3].values[21] = "";
  std::vector<std::string> expected;
  for (const Shape& shape : shapes) {
    expected.insert(expected.end(), shape.values.begin(), shape.values.end());
  }
  for (const Case& c : cases) {
    FakeStream producer(FakeStream::Fields{{"c", c.format}});
    for (const Shape& shape : shapes) {
      std::vector<std::string> values(static_cast<size_t>(shape.columnOffset + shape.structOffset),
                                      "not taken");
      values.insert(values.end(), shape.values.begin(), shape.values.end());
      FakeStream::Batch batch;
      batch.columns.push_back(c.make(values, shape.before));
      batch.columns[0].array.offset = shape.columnOffset;
      batch.columns[0].array.length -= shape.columnOffset;
      batch.offset = shape.structOffset;
      producer.add(std::move(batch));
    }
    const Relation table = dbms::importArrowStream("T", producer.stream());
    ASSERT_EQ(1, table.getSize()) << c.label;
    EXPECT_EQ(expected, table[0].getValues()) << c.label;
    ASSERT_EQ(static_cast<int>(expected.size()), table.getRowCount()) << c.label;
    for (size_t i = expected.size(); i-- > 0;) {
      ASSERT_EQ(expected[i], table[0][static_cast<int>(i)]) << c.label << ", value " << i;
    }
  }
}

// The refusal of a batch of offsets is that of its first refused value, as when the values were
// taken one by one: a value too long for any column before offsets that go backwards, and the
// other way round.
TEST(ArrowImport, RefusesTheFirstRefusedValueOfABatch) {
  const int64_t past = int64_t{1} << 32;
  struct Case {
    const char* label;
    std::vector<int64_t> offsets;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"too long, then backwards", {0, past, 1}, ErrorKind::arrowUnsupported},
      {"backwards, then too long", {4, 1, past}, ErrorKind::arrowStreamFailed},
      {"a negative first offset", {-1, 0}, ErrorKind::arrowStreamFailed},
  };
  for (const Case& c : cases) {
    FakeStream producer(FakeStream::Fields{{"c", "U"}});
    FakeStream::Batch batch;
    batch.columns.push_back(offsetsArray<int64_t>({"data"}));
    batch.columns[0].storage[1] = bytesOf(c.offsets);
    batch.columns[0].array.length = static_cast<int64_t>(c.offsets.size()) - 1;
    producer.add(std::move(batch));
    try {
      dbms::importArrowStream("T", producer.stream());
      ADD_FAILURE() << c.label << ": imported";
    } catch (const dbms::Error& e) {
      EXPECT_EQ(c.kind, e.kind()) << c.label << ": " << e.what();
      EXPECT_EQ("c", e.details().column) << c.label;
    }
  }
}

// A batch's columns filled one to a thread give the table one thread gives, and refuse the same
// column: the first in column order that is refused.
TEST(ArrowImport, ColumnsOnThreadsAsOnOne) {
  auto import = [](bool nulls) {
    FakeStream producer(FakeStream::Fields{{"c0", "u"}, {"c1", "l"}, {"c2", "vu"}, {"c3", "U"}});
    for (int b = 0; b < 3; ++b) {
      FakeStream::Batch batch;
      const std::string n = std::to_string(b);
      batch.columns.push_back(offsetsArray<int32_t>({"a" + n, "b" + n}));
      batch.columns.push_back(numbersArray(std::vector<int64_t>{b, -b}));
      batch.columns.push_back(viewsArray({"a view longer than twelve " + n, "v" + n}));
      batch.columns.push_back(offsetsArray<int64_t>({"", "large " + n}));
      if (nulls && b == 2) {
        for (size_t k : {size_t{1}, size_t{3}}) {
          batch.columns[k].storage[0] = bitsOf({true, false});
          batch.columns[k].array.null_count = 1;
        }
      }
      producer.add(std::move(batch));
    }
    try {
      return describe(dbms::importArrowStream("T", producer.stream()));
    } catch (const dbms::Error& e) {
      return e.details().column;
    }
  };
  const std::string alone[2] = {import(false), import(true)};
  EXPECT_EQ(0U, alone[0].rfind("T(c0:VARCHAR:0,c1:INTEGER:0,c2:VARCHAR:0,c3:VARCHAR:0)|a0,b0,", 0))
      << alone[0];
  EXPECT_EQ("c1", alone[1]);
  dbms::platform::setSmallestSplit(1);
  EXPECT_EQ(alone[0], import(false));
  EXPECT_EQ(alone[1], import(true));
  dbms::platform::setSmallestSplit(0);
}

}  // namespace
