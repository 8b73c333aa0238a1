// The memo file of a dBase table (.DBT, or FoxPro's .FPT): a header block
// and memos in blocks of a fixed size, each memo in consecutive blocks from
// the block a record's memo field names (block 0 is the header, so 0 names
// no memo). Three layouts, one class each: dBase III (dbt3_memo.h),
// dBase IV/5/7 (dbt4_memo.h) and FoxPro (fpt_memo.h).
//
// We only ever append: a changed memo goes into new blocks at the end and
// its old blocks stay unused until the table is packed (what dBase III does,
// and what every reader accepts). So a batch changes no byte of the file
// but the header's next-free block number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/bytes.h"
#include "engine/dbase/dbf_header.h"
#include "engine/io/file_io.h"

namespace kwt::dbase {

// Memo types of the FoxPro layout (the dBase layouts store none).
constexpr uint32_t kMemoPicture = 0;
constexpr uint32_t kMemoText = 1;

class MemoFile {
 public:
  virtual ~MemoFile() = default;

  // Opens the memo file at `path` for a table whose header calls for
  // `expected`. The layout is checked against the file's first block (a
  // dBase III table whose .DBT has dBase IV blocks reads as dBase IV).
  // Raises kCorruptBlob (German, naming the file) when the header is no
  // memo header of that layout.
  static std::unique_ptr<MemoFile> Open(const std::string& path, MemoKind expected, bool writable);

  // The header block of a new, empty memo file. `dbfStem` goes into the
  // dBase IV header's name bytes.
  static Bytes NewFileImage(MemoKind kind, uint32_t blockSize, const std::string& dbfStem);

  virtual MemoKind Kind() const = 0;
  uint32_t BlockSize() const { return blockSize_; }
  const File& file() const { return file_; }
  File& file() { return file_; }
  const std::string& Path() const { return file_.Path(); }

  // The content of the memo that starts at `block`. Raises kCorruptBlob
  // naming the block when it is no memo (past the file's end, a damaged
  // block header); `field` names the field in the message.
  std::string Read(uint32_t block, const std::string& field) const;
  // What is wrong with a reference to `block` (German), empty when nothing.
  std::string Problem(uint32_t block) const;
  // The blocks the memo at `block` occupies (at least 1; for a memo whose
  // end cannot be found, up to the file's end).
  uint32_t BlocksOf(uint32_t block) const;

  // Where the next memo goes: the header's next-free block, but never a
  // block the file holds already (writers leave that value stale).
  uint32_t AppendBlock() const;
  // The bytes of a memo as Append writes them at `block` (whole blocks).
  // Raises kInvalidValue when the layout cannot hold `data` (a dBase III
  // memo with the byte 0x1A in it).
  virtual Bytes Encode(std::string_view data, uint32_t type) const = 0;
  // Writes a memo at AppendBlock(); returns its block. The header is not
  // written (WriteHeader).
  uint32_t Append(std::string_view data, uint32_t type = kMemoText);
  // The header bytes WriteHeader changes: [0, HeaderSpan()).
  virtual size_t HeaderSpan() const = 0;
  // Writes the next-free block number into the header.
  void WriteHeader();
  // The header's next-free block number as read.
  uint32_t HeaderNextFree() const { return headerNext_; }

 protected:
  MemoFile(File f, uint32_t blockSize, uint32_t headerNext)
      : file_(std::move(f)), blockSize_(blockSize), headerNext_(headerNext) {}
  // The memo at `block` (file offset `at`) in the layout: its content, or a
  // German problem; `span` gets its length in bytes from the block start.
  virtual bool Decode(uint64_t at, std::string* content, uint64_t& span, std::string& problem) const = 0;
  virtual void EncodeHeader(uint32_t nextFree, uint8_t* header) const = 0;

  // The file's size, asked once and again only when a read reaches past it
  // (memos are only ever appended, so what was read stays valid).
  uint64_t Size() const;
  // Size(), asked anew when `end` lies past it.
  uint64_t SizeAtLeast(uint64_t end) const {
    if (end > Size()) size_ = file_.Size();
    return size_;
  }
  // Up to out.size() bytes at `offset` (fewer at the file's end), through
  // a window of kWindow bytes that serves the next memos of a sequential
  // walk without another system call.
  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) const;
  static constexpr size_t kWindow = 64 * 1024;

  File file_;
  uint32_t blockSize_;
  uint32_t headerNext_;
  uint32_t next_ = 0;  // append position once computed
  mutable uint64_t size_ = UINT64_MAX;
  mutable Bytes window_;
  mutable uint64_t windowAt_ = 0;
};

}  // namespace kwt::dbase
