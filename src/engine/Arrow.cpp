#include "dbms/Arrow.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "dbms/Error.h"
#include "engine/ArrowFields.h"
#include "engine/ColumnStore.h"
#include "platform/Threads.h"

namespace dbms {

namespace {

// The texts of the import's failures, each followed by the column's name in double quotes where
// there is one, and a full stop.
constexpr char kNotAStruct[] = "Failure to import: the stream's rows are not a struct of columns.";
constexpr char kUnsupportedType[] = "Failure to import: a type no column takes, in column ";
constexpr char kNullValue[] = "Failure to import: a null value, in column ";
constexpr char kNullRow[] = "Failure to import: a null row.";
constexpr char kTooLarge[] =
    "Failure to import: more values or bytes than a column holds, in column ";
constexpr char kStreamFailed[] = "Failure to import: the stream reported a failure: ";
constexpr char kMalformed[] = "Failure to import: malformed data, in column ";
constexpr char kMalformedBatch[] = "Failure to import: a batch of another shape than its schema.";

// What a column holds at most (Attribute.h).
constexpr std::size_t kMostValues = 2147483647;
constexpr std::size_t kMostBytes = 4294967295U;

// How a field's values are read.
enum class Reading { offsets32, offsets64, views, number };

// Room for the text of any number numberText writes.
constexpr std::size_t kNumberText = 32;

// The text of the number of type T at `at`, written into text: integers in decimal, floating
// point numbers as the shortest text that reads back as the same number.
template <typename T>
std::string_view numberText(const unsigned char* at, char* text) {
  T value{};
  std::memcpy(&value, at, sizeof value);
  const std::to_chars_result written = std::to_chars(text, text + kNumberText, value);
  return std::string_view(text, static_cast<std::size_t>(written.ptr - text));
}

struct ImportedField {
  Reading reading;
  std::string_view (*number)(const unsigned char*, char*);  // for Reading::number
  std::size_t bytes;                                        // of a number
  std::string name;
};

[[noreturn]] void refuse(ErrorKind kind, const char* text, const std::string& column) {
  ErrorDetails details;
  details.column = column;
  throw Error(kind, std::string(text) + "\"" + column + "\".", std::move(details));
}
[[noreturn]] void refuse(ErrorKind kind, const char* text) { throw Error(kind, text); }

// Releases what the consumer holds when it goes.
template <typename T>
struct Released {
  T value{};
  Released() { value.release = nullptr; }
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  ~Released() {
    if (value.release != nullptr) value.release(&value);
  }
};

struct StreamHold {
  ArrowArrayStream* stream;
  ~StreamHold() {
    if (stream->release != nullptr) stream->release(stream);
  }
};

// A producer out of memory (ENOMEM) fails the import as a failed allocation here does.
[[noreturn]] void streamFailed(ArrowArrayStream* stream, int code) {
  if (code == ENOMEM) throw std::bad_alloc();
  const char* said = stream->get_last_error != nullptr ? stream->get_last_error(stream) : nullptr;
  std::string message = kStreamFailed;
  message += said != nullptr ? std::string(said) : "error code " + std::to_string(code);
  throw Error(ErrorKind::arrowStreamFailed, message);
}

// The value of key in metadata, if there.
bool findMetadata(const char* metadata, std::string_view key, std::string& value) {
  if (metadata == nullptr) return false;
  auto read32 = [&metadata]() {
    int32_t n = 0;
    std::memcpy(&n, metadata, sizeof n);
    metadata += sizeof n;
    return n;
  };
  const int32_t pairs = read32();
  for (int32_t p = 0; p < pairs; ++p) {
    const int32_t keyLength = read32();
    const std::string_view found(metadata, static_cast<std::size_t>(keyLength));
    metadata += keyLength;
    const int32_t valueLength = read32();
    if (found == key) {
      value.assign(metadata, static_cast<std::size_t>(valueLength));
      return true;
    }
    metadata += valueLength;
  }
  return false;
}

// The column a field becomes, and how its values are read; refuses a type no column takes.
Attribute importField(const ArrowSchema& field, std::vector<ImportedField>& fields) {
  const std::string name = field.name != nullptr ? field.name : "";
  const std::string_view format = field.format != nullptr ? field.format : "";
  struct Known {
    std::string_view format;
    Reading reading;
    std::string_view (*number)(const unsigned char*, char*);
    std::string_view type;
    std::size_t bytes;
  };
  constexpr std::string_view integer = "INTEGER";
  constexpr std::string_view floating = "FLOAT";
  static constexpr Known kKnown[] = {
      {"u", Reading::offsets32, nullptr, "", 0},
      {"z", Reading::offsets32, nullptr, "", 0},
      {"U", Reading::offsets64, nullptr, "", 0},
      {"Z", Reading::offsets64, nullptr, "", 0},
      {"vu", Reading::views, nullptr, "", 0},
      {"vz", Reading::views, nullptr, "", 0},
      {"c", Reading::number, numberText<int8_t>, integer, 1},
      {"C", Reading::number, numberText<uint8_t>, integer, 1},
      {"s", Reading::number, numberText<int16_t>, integer, 2},
      {"S", Reading::number, numberText<uint16_t>, integer, 2},
      {"i", Reading::number, numberText<int32_t>, integer, 4},
      {"I", Reading::number, numberText<uint32_t>, integer, 4},
      {"l", Reading::number, numberText<int64_t>, integer, 8},
      {"L", Reading::number, numberText<uint64_t>, integer, 8},
      {"f", Reading::number, numberText<float>, floating, 4},
      {"g", Reading::number, numberText<double>, floating, 8},
  };
  const Known* known = nullptr;
  for (const Known& k : kKnown) {
    if (k.format == format) known = &k;
  }
  if (known == nullptr || field.n_children != 0 || field.dictionary != nullptr) {
    refuse(ErrorKind::arrowUnsupported, kUnsupportedType, name);
  }
  fields.push_back(ImportedField{known->reading, known->number, known->bytes, name});
  if (known->reading == Reading::number) return Attribute(name, std::string(known->type), false);
  std::string type = "VARCHAR";
  std::string widthText;
  int width = 0;
  findMetadata(field.metadata, detail::kArrowTypeKey, type);
  if (findMetadata(field.metadata, detail::kArrowWidthKey, widthText)) {
    std::from_chars(widthText.data(), widthText.data() + widthText.size(), width);
  }
  return Attribute(name, std::move(type), false, width);
}

// Whether any of rows from..from+count-1 is null in the array's validity bitmap.
bool anyNull(const ArrowArray& array, int64_t from, int64_t count) {
  if (array.null_count == 0 || array.n_buffers < 1 || array.buffers[0] == nullptr) return false;
  if (array.null_count > 0 && from == array.offset && count == array.length) return true;
  const auto* bits = static_cast<const unsigned char*>(array.buffers[0]);
  for (int64_t i = from; i < from + count; ++i) {
    if ((bits[i / 8] & (1U << (i % 8))) == 0) return true;
  }
  return false;
}

// Refuses the first of values from..from+count-1 between offsets that is malformed (a negative
// offset, or one below the one before) or would take the column, holding `bytes` bytes, past
// its limit: the refusal that adding the values one by one meets first.
template <typename Offset>
void refuseFirstOf(const ImportedField& field, const Offset* offsets, int64_t from, int64_t count,
                   std::size_t bytes) {
  for (int64_t i = from; i < from + count; ++i) {
    const int64_t start = offsets[i];
    const int64_t stop = offsets[i + 1];
    if (start < 0 || stop < start) refuse(ErrorKind::arrowStreamFailed, kMalformed, field.name);
    const auto size = static_cast<std::size_t>(stop - start);
    if (size > kMostBytes - bytes) refuse(ErrorKind::arrowUnsupported, kTooLarge, field.name);
    bytes += size;
  }
}

// Appends rows from..from+count-1 of an array of offsets into data: one pass over the offsets
// checks them and finds the longest value, then the store takes the bytes whole.
template <typename Offset>
void appendOffsets(Attribute& column, const ImportedField& field, const char* data,
                   const Offset* offsets, int64_t from, int64_t count) {
  if (count == 0) return;
  using Unsigned = std::make_unsigned_t<Offset>;
  const Offset* const at = offsets + from;
  const auto n = static_cast<std::size_t>(count);
  // A flag and a maximum, no branch a value, so that the compiler may vectorize the pass.
  bool ordered = at[0] >= 0;
  Unsigned longest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ordered &= at[i + 1] >= at[i];
    longest = std::max(longest, static_cast<Unsigned>(static_cast<Unsigned>(at[i + 1]) -
                                                      static_cast<Unsigned>(at[i])));
  }
  const std::size_t bytes = column.getByteSize();
  if (!ordered || static_cast<std::size_t>(at[n] - at[0]) > kMostBytes - bytes) {
    refuseFirstOf(field, offsets, from, count, bytes);
  }
  detail::ColumnStore::made(column).addOffsetValues(data, at, n, longest);
}

// Appends rows from..from+count-1 of an array of 16-byte views: a 32-bit length, then up to 12
// bytes inline, or a 4-byte prefix, the index of the data buffer and the offset in it. The data
// buffers follow the views; the last buffer holds their sizes. One pass checks the views in order,
// refusing as the values one by one would, and sums their bytes; the room is made once, then each
// value goes in.
void appendViews(Attribute& column, const ImportedField& field, const ArrowArray& array,
                 int64_t from, int64_t count) {
  if (array.n_buffers < 3) refuse(ErrorKind::arrowStreamFailed, kMalformed, field.name);
  if (count == 0) return;
  const auto* buffers = array.buffers;
  const auto* views = static_cast<const unsigned char*>(buffers[1]);
  const int64_t dataBuffers = array.n_buffers - 3;
  const auto* sizes = static_cast<const int64_t*>(buffers[array.n_buffers - 1]);
  auto valueOf = [&](int64_t i) {
    const unsigned char* view = views + 16 * i;
    int32_t length = 0;
    std::memcpy(&length, view, 4);
    if (length < 0) refuse(ErrorKind::arrowStreamFailed, kMalformed, field.name);
    if (length <= 12) {
      return std::string_view(reinterpret_cast<const char*>(view + 4),
                              static_cast<std::size_t>(length));
    }
    int32_t index = 0;
    int32_t offset = 0;
    std::memcpy(&index, view + 8, 4);
    std::memcpy(&offset, view + 12, 4);
    if (index < 0 || index >= dataBuffers || offset < 0 ||
        static_cast<int64_t>(offset) + length > sizes[index]) {
      refuse(ErrorKind::arrowStreamFailed, kMalformed, field.name);
    }
    return std::string_view(static_cast<const char*>(buffers[2 + index]) + offset,
                            static_cast<std::size_t>(length));
  };
  const std::size_t before = column.getByteSize();
  std::size_t bytes = before;
  std::size_t longest = 0;
  const int64_t end = from + count;
  for (int64_t i = from; i < end; ++i) {
    const std::size_t size = valueOf(i).size();
    if (size > kMostBytes - bytes) refuse(ErrorKind::arrowUnsupported, kTooLarge, field.name);
    bytes += size;
    longest = std::max(longest, size);
  }
  detail::ColumnStore& store = detail::ColumnStore::made(column);
  store.reserveBytes(bytes - before);
  store.reserveMore(static_cast<std::size_t>(count), bytes - before, longest);
  for (int64_t i = from; i < end; ++i) store.appendReserved(valueOf(i));
}

// Appends rows from..from+count-1 of a field's array to column.
void appendValues(Attribute& column, const ImportedField& field, const ArrowArray& array,
                  int64_t from, int64_t count) {
  const auto* buffers = array.buffers;
  switch (field.reading) {
    case Reading::offsets32:
    case Reading::offsets64: {
      if (array.n_buffers != 3) refuse(ErrorKind::arrowStreamFailed, kMalformed, field.name);
      const auto* data = static_cast<const char*>(buffers[2]);
      if (field.reading == Reading::offsets32) {
        appendOffsets(column, field, data, static_cast<const int32_t*>(buffers[1]), from, count);
      } else {
        appendOffsets(column, field, data, static_cast<const int64_t*>(buffers[1]), from, count);
      }
      break;
    }
    case Reading::views:
      appendViews(column, field, array, from, count);
      break;
    case Reading::number: {
      if (array.n_buffers != 2) refuse(ErrorKind::arrowStreamFailed, kMalformed, field.name);
      const auto* data = static_cast<const unsigned char*>(buffers[1]);
      std::size_t bytes = column.getByteSize();
      char text[kNumberText];
      for (int64_t i = from; i < from + count; ++i) {
        const std::string_view value = field.number(data + field.bytes * i, text);
        if (value.size() > kMostBytes - bytes) {
          refuse(ErrorKind::arrowUnsupported, kTooLarge, field.name);
        }
        bytes += value.size();
        column.addValue(value);
      }
      break;
    }
  }
}

}  // namespace

