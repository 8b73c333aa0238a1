// Fuzz target: a BLOB file (.MB) read through BlobFile::Read.
//
// Input: u8 n, then (n % 9) references of 10 bytes each (u32le block offset |
// slot, u32le length, u16le modification number), then the .MB bytes. Besides
// these, every block of the file is read the way its own header describes it
// (single BLOB block: offset|0xFF and its stored length; sub-allocated block:
// each of the 64 slots), so that seeds taken from real .MB files reach deep.
#include "engine/paradox/blob_file.h"
#include "fuzz/fuzz_common.h"

namespace {

using namespace kwt;

constexpr size_t kMaxScannedUnits = 64;

std::vector<BlobRef> RefsFromBlocks(std::span<const uint8_t> mbBytes) {
  std::vector<BlobRef> refs;
  for (size_t u = 1; u < kMaxScannedUnits && (u + 1) * mb::kUnit <= mbBytes.size(); ++u) {
    const uint8_t* b = mbBytes.data() + u * mb::kUnit;
    const uint32_t off = uint32_t(u * mb::kUnit);
    if (b[0] == mb::kTypeSingle) {
      BlobRef r;
      r.offsetAndIndex = off | mb::kSingleSlot;
      r.length = getLE32(b + 3);
      refs.push_back(r);
    } else if (b[0] == mb::kTypeSuballocated) {
      for (int s = 0; s < mb::kSlots; ++s) {
        const uint8_t* se = b + mb::kSlotTable + mb::kSlotSize * s;
        if (se[0] == 0) continue;
        BlobRef r;
        r.offsetAndIndex = off | uint32_t(s);
        r.length = uint32_t(se[1] ? se[1] - 1 : 0) * mb::kChunk + se[4];
        refs.push_back(r);
      }
    }
  }
  return refs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader r(data, size);
  std::vector<BlobRef> refs;
  const int n = r.U8() % 9;
  for (int i = 0; i < n; ++i) {
    BlobRef ref;
    ref.offsetAndIndex = r.U32();
    ref.length = r.U32();
    ref.modNr = uint16_t(r.U8() | (r.U8() << 8));
    refs.push_back(ref);
  }
  const std::span<const uint8_t> mbBytes = r.Rest();
  for (const BlobRef& ref : RefsFromBlocks(mbBytes)) refs.push_back(ref);
  const std::string path = fuzz::PutFile("T.MB", mbBytes);
  fuzz::Guarded([&] {
    const BlobFile f(path, false);
    for (const BlobRef& ref : refs) fuzz::Guarded([&] { (void)f.Read(ref, "Feld Fuzz"); });
  });
  return 0;
}
