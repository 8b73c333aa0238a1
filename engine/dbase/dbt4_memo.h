// The dBase IV/5/7 memo file (.DBT of version 0x8B/0x8C tables, also the
// BDE's): header (block 0): 0-3 next free block (u32 LE; the BDE leaves it
// stale), 8-15 the table's name, 18-19 02 01, 20-21 block size (a multiple
// of 512). A memo block starts with FF FF 08 00 and a u32 LE length that
// counts these 8 bytes; the data follow and may run over the next blocks.
#pragma once

#include <memory>

#include "engine/dbase/memo_file.h"

namespace kwt::dbase {

class Dbt4Memo : public MemoFile {
 public:
  static constexpr uint32_t kDefaultBlock = 512;
  static constexpr size_t kBlockHead = 8;
  static constexpr size_t kNameOffset = 8;
  static constexpr size_t kNameBytes = 8;
  static constexpr size_t kBlockSizeOffset = 20;
  static constexpr uint8_t kSignature[4] = {0xFF, 0xFF, 0x08, 0x00};

  static bool IsSignature(const uint8_t* p) { return std::equal(kSignature, kSignature + 4, p); }
  static std::unique_ptr<MemoFile> Open(File f, const uint8_t* head);
  static Bytes NewHeader(uint32_t blockSize, const std::string& dbfStem);

  MemoKind Kind() const override { return MemoKind::DBase4; }
  Bytes Encode(std::string_view data, uint32_t type) const override;
  size_t HeaderSpan() const override { return 4; }

 protected:
  using MemoFile::MemoFile;
  bool Decode(uint64_t at, std::string* content, uint64_t& span, std::string& problem) const override;
  void EncodeHeader(uint32_t nextFree, uint8_t* header) const override;
};

}  // namespace kwt::dbase
