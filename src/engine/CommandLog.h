// The command log: every line the engine is told of, in order, kept as the bytes a save writes
// (each line followed by a line end). Internal to the project (not installed): the engine holds
// one behind a pointer, so that neither zstd nor the log's layout shows in its header.
//
// The bytes are cut into blocks of a fixed size regardless of where the lines end; each block is
// compressed with zstd once full, or kept as it is when that does not make it smaller. A long
// session then costs no allocation per line, and the log's memory is what its full blocks
// compress to. The log is read back only whole, in order (text, writeTo), never line by line.
//
// A line that inserted a row can instead be kept as a reference to that row (referLastLine): the
// line's shape, its text with the row's values cut out, held once in a table of shapes, and the
// row's place. References to consecutive rows of one table with one shape, with no text between
// them, are one run of a few words, so a long INSERT session costs the log next to nothing beyond
// its table. The log watches the columns it refers to (ColumnStore::Watch): before a change removes
// or replaces their values, it copies or takes them, so the lines still read as they were typed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dbms/Attribute.h"
#include "engine/UnionRows.h"

struct ZSTD_CCtx_s;
namespace dbms::platform {
class PieceWriter;
}

namespace dbms::detail {

class CommandLog {
 public:
  CommandLog();
  ~CommandLog();
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;

  // Appends the line, unchanged, and a line end. On std::bad_alloc the log is as it was.
  void append(std::string_view line);
  // append for a line whose text the caller holds, unchanged, until it calls settle(), which it
  // must before the text goes: the line is in the log from now on (text, sizes), but its bytes
  // are copied only by settle(), into room made now, and not at all when referLastLine keeps the
  // line as a reference first. On std::bad_alloc the log is as it was.
  void appendHeld(std::string_view line);
  // Copies the line appendHeld gave into the open block, unless it became a reference or was
  // copied already. Never throws: its room is there.
  void settle() noexcept;
  // Keeps the line appended last as a reference to the last row of the table whose columns are
  // given (`table` names that table for good: its place in the catalog) when the line is the
  // shape of a line with values cut out, filled with that row's values, byte for byte, the last
  // row being values. Otherwise, and when anything fails, the line stays text. Never throws.
  void referLastLine(size_t table, const std::vector<Attribute>& columns,
                     const std::vector<std::string_view>& values) noexcept;

  // Every line in order, each followed by its line end; nothing when a block does not give back
  // its text. Throws std::bad_alloc when memory runs short.
  std::optional<std::string> text() const;
  // Writes text() to the file at path, replacing it as a whole and durably
  // (platform::writeFileAtomically), one block at a time: it costs a block's room, not the
  // text's. False when any step fails or a block does not give back its text; the previous file
  // is then as it was. On std::bad_alloc no file is left either.
  bool writeTo(const char* path) const;

  // The size of text().
  size_t textSize() const;
  // The bytes held for the text: each full block as it is stored, compressed or not, the block
  // being filled, the references and shapes, and the values the log kept of changed columns.
  size_t storedSize() const;

 private:
  // A full block: its bytes compressed with zstd, or as they are when zstd could not make them
  // smaller.
  struct Block {
    std::string bytes;
    size_t textSize;  // the bytes it holds once decompressed
    bool compressed;
  };

  // A line with the values of a row cut out: pieces[k] ends at ends[k], and the line is piece 0,
  // value 0, piece 1, ..., the last piece.
  struct Shape {
    std::string pieces;
    std::vector<uint32_t> ends;
  };
  // Lines of one shape filled with rows first to first + count - 1 of a source, one after the
  // other, standing before byte textAt of the text.
  struct Run {
    size_t textAt;
    uint32_t shape;
    uint32_t source;
    uint32_t first;
    uint32_t count;
  };
  class Slot;
  // The columns of a table that lines refer to, as they were when referred to.
  struct Source {
    explicit Source(size_t columns);
    std::unique_ptr<Slot[]> slots;
    size_t columns;
  };

  struct FreeCompression {
    void operator()(ZSTD_CCtx_s* context) const;
  };

  // The text (at most a block) compressed into room and copied out, when that makes it smaller;
  // nothing when zstd reports an error (a text that does not shrink among them) or memory is
  // short: the block is then kept as it is, so that the log goes on taking lines.
  std::optional<std::string> compressed(std::string_view text, bool quick);
  // Whether line is shape filled with values.
  bool fills(const Shape& shape, std::string_view line,
             const std::vector<std::string_view>& values) const;
  // Whether line is shape filled with values, values being views into line, in order: whether
  // the bytes between them are the shape's pieces.
  static bool fillsInPlace(const Shape& shape, std::string_view line,
                           const std::vector<std::string_view>& values);
  // The shape of line with values cut out, each found after the last and after the first "(";
  // nothing when one is not found.
  static std::optional<Shape> shapeOf(std::string_view line,
                                      const std::vector<std::string_view>& values);
  // The source whose slots watch columns, made when the table has none yet (or its old one no
  // longer watches them all). Throws std::bad_alloc.
  uint32_t sourceFor(size_t table, const std::vector<Attribute>& columns);
  // Writes run's lines to out.
  void writeRun(platform::PieceWriter& out, const Run& run) const;
  // Writes the text to out, block by block, the runs' lines among the blocks' bytes. False when
  // a block does not give back its text. Throws std::bad_alloc when memory runs short.
  bool writeText(platform::PieceWriter& out) const;

  // What closing a full block needs, held from the start so that closing one needs no memory
  // but its compressed copy: the compression context (whose tables zstd makes at its first use
  // and keeps) and a block of room for its output.
  std::unique_ptr<ZSTD_CCtx_s, FreeCompression> context;
  std::unique_ptr<char[]> room;
  // The full blocks, in order, then the block being filled, kept as it is.
  std::vector<Block> full;
  std::string open;
  size_t textBytes = 0;      // the text of the blocks, references aside
  size_t referredBytes = 0;  // the text that the references stand for
  // The size of the last line appended, line end included, while it lies whole at the end of
  // the open block, or is held, and may become a reference; 0 otherwise.
  size_t lastLine = 0;
  // The line appendHeld took, not yet copied (after the open block's bytes), while `holding`.
  std::string_view held;
  bool holding = false;
  std::vector<Run> runs;
  std::vector<Shape> shapes;
  // A shape's pieces and ends, as bytes, under the process's keyed hash: lines written to make
  // their shapes collide cannot make the lookup slow.
  std::unordered_map<std::string, uint32_t, KeyedTextHash> shapeKeys;
  std::vector<std::unique_ptr<Source>> sources;
  std::vector<uint32_t> sourceOfTable;  // by table: 1 + the index of its source, 0 for none
};

}  // namespace dbms::detail
