#include "engine/ArrowExport.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ColumnStore.h"
#include "platform/Platform.h"
#include "platform/Threads.h"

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
// released on its own as the schemas are. A column's array holds the form its buffers are in.
struct ArrayData {
  std::shared_ptr<const detail::ArrowForm> form;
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

bool continuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Offsets of this many bytes or more are pages mapped for them alone, which the threads building
// them fault in side by side. pyarrow.table(t) of 1M rows of three columns, 7 threads: 1.6-2.0 ms
// so, 1.9-3.4 ms from the C allocator; asked for large pages 0.7 ms, but 5.5-6 ms in 5 processes
// of 11, where fresh large pages had to be backed again (bench/README.md, "Fresh memory").
constexpr std::size_t kMappedOffsetBytes = std::size_t{1} << 20;

// Memory for `count` offsets of `width` bytes, given back when the last holder lets it go.
// Throws std::bad_alloc.
std::shared_ptr<void> offsetMemory(std::size_t count, std::size_t width) {
  const std::size_t bytes = count * width;
  if (bytes >= kMappedOffsetBytes) {
    void* pages = platform::mapPages(bytes, false);
    if (pages == nullptr) throw std::bad_alloc();
    return std::shared_ptr<void>(pages,
                                 [bytes](void* block) { platform::unmapPages(block, bytes); });
  }
  return std::shared_ptr<void>(::operator new(bytes),
                               [](void* block) { ::operator delete(block); });
}

// A thread for each this many values of the export (arrow_bench, 3 columns, 7 cores, medians):
// 70,000 rows 0.17 ms on one thread, 0.23 on six; 140,000 rows 0.32 on one, 0.29 on two.
constexpr std::size_t kValuesPerOffsetThread = 200000;

// One column's work: its values, the offsets being built, and per range of values what was
// found of their UTF-8.
struct OffsetWork {
  detail::ColumnStore::View values;
  const char* bytes = nullptr;
  std::size_t byteSize = 0;
  void* offsets = nullptr;
  bool wide = false;
  bool check = false;
  std::vector<char> valid;  // per range
};

// Offsets of values [begin, end) of the `rows` exported (begin a multiple of the store's block),
// from the block's start, and the last one where end is rows:
// one pass over their lengths. Where check, whether the range is valid UTF-8: its bytes as a
// whole, and each value beginning and ending where a sequence may (neither its first byte nor the
// one after it a continuation byte), so that each value is well-formed on its own.
template <typename Offset>
bool offsetsOf(const OffsetWork& work, std::size_t begin, std::size_t end, std::size_t rows) {
  auto* const offsets = static_cast<Offset*>(work.offsets);
  std::size_t at = begin < work.values.size() ? work.values.startOf(begin) : work.byteSize;
  const std::size_t first = at;
  bool boundaries = true;
  if (begin < end) {
    auto value = work.values.from(begin);
    for (std::size_t i = begin; i < end; ++i, ++value) {
      offsets[i] = static_cast<Offset>(at);
      const std::size_t length = (*value).size();
      if (work.check && length != 0 && continuationByte(work.bytes[at])) boundaries = false;
      at += length;
    }
  }
  if (end == rows) {
    offsets[end] = static_cast<Offset>(at);
    // The values past the rows exported, in a column longer than others.
    if (work.check && at < work.byteSize && continuationByte(work.bytes[at])) boundaries = false;
  }
  if (!work.check || !boundaries) return boundaries;
  return validUtf8(reinterpret_cast<const unsigned char*>(work.bytes) + first, at - first);
}

// Builds each column's offsets (every column exports `rows` values), the rows cut into ranges of
// whole blocks, a thread to a range of every column, each the first to touch the memory it writes.
void buildOffsets(std::vector<OffsetWork>& columns, std::size_t rows) {
  const unsigned threads = platform::threadsFor(0, rows * columns.size(), kValuesPerOffsetThread);
  for (OffsetWork& work : columns) work.valid.assign(threads, 1);
  constexpr std::size_t kBlock = detail::ColumnStore::kBlockValues;
  const std::size_t blocks = (rows + kBlock - 1) / kBlock;
  platform::runPieces(threads, [&](std::size_t t) {
    const platform::Range range = platform::rangeOf(blocks, threads, t);
    const std::size_t begin = std::min(range.begin * kBlock, rows);
    const std::size_t end = std::min(range.end * kBlock, rows);
    // The one range that ends at the last row writes the last offset; with no rows, the first.
    if (begin == end && !(rows == 0 && t == 0)) return;
    for (OffsetWork& work : columns) {
      work.valid[t] = static_cast<char>(work.wide ? offsetsOf<int64_t>(work, begin, end, rows)
                                                  : offsetsOf<int32_t>(work, begin, end, rows));
    }
  });
}

// The forms of the exported columns: each one kept by its column where it fits the export, else
// built (offsets on threads, UTF-8 looked at where the export chooses), and then kept.
std::vector<std::shared_ptr<const detail::ArrowForm>> formsOf(
    const std::vector<Attribute>& columns, std::size_t rows, ArrowExportOptions options,
    detail::SharedBytes (*share)(const Attribute&), std::size_t narrowBytes) {
  using detail::ArrowForm;
  const bool check = options.text == ArrowExportOptions::Text::automatic;
  std::vector<std::shared_ptr<const ArrowForm>> forms(columns.size());
  std::vector<std::size_t> building;
  std::vector<OffsetWork> work;
  std::vector<detail::SharedBytes> bytes;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    std::shared_ptr<const ArrowForm> kept = detail::keptArrowForm(columns[k]);
    const bool wide = columns[k].getByteSize() > narrowBytes;
    if (kept != nullptr && kept->rows == rows && kept->wide == wide &&
        (!check || kept->text != ArrowForm::Text::unknown)) {
      forms[k] = std::move(kept);
      continue;
    }
    building.push_back(k);
    bytes.push_back(share(columns[k]));
    OffsetWork column;
    column.values = detail::ColumnStore::viewOf(columns[k]);
    column.bytes = bytes.back().data;
    column.byteSize = bytes.back().size;
    column.wide = wide;
    column.check = check;
    work.push_back(std::move(column));
  }
  if (building.empty()) return forms;
  std::vector<std::shared_ptr<void>> offsets;
  for (OffsetWork& column : work) {
    offsets.push_back(offsetMemory(rows + 1, column.wide ? sizeof(int64_t) : sizeof(int32_t)));
    column.offsets = offsets.back().get();
  }
  buildOffsets(work, rows);
  for (std::size_t i = 0; i < building.size(); ++i) {
    auto form = std::make_shared<ArrowForm>();
    form->bytes = std::move(bytes[i]);
    form->offsets = std::move(offsets[i]);
    form->rows = rows;
    form->wide = work[i].wide;
    if (check) {
      const bool valid =
          std::all_of(work[i].valid.begin(), work[i].valid.end(), [](char v) { return v != 0; });
      form->text = valid ? ArrowForm::Text::valid : ArrowForm::Text::invalid;
    }
    detail::keepArrowForm(columns[building[i]], form);
    forms[building[i]] = std::move(form);
  }
  return forms;
}

// A column made ready to go out: its field and its array's data.
struct PreparedColumn {
  Field field;
  std::unique_ptr<ArrayData> data;
};

PreparedColumn prepareColumn(const Attribute& column, ArrowExportOptions options,
                             std::shared_ptr<const detail::ArrowForm> form) {
  auto data = std::make_unique<ArrayData>();
  data->buffers[1] = form->offsets.get();
  data->buffers[2] = form->bytes.data;
  bool text = options.text == ArrowExportOptions::Text::utf8;
  if (options.text == ArrowExportOptions::Text::automatic) {
    text = form->text == detail::ArrowForm::Text::valid;
  }
  const bool wide = form->wide;
  data->form = std::move(form);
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
  std::vector<std::shared_ptr<const ArrowForm>> forms =
      formsOf(columns, rows, options, share, narrowBytes);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    PreparedColumn column = prepareColumn(columns[k], options, std::move(forms[k]));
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