Relation importArrowStream(std::string name, ArrowArrayStream* in) {
  return importArrowStream(std::move(name), in, 0);
}

Relation importArrowStream(std::string name, ArrowArrayStream* in, unsigned threads) {
  const StreamHold hold{in};
  Released<ArrowSchema> schema;
  if (const int code = in->get_schema(in, &schema.value); code != 0) streamFailed(in, code);
  const ArrowSchema& top = schema.value;
  if (top.format == nullptr || std::string_view(top.format) != "+s" || top.dictionary != nullptr) {
    refuse(ErrorKind::arrowUnsupported, kNotAStruct);
  }
  std::vector<ImportedField> fields;
  std::vector<Attribute> columns;
  for (int64_t k = 0; k < top.n_children; ++k) {
    columns.push_back(importField(*top.children[k], fields));
  }
  std::size_t rows = 0;
  for (;;) {
    Released<ArrowArray> batch;
    if (const int code = in->get_next(in, &batch.value); code != 0) streamFailed(in, code);
    if (batch.value.release == nullptr) break;
    const ArrowArray& array = batch.value;
    if (array.n_children != top.n_children || array.length < 0 || array.offset < 0) {
      refuse(ErrorKind::arrowStreamFailed, kMalformedBatch);
    }
    if (anyNull(array, array.offset, array.length)) refuse(ErrorKind::arrowUnsupported, kNullRow);
    const auto length = static_cast<std::size_t>(array.length);
    if (!columns.empty() && length > kMostValues - rows) {
      refuse(ErrorKind::arrowUnsupported, kTooLarge, fields[0].name);
    }
    // One column to a thread where the batch is long enough to gain; a refusal is that of the
    // first column refused, as on one thread.
    auto appendColumn = [&](std::size_t k) {
      const ArrowArray& child = *array.children[k];
      // The struct's offset applies to its children, beside their own.
      const int64_t from = child.offset + array.offset;
      if (child.offset < 0 || child.length < array.offset + array.length) {
        refuse(ErrorKind::arrowStreamFailed, kMalformed, fields[k].name);
      }
      if (anyNull(child, from, array.length)) {
        refuse(ErrorKind::arrowUnsupported, kNullValue, fields[k].name);
      }
      appendValues(columns[k], fields[k], child, from, array.length);
    };
    const unsigned used = platform::threadsForColumns(threads, columns.size(), length);
    if (used <= 1) {
      for (std::size_t k = 0; k < columns.size(); ++k) appendColumn(k);
    } else {
      std::vector<std::exception_ptr> failures(columns.size());
      platform::runEach(columns.size(), used, [&](std::size_t k) {
        try {
          appendColumn(k);
        } catch (...) {
          failures[k] = std::current_exception();
        }
      });
      for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
      }
    }
    rows += length;
  }
  return Relation(std::move(name), std::move(columns));
}

}  // namespace dbms
