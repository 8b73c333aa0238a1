// The FoxPro memo file (.FPT): a 512-byte header with the next free block
// (u32 BE at 0) and the block size (u16 BE at 6; 0 means 1); memos start
// on a block boundary with u32 BE type (0 picture, 1 text, 2 object) and
// u32 BE data length (without these 8 bytes), then the data.
#pragma once

#include <memory>

#include "engine/dbase/memo_file.h"

namespace kwt::dbase {

class FptMemo : public MemoFile {
 public:
  static constexpr size_t kHeader = 512;
  static constexpr uint32_t kDefaultBlock = 64;
  static constexpr size_t kBlockSizeOffset = 6;
  static constexpr size_t kBlockHead = 8;
  static constexpr uint32_t kMaxType = 2;

  static std::unique_ptr<MemoFile> Open(File f, const uint8_t* head);
  static Bytes NewHeader(uint32_t blockSize);

  MemoKind Kind() const override { return MemoKind::FoxPro; }
  Bytes Encode(std::string_view data, uint32_t type) const override;
  size_t HeaderSpan() const override { return 4; }

 protected:
  using MemoFile::MemoFile;
  bool Decode(uint64_t at, std::string* content, uint64_t& span, std::string& problem) const override;
  void EncodeHeader(uint32_t nextFree, uint8_t* header) const override;
};

}  // namespace kwt::dbase
