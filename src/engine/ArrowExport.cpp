#include "engine/ArrowExport.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dbms {

namespace {

// The bytes of a UTF-8 sequence that begins with lead, 0 for a byte no sequence begins with.
int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;  // a continuation byte, or the lead of an overlong two-byte form
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// Whether bytes[0, size) is well-formed UTF-8: no overlong form, no surrogate, nothing past
// U+10FFFF.
bool validUtf8(const unsigned char* bytes, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    // ASCII 32 bytes at a time, then 8: BM_ArrowExport/1000000 11.1 ms, 12.1 by 8, 20.0 by 1.
    if (i + 32 <= size) {
      uint64_t words[4];
      std::memcpy(words, bytes + i, 32);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0) {
        i += 32;
        continue;
      }
    }
    if (i + 8 <= size) {
      uint64_t word = 0;
      std::memcpy(&word, bytes + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char lead = bytes[i];
    const int length = sequenceLength(lead);
    if (length == 1) {
      ++i;
      continue;
    }
    if (length == 0 || size - i < static_cast<std::size_t>(length)) return false;
    const unsigned char second = bytes[i + 1];
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (second < low || second > high) return false;
    for (int k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The field metadata: a 32-bit count of pairs, then each key and value as a 32-bit length and
// its bytes, in the machine's byte order.
void appendLength(std::string& out, std::size_t length) {
  const auto value = static_cast<int32_t>(length);
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
std::string columnMetadata(const Attribute& column) {
  const std::string width = std::to_string(column.getWidth());
  std::string out;
  appendLength(out, 2);
  for (const auto& [key, value] :
       {std::pair<std::string_view, std::string_view>{detail::kArrowTypeKey, column.viewType()},
        std::pair<std::string_view, std::string_view>{detail::kArrowWidthKey, width}}) {
    appendLength(out, key.size());
    out.append(key);
    appendLength(out, value.size());
    out.append(value);
  }
  return out;
}

// What an exported field is: kept by the stream, copied into every schema it hands out.
struct Field {
  std::string name;
  std::string format;
  std::string metadata;
};

// The private data of every schema the export hands out, the struct's and each field's: each
// is released on its own, so a consumer may move a field's schema out of the struct's.
// Its children are those it holds still: a child moved out was marked released.
struct SchemaData {
  Field field;
  std::vector<ArrowSchema> children;
  std::vector<ArrowSchema*> childPointers;

  SchemaData() = default;
  SchemaData(const SchemaData&) = delete;
  SchemaData& operator=(const SchemaData&) = delete;
  ~SchemaData() {
    for (ArrowSchema& child : children) {
      if (child.release != nullptr) child.release(&child);
    }
  }
};

void releaseSchema(ArrowSchema* schema) {
  delete static_cast<SchemaData*>(schema->private_data);
  schema->release = nullptr;
}

// Fills *out with a schema of format, name and metadata; its children are added by the caller.
void fillSchema(ArrowSchema* out, std::unique_ptr<SchemaData> data) {
  out->format = data->field.format.c_str();
  out->name = data->field.name.c_str();
  out->metadata = data->field.metadata.empty() ? nullptr : data->field.metadata.c_str();
  out->flags = 0;  // no value is null
  out->n_children = static_cast<int64_t>(data->childPointers.size());
  out->children = data->childPointers.empty() ? nullptr : data->childPointers.data();
  out->dictionary = nullptr;
  out->release = releaseSchema;
  out->private_data = data.release();
}

// The private data of every array the export hands out, the struct's and each column's, each
// released on its own as the schemas are. A column's array holds its share of the value bytes
// and its offsets, 32- or 64-bit.
struct ArrayData {
  std::shared_ptr<const void> owner;
  std::unique_ptr<int32_t[]> narrowOffsets;
  std::unique_ptr<int64_t[]> wideOffsets;
  const void* buffers[3] = {nullptr, nullptr, nullptr};
  std::vector<ArrowArray> children;
  std::vector<ArrowArray*> childPointers;

  ArrayData() = default;
  ArrayData(const ArrayData&) = delete;
  ArrayData& operator=(const ArrayData&) = delete;
  ~ArrayData() {
    for (ArrowArray& child : children) {
      if (child.release != nullptr) child.release(&child);
    }
  }
};

void releaseArray(ArrowArray* array) {
  delete static_cast<ArrayData*>(array->private_data);
  array->release = nullptr;
}

void fillArray(ArrowArray* out, int64_t length, int64_t buffers, std::unique_ptr<ArrayData> data) {
  out->length = length;
  out->null_count = 0;
  out->offset = 0;
  out->n_buffers = buffers;
  out->n_children = static_cast<int64_t>(data->childPointers.size());
  out->buffers = data->buffers;
  out->children = data->childPointers.empty() ? nullptr : data->childPointers.data();
  out->dictionary = nullptr;
  out->release = releaseArray;
  out->private_data = data.release();
}

// A column made ready to go out: its field and its array's data, the offsets built.
struct PreparedColumn {
  Field field;
  std::unique_ptr<ArrayData> data;
};

bool continuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The offsets of the first rows values of bytes.size bytes: one pass over their lengths.
// Returns whether each value begins and ends where a UTF-8 sequence may (neither it nor the
// byte after it a continuation byte), which with the bytes as a whole well-formed makes each
// value well-formed.
template <typename Offset>
bool buildOffsets(const Attribute::Values& values, std::size_t rows,
                  const detail::SharedBytes& bytes, Offset* offsets) {
  bool starts = true;
  std::size_t at = 0;
  auto value = values.begin();
  for (std::size_t i = 0; i < rows; ++i, ++value) {
    offsets[i] = static_cast<Offset>(at);
    const std::size_t length = (*value).size();
    if (length != 0 && continuationByte(bytes.data[at])) starts = false;
    at += length;
  }
  offsets[rows] = static_cast<Offset>(at);
  // The values past the rows exported, in a column longer than others.
  if (at < bytes.size && continuationByte(bytes.data[at])) starts = false;
  return starts;
}

PreparedColumn prepareColumn(const Attribute& column, std::size_t rows, ArrowExportOptions options,
                             detail::SharedBytes (*share)(const Attribute&),
                             std::size_t narrowBytes) {
  detail::SharedBytes bytes = share(column);
  const Attribute::Values values = column.viewValues();
  auto data = std::make_unique<ArrayData>();
  const bool wide = bytes.size > narrowBytes;
  bool starts = true;
  if (wide) {
    data->wideOffsets.reset(new int64_t[rows + 1]);
    starts = buildOffsets(values, rows, bytes, data->wideOffsets.get());
    data->buffers[1] = data->wideOffsets.get();
  } else {
    data->narrowOffsets.reset(new int32_t[rows + 1]);
    starts = buildOffsets(values, rows, bytes, data->narrowOffsets.get());
    data->buffers[1] = data->narrowOffsets.get();
  }
  data->buffers[2] = bytes.data;
  bool text = options.text == ArrowExportOptions::Text::utf8;
  if (options.text == ArrowExportOptions::Text::automatic) {
    text = starts && validUtf8(reinterpret_cast<const unsigned char*>(bytes.data), bytes.size);
  }
  data->owner = std::move(bytes.owner);
  std::string format = text ? (wide ? "U" : "u") : (wide ? "Z" : "z");
  return PreparedColumn{Field{column.getName(), std::move(format), columnMetadata(column)},
                        std::move(data)};
}

// The stream's private data: the fields, and the one batch until it is handed out.
struct StreamData {
  std::vector<Field> fields;
  std::unique_ptr<ArrayData> batch;
  int64_t rows = 0;
  std::string lastError;
};

int streamSchema(ArrowArrayStream* stream, ArrowSchema* out) {
  auto* state = static_cast<StreamData*>(stream->private_data);
  try {
    auto data = std::make_unique<SchemaData>();
    data->field.format = "+s";
    const std::size_t count = state->fields.size();
    data->children.resize(count);  // each marked released until filled
    data->childPointers.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      auto field = std::make_unique<SchemaData>();
      field->field = state->fields[k];
      fillSchema(&data->children[k], std::move(field));
      data->childPointers.push_back(&data->children[k]);
    }
    fillSchema(out, std::move(data));
    return 0;
  } catch (const std::bad_alloc&) {
    state->lastError = "out of memory";
    return ENOMEM;
  }
}

int streamNext(ArrowArrayStream* stream, ArrowArray* out) {
  auto* state = static_cast<StreamData*>(stream->private_data);
  if (state->batch == nullptr) {
    out->release = nullptr;  // the end of the stream
    return 0;
  }
  fillArray(out, state->rows, 1, std::move(state->batch));
  return 0;
}

const char* streamLastError(ArrowArrayStream* stream) {
  auto* state = static_cast<StreamData*>(stream->private_data);
  return state->lastError.empty() ? nullptr : state->lastError.c_str();
}

void releaseStream(ArrowArrayStream* stream) {
  delete static_cast<StreamData*>(stream->private_data);
  stream->release = nullptr;
}

}  // namespace

namespace detail {

void exportArrowStreamWith(const Relation& table, ArrowArrayStream* out, ArrowExportOptions options,
                           SharedBytes (*share)(const Attribute&), std::size_t narrowBytes) {
  const std::vector<Attribute>& columns = table.viewAttributes();
  const auto rows = static_cast<std::size_t>(table.getRowCount());
  auto state = std::make_unique<StreamData>();
  state->rows = static_cast<int64_t>(rows);
  auto batch = std::make_unique<ArrayData>();
  batch->children.resize(columns.size());  // each marked released until filled
  batch->childPointers.reserve(columns.size());
  state->fields.reserve(columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) {
    PreparedColumn column = prepareColumn(columns[k], rows, options, share, narrowBytes);
    state->fields.push_back(std::move(column.field));
    fillArray(&batch->children[k], static_cast<int64_t>(rows), 3, std::move(column.data));
    batch->childPointers.push_back(&batch->children[k]);
  }
  state->batch = std::move(batch);
  out->get_schema = streamSchema;
  out->get_next = streamNext;
  out->get_last_error = streamLastError;
  out->release = releaseStream;
  out->private_data = state.release();
}

}  // namespace detail

void exportArrowStream(const Relation& table, ArrowArrayStream* out, ArrowExportOptions options) {
  detail::exportArrowStreamWith(table, out, options, detail::shareValueBytes,
                                detail::kArrowNarrowBytes);
}

}  // namespace dbms
