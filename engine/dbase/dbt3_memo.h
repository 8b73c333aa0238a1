// The dBase III memo file (.DBT of version 0x83 tables): 512-byte blocks;
// header (block 0): 0-3 next free block (u32 LE), 16 version (0x03; 0 in
// files of some writers). A memo is its bytes followed by two 0x1A, from
// the first byte of its block on, over as many blocks as it needs; readers
// stop at the first 0x1A, so a memo cannot hold that byte.
#pragma once

#include <memory>

#include "engine/dbase/memo_file.h"

namespace kwt::dbase {

class Dbt3Memo : public MemoFile {
 public:
  static constexpr uint32_t kBlock = 512;
  static constexpr uint8_t kEnd = 0x1A;
  static constexpr size_t kVersionOffset = 16;
  static constexpr uint8_t kVersion = 0x03;

  static std::unique_ptr<MemoFile> Open(File f, const uint8_t* head);
  static Bytes NewHeader();

  MemoKind Kind() const override { return MemoKind::DBase3; }
  Bytes Encode(std::string_view data, uint32_t type) const override;
  size_t HeaderSpan() const override { return 4; }

 protected:
  using MemoFile::MemoFile;
  bool Decode(uint64_t at, std::string* content, uint64_t& span, std::string& problem) const override;
  void EncodeHeader(uint32_t nextFree, uint8_t* header) const override;
};

}  // namespace kwt::dbase
