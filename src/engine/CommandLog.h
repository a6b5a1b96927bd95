// The command log: every line the engine is told of, in order, kept as the bytes a save writes
// (each line followed by a line end). Internal to the project (not installed): the engine holds
// one behind a pointer, so that neither zstd nor the log's layout shows in its header.
//
// The bytes are cut into blocks of a fixed size regardless of where the lines end; each block is
// compressed with zstd once full, or kept as it is when that does not make it smaller. A long
// session then costs no allocation per line, and the log's memory is what its full blocks
// compress to. The log is read back only whole, in order (text, writeTo), never line by line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbms::detail {

class CommandLog {
 public:
  CommandLog();
  ~CommandLog();
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;

  // Appends the line, unchanged, and a line end. On std::bad_alloc the log is as it was.
  void append(std::string_view line);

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
  // The bytes held for the text: each full block as it is stored, compressed or not, and the
  // block being filled.
  size_t storedSize() const;

 private:
  // A full block: its bytes compressed with zstd, or as they are when zstd could not make them
  // smaller.
  struct Block {
    std::string bytes;
    size_t textSize;  // the bytes it holds once decompressed
    bool compressed;
  };

  // The full blocks, in order, then the block being filled, kept as it is.
  std::vector<Block> full;
  std::string open;
};

}  // namespace dbms::detail
