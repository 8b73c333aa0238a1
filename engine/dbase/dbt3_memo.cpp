/*
 * Lays out and reads back dBase III memos, which carry no length and end at a marker byte. Encode
 * turns content into whole blocks, and Decode searches for the marker from the start of a block.
 * The base class MemoFile supplies the file access both rely on.
 */
#include "engine/dbase/dbt3_memo.h"

#include <cstring>

#include "engine/dbase/dbf_error.h"

namespace kwt::dbase {

namespace {
constexpr size_t kChunk = 4096;  // bytes read at a time while looking for the end
}

std::unique_ptr<MemoFile> Dbt3Memo::Open(File f, const uint8_t* head) {
  return std::unique_ptr<MemoFile>(new Dbt3Memo(std::move(f), kBlock, getLE32(head)));
}

Bytes Dbt3Memo::NewHeader() {
  Bytes b(kBlock, 0);
  // Block 0 is the header, so the first free block is 1.
  putLE32(b.data(), 1);
  b[kVersionOffset] = kVersion;
  return b;
}

Bytes Dbt3Memo::Encode(std::string_view data, uint32_t) const {
  if (data.find(char(kEnd)) != std::string_view::npos)
    Fail(dbierr::kInvalidValue, Path(), "Ein dBase-III-Memo kann das Zeichen 0x1A nicht enthalten.");
  Bytes b(data.begin(), data.end());
  b.push_back(kEnd);
  b.push_back(kEnd);
  // Rounds up to whole blocks: 510 bytes and two markers fill 512 exactly, 511 need 1024.
  b.resize((b.size() + kBlock - 1) / kBlock * kBlock, 0);
  return b;
}

bool Dbt3Memo::Decode(uint64_t at, std::string* content, uint64_t& span, std::string& problem) const {
  const uint64_t size = SizeAtLeast(at + 1);
  if (at >= size) {
    problem = "Der Block liegt hinter dem Ende der Memodatei.";
    return false;
  }
  std::string out;
  uint8_t buf[kChunk];
  for (uint64_t pos = at; pos < size;) {
    const size_t got = ReadAt(pos, buf);
    if (got == 0) break;
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(buf, kEnd, got));
    const size_t take = end ? size_t(end - buf) : got;
    if (content) content->append(reinterpret_cast<const char*>(buf), take);
    if (end) {
      // Counts both end markers: a 5000-byte memo ends 904 bytes into the second chunk, giving
      // 4096 + 904 + 2 = 5002.
      span = pos + take + 2 - at;
      return true;
    }
    pos += got;
  }
  problem = "Das Memo hat kein Endezeichen vor dem Ende der Memodatei.";
  span = size - at;
  return false;
}

void Dbt3Memo::EncodeHeader(uint32_t nextFree, uint8_t* header) const { putLE32(header, nextFree); }

}  // namespace kwt::dbase
